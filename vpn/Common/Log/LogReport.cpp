/*
 * Maps a report's message type and severity letter to a syslog priority.
 */
#include "vpn/Common/Log/LogReport.h"

#include <syslog.h>

int LogReport::PriorityOf(unsigned int messageType, char severity) {
  // LOG_INFO is 6, so types 0-6 pass through unchanged. Type 7 or above lets the letter decide,
  // e.g. 'T' gives LOG_NOTICE.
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
