#ifndef VPN_COMMON_LOG_LOGFORMATTERS_H_
#define VPN_COMMON_LOG_LOGFORMATTERS_H_

#include <string>

#include "vpn/Common/Log/ILogFormatter.h"

// The bare record text, one line per record; no header or footer.
class CPlainFormatter : public ILogFormatter {
 public:
  std::string GetHeader() override;
  std::string FormatEntry(int type, const char* text) override;
  std::string GetFooter() override;
};

// Each record as two lines: local time, thread id (hex, at least eight
// digits) and process id (hex); then a tab and the text.
class CBasicLogFormatter : public ILogFormatter {
 public:
  std::string GetHeader() override;
  std::string FormatEntry(int type, const char* text) override;
  std::string GetFooter() override;
};

// A simple HTML page: per record the time in bold, the level name in italics
// and the text, which is inserted unescaped. A type outside 0-7 is named
// "Unknown".
class CSimpleHTMLLogFormatter : public ILogFormatter {
 public:
  std::string GetHeader() override;
  std::string FormatEntry(int type, const char* text) override;
  std::string GetFooter() override;
};

#endif  // VPN_COMMON_LOG_LOGFORMATTERS_H_
