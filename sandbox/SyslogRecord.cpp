/*
 * Turns what glibc's syslog() sent to /dev/log back into SyslogRecord fields. ParseSyslogRecord
 * takes off an optional "<PRI>" and time stamp, then splits the tag from the text at the first ":
 * ". ParseStreamRecords cuts a stream's bytes at each NUL and parses each piece. The accessors
 * recompute names and the log facade header's parts from priority and text on every call.
 */
#include "sandbox/SyslogRecord.h"

#include <syslog.h>

#include <cstdlib>
#include <utility>

namespace sandbox {
namespace {

// Indexed by level(): masking with LOG_PRIMASK keeps any priority of 0 or more within these eight
// entries.
const char* const kLevelNames[] = {"emerg",   "alert",  "crit", "err",
                                   "warning", "notice", "info", "debug"};

std::string FacilityName(int facility) {
  static const std::pair<int, const char*> kNames[] = {
      {LOG_KERN, "kern"},     {LOG_USER, "user"},         {LOG_MAIL, "mail"},
      {LOG_DAEMON, "daemon"}, {LOG_AUTH, "auth"},         {LOG_SYSLOG, "syslog"},
      {LOG_LPR, "lpr"},       {LOG_NEWS, "news"},         {LOG_UUCP, "uucp"},
      {LOG_CRON, "cron"},     {LOG_AUTHPRIV, "authpriv"}, {LOG_FTP, "ftp"},
      {LOG_LOCAL0, "local0"}, {LOG_LOCAL1, "local1"},     {LOG_LOCAL2, "local2"},
      {LOG_LOCAL3, "local3"}, {LOG_LOCAL4, "local4"},     {LOG_LOCAL5, "local5"},
      {LOG_LOCAL6, "local6"}, {LOG_LOCAL7, "local7"}};
  for (const auto& name : kNames)
    if (name.first == facility) return name.second;
  // Facility codes sit three bits up, so an unlisted code such as 24 << 3 = 192 prints as
  // "facility24".
  return "facility" + std::to_string(facility >> 3);
}

// Splits "Function: F File: M Line: N REST"; false when text has no such header.
bool SplitHeader(const std::string& text, std::string* function, std::string* file,
                 std::string* rest) {
  static const std::string kFunction = "Function: ", kFile = " File: ", kLine = " Line: ";
  if (text.compare(0, kFunction.size(), kFunction) != 0) return false;
  size_t filePos = text.find(kFile, kFunction.size());
  if (filePos == std::string::npos) return false;
  size_t linePos = text.find(kLine, filePos + kFile.size());
  if (linePos == std::string::npos) return false;
  size_t digits = linePos + kLine.size();
  size_t end = text.find_first_not_of("-0123456789", digits);
  // The line number may hold a minus sign, needs at least one digit, and must be followed by a
  // space. So "Line: 12" at the very end of the text is not a header.
  if (end == digits || end == std::string::npos || text[end] != ' ') return false;
  if (function) *function = text.substr(kFunction.size(), filePos - kFunction.size());
  if (file) *file = text.substr(filePos + kFile.size(), linePos - filePos - kFile.size());
  if (rest) *rest = text.substr(end + 1);
  return true;
}

}  // namespace

int SyslogRecord::facility() const { return priority < 0 ? -1 : (priority & LOG_FACMASK); }

int SyslogRecord::level() const { return priority < 0 ? -1 : (priority & LOG_PRIMASK); }

std::string SyslogRecord::priorityName() const {
  if (priority < 0) return "?";
  return FacilityName(facility()) + "." + kLevelNames[level()];
}

std::string SyslogRecord::function() const {
  std::string function;
  return SplitHeader(text, &function, nullptr, nullptr) ? function : std::string();
}

std::string SyslogRecord::file() const {
  std::string file;
  return SplitHeader(text, nullptr, &file, nullptr) ? file : std::string();
}

std::string SyslogRecord::message() const {
  std::string rest;
  // Falls back to the whole text, so a record without the header still has a message.
  return SplitHeader(text, nullptr, nullptr, &rest) ? rest : text;
}

SyslogRecord ParseSyslogRecord(const std::string& datagram) {
  SyslogRecord record;
  record.raw = datagram;
  std::string d = datagram;
  // A stream record's closing NUL is dropped before parsing; raw keeps it.
  if (!d.empty() && d.back() == '\0') d.pop_back();

  size_t pos = 0;
  if (d.size() > 2 && d[0] == '<') {
    size_t close = d.find('>');
    // Taken only when every character between '<' and the first '>' is a digit. "<30>" gives 30,
    // while "<3x>" leaves priority -1 and parsing starts at 0.
    if (close != std::string::npos && close > 1 && d.find_first_not_of("0123456789", 1) == close) {
      record.priority = std::atoi(d.c_str() + 1);
      pos = close + 1;
    }
  }
  // The time stamp "Mmm dd hh:mm:ss ".
  if (d.size() >= pos + 16 && d[pos + 3] == ' ' && d[pos + 6] == ' ' && d[pos + 9] == ':' &&
      d[pos + 12] == ':' && d[pos + 15] == ' ')
    pos += 16;

  size_t colon = d.find(": ", pos);
  // Without ": " the rest is all text, and ident and pid keep their defaults.
  if (colon == std::string::npos) {
    record.text = d.substr(pos);
    return record;
  }
  std::string tag = d.substr(pos, colon - pos);
  record.text = d.substr(colon + 2);
  size_t open = tag.rfind('[');
  // "prog[42]" gives ident "prog" and pid 42; atoi stops at the ']'.
  if (!tag.empty() && tag.back() == ']' && open != std::string::npos) {
    record.ident = tag.substr(0, open);
    record.pid = std::atoi(tag.c_str() + open + 1);
  } else {
    record.ident = tag;
  }
  return record;
}

void ParseStreamRecords(const std::string& bytes, std::vector<SyslogRecord>* records) {
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    // The end goes past the NUL, so each piece keeps it. "a\0b" yields "a\0" and then "b".
    end = end == std::string::npos ? bytes.size() : end + 1;
    records->push_back(ParseSyslogRecord(bytes.substr(start, end - start)));
    start = end;
  }
}

}  // namespace sandbox
