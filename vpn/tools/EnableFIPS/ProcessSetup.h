#ifndef VPN_TOOLS_ENABLEFIPS_PROCESSSETUP_H_
#define VPN_TOOLS_ENABLEFIPS_PROCESSSETUP_H_

#include <cstdio>

// What the tool does to its own process before anything else, so that a
// hostile start (closed standard descriptors, a reader of standard output that
// has gone) cannot make it misplace its output or die halfway through its
// work.

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// no file or socket opened later can become standard input, output or error.
// Makes SIGPIPE, unless it was already ignored, end in an empty handler: a
// write to a pipe nobody reads then fails with EPIPE instead of killing the
// tool, and a program the tool executes starts with SIGPIPE as the tool found
// it (an exec resets a handled signal, but keeps an ignored one). Call first
// in main; it never fails (a descriptor that cannot be opened stays closed).
void PrepareProcess();

// Flushes standard output and reports on the log, once per process, when
// anything written to it was lost (a closed pipe, a full disk). True when all
// of it went out.
bool FlushStandardOutput();

// Writes "PROGRAM: warning: N records could not be delivered to the system
// log" ("1 record" for one) on to when the process's syslog loggers could not deliver N records
// since the last call; nothing when they delivered them all. The log itself
// is not told: it is what failed.
void ReportUndeliveredRecords(const char* program, std::FILE* to);

// Calls FlushStandardOutput, then ReportUndeliveredRecords on standard error,
// when it goes, so that every return of main that leaves this scope reports
// lost output while the log is still open, and then what the log lost.
class StandardOutputCheck {
 public:
  explicit StandardOutputCheck(const char* program) : m_program(program) {}
  ~StandardOutputCheck() {
    FlushStandardOutput();
    ReportUndeliveredRecords(m_program, stderr);
  }
  StandardOutputCheck(const StandardOutputCheck&) = delete;
  StandardOutputCheck& operator=(const StandardOutputCheck&) = delete;

 private:
  const char* m_program;
};

#endif  // VPN_TOOLS_ENABLEFIPS_PROCESSSETUP_H_
