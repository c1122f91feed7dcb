#ifndef SANDBOX_SYSLOGRECORD_H_
#define SANDBOX_SYSLOGRECORD_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace sandbox {

// One record that a run sent to /dev/log, which glibc's syslog() formats as
// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT" (followed by a NUL on a stream).
// The one place where the sandbox reads a formatted record back into parts.
struct SyslogRecord {
  int priority = -1;  // Facility | level, as sent; -1 when the record had none.
  std::string ident;
  pid_t pid = 0;     // 0 when the record carried no process id.
  std::string text;  // Everything after "]: ".
  std::string raw;   // The record as received.

  int facility() const;  // e.g. LOG_DAEMON; -1 when priority is -1.
  int level() const;     // LOG_EMERG (0) to LOG_DEBUG (7); -1 when priority is -1.
  // "daemon.err", "daemon.notice", ...; "?" when priority is -1.
  std::string priorityName() const;
  // The reporting function and module of a log facade record, whose text
  // starts "Function: F File: M Line: N "; empty for any other text.
  std::string function() const;
  std::string file() const;
  // What the reporter said: the text after the "Function/File/Line" header
  // (from "Invoked Function:" on for a return-code report), or the whole text
  // when it has no such header.
  std::string message() const;
};

// Parses one datagram (or one NUL-ended stream record); fields that cannot be
// found keep their defaults.
SyslogRecord ParseSyslogRecord(const std::string& datagram);

// Appends to records each record of what a stream /dev/log received, each
// ending in its NUL (a last one without it is kept as it is).
void ParseStreamRecords(const std::string& bytes, std::vector<SyslogRecord>* records);

}  // namespace sandbox

#endif  // SANDBOX_SYSLOGRECORD_H_
