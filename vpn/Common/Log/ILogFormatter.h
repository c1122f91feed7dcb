#ifndef VPN_COMMON_LOG_ILOGFORMATTER_H_
#define VPN_COMMON_LOG_ILOGFORMATTER_H_

#include <string>

// Turns log records into the text of a log file: a header that opens it, one
// block per record of syslog level type (0-7), and a footer that closes it.
// Formatters keep no state between calls.
class ILogFormatter {
 public:
  virtual ~ILogFormatter() = default;
  virtual std::string GetHeader() = 0;
  virtual std::string FormatEntry(int type, const char* text) = 0;
  virtual std::string GetFooter() = 0;
};

#endif  // VPN_COMMON_LOG_ILOGFORMATTER_H_
