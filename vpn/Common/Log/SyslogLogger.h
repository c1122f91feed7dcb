#ifndef VPN_COMMON_LOG_SYSLOGLOGGER_H_
#define VPN_COMMON_LOG_SYSLOGLOGGER_H_

#include "vpn/Common/Log/ILogger.h"

// Writes each record as one entry of the system log, facility LOG_DAEMON,
// with the process id. Newlines in a record become spaces, and the record is
// always passed as an argument of "%s", never as a format.
class CSyslogLogger : public ILogger {
 public:
  // With openLog, opens the system log under ident (which the system keeps
  // and must outlive the logger) and closes it again on destruction.
  CSyslogLogger(const char* ident, bool openLog);
  ~CSyslogLogger() override;

  CSyslogLogger(const CSyslogLogger&) = delete;
  CSyslogLogger& operator=(const CSyslogLogger&) = delete;

  // 0 after logging; GLOBAL_ERROR_BAD_PARAMETER for a null text.
  unsigned int Log(unsigned int messageType, const char* text, const char* messageName,
                   unsigned int messageId, char severity) override;

  // messageType 0-6 is itself the priority; otherwise the letter decides:
  // 'E' LOG_ERR, 'W' LOG_WARNING, 'I' and 'T' LOG_NOTICE, anything else
  // LOG_DEBUG.
  static int GetSyslogPriority(unsigned int messageType, char severity);

 private:
  bool m_bLogOpened;
};

#endif  // VPN_COMMON_LOG_SYSLOGLOGGER_H_
