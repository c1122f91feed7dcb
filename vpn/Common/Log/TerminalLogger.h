#ifndef VPN_COMMON_LOG_TERMINALLOGGER_H_
#define VPN_COMMON_LOG_TERMINALLOGGER_H_

#include <cstdio>
#include <string>

#include "vpn/Common/Log/ILogObserver.h"

// The terminal echo of a command-line tool: while it lives it observes the
// log facade and shows each warning and error report on a terminal stream as
// one line, "PROGRAM: warning: TEXT" or "PROGRAM: error: TEXT"; the system log
// gets its records from the facade's own logger. Which reports count as
// warnings and errors is their syslog priority (LogReport::priority). TEXT is
// what the reporter said, without the report's function, file and line; a
// return-code report reads "FUNCTION: INVOKED FUNCTION: DESCRIPTION",
// followed by ": MESSAGE" when it has one. The text is shown through
// TerminalText, so a report cannot move the cursor or change the terminal.
// Information is not shown, nor any report made while a
// CSystemLogOnly lives. Not copyable.
class CTerminalLogger : public ILogObserver {
 public:
  // Registers with the facade (CAppLog::AddObserver) until destroyed. out is
  // not owned and must outlive the logger (normally stderr); null shows
  // nothing.
  CTerminalLogger(const char* program, FILE* out);
  ~CTerminalLogger() override;

  CTerminalLogger(const CTerminalLogger&) = delete;
  CTerminalLogger& operator=(const CTerminalLogger&) = delete;

  void Observe(const LogReport& report) override;

  // text made safe to show as (part of) one line on a terminal: line feeds,
  // carriage returns and tabs become spaces; every other control character
  // (C0, DEL, and the C1 controls U+0080 to U+009F) and each byte that is not
  // part of valid UTF-8 (overlong forms and surrogates included) becomes "?".
  static std::string TerminalText(const std::string& text);

  // The line (with its newline) that a report is shown as, or empty when it
  // is not shown.
  static std::string TerminalLine(const char* program, const LogReport& report);

 private:
  std::string m_program;
  FILE* m_out;
};

// While an object of this class lives, reports made on its thread are for the
// system log only: CTerminalLogger does not show them. For reports about what
// a program did of its own accord, which a user cannot act on. Objects nest.
class CSystemLogOnly {
 public:
  CSystemLogOnly();
  ~CSystemLogOnly();
  CSystemLogOnly(const CSystemLogOnly&) = delete;
  CSystemLogOnly& operator=(const CSystemLogOnly&) = delete;

  static bool Active();  // True while an object lives on the calling thread.
};

#endif  // VPN_COMMON_LOG_TERMINALLOGGER_H_
