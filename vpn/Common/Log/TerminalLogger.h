#ifndef VPN_COMMON_LOG_TERMINALLOGGER_H_
#define VPN_COMMON_LOG_TERMINALLOGGER_H_

#include <cstdio>
#include <memory>
#include <string>

#include "vpn/Common/Log/ILogger.h"

// A logger for a command-line tool: hands every record to the logger it wraps
// (the system log), unchanged, and also shows each warning and error on a
// terminal stream as one line, "PROGRAM: warning: TEXT" or "PROGRAM: error:
// TEXT". Which records count as warnings and errors is decided as the syslog
// logger decides their priority. TEXT is what the reporter said, without the
// record's function, file and line; a return-code report reads "FUNCTION:
// INVOKED FUNCTION: DESCRIPTION", followed by ": MESSAGE" when it has one.
// The text is shown through TerminalText, so a record cannot move the cursor
// or change the terminal. Information is not shown,
// nor any report made while a CSystemLogOnly lives. Owns the wrapped logger.
class CTerminalLogger : public ILogger {
 public:
  // out is not owned and must outlive the logger (normally stderr).
  CTerminalLogger(ILogger* systemLog, const char* program, FILE* out);
  ~CTerminalLogger() override;

  CTerminalLogger(const CTerminalLogger&) = delete;
  CTerminalLogger& operator=(const CTerminalLogger&) = delete;

  // The wrapped logger's result (0 when there is none).
  unsigned int Log(unsigned int messageType, const char* text, const char* messageName,
                   unsigned int messageId, char severity) override;

  // text made safe to show as (part of) one line on a terminal: line feeds,
  // carriage returns and tabs become spaces; every other control character
  // (C0, DEL, and the C1 controls U+0080 to U+009F) and each byte that is not
  // part of valid UTF-8 (overlong forms and surrogates included) becomes "?".
  static std::string TerminalText(const std::string& text);

  // The line (with its newline) that a record is shown as, or empty when it
  // is not shown.
  static std::string TerminalLine(const char* program, unsigned int messageType, const char* text,
                                  unsigned int messageId, char severity);

 private:
  std::unique_ptr<ILogger> m_systemLog;
  std::string m_program;
  FILE* m_out;
};

// While an object of this class lives, reports made on its thread are for the
// system log only: CTerminalLogger passes them on without showing them. For
// reports about what a program did of its own accord, which a user cannot
// act on. Objects nest.
class CSystemLogOnly {
 public:
  CSystemLogOnly();
  ~CSystemLogOnly();
  CSystemLogOnly(const CSystemLogOnly&) = delete;
  CSystemLogOnly& operator=(const CSystemLogOnly&) = delete;

  static bool Active();  // True while an object lives on the calling thread.
};

#endif  // VPN_COMMON_LOG_TERMINALLOGGER_H_
