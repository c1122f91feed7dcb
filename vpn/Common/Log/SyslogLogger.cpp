#include "vpn/Common/Log/SyslogLogger.h"

#include <syslog.h>

#include <algorithm>
#include <string>

#include "vpn/Common/Log/ErrorCatalogue.h"

CSyslogLogger::CSyslogLogger(const char* ident, bool openLog) : m_bLogOpened(openLog) {
  if (m_bLogOpened) openlog(ident, LOG_PID, LOG_DAEMON);
}

CSyslogLogger::~CSyslogLogger() {
  if (m_bLogOpened) closelog();
}

unsigned int CSyslogLogger::Log(unsigned int messageType, const char* text, const char*,
                                unsigned int, char severity) {
  if (text == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  syslog(GetSyslogPriority(messageType, severity) | LOG_DAEMON, "%s", line.c_str());
  return 0;
}

int CSyslogLogger::GetSyslogPriority(unsigned int messageType, char severity) {
  if (messageType <= LOG_INFO) return static_cast<int>(messageType);
  switch (severity) {
    case 'E':
      return LOG_ERR;
    case 'W':
      return LOG_WARNING;
    case 'I':
    case 'T':
      return LOG_NOTICE;
    default:
      return LOG_DEBUG;
  }
}
