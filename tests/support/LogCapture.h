#ifndef TESTS_SUPPORT_LOGCAPTURE_H_
#define TESTS_SUPPORT_LOGCAPTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/ILogObserver.h"

namespace testsupport {

// One report as the facade handed it on: the record its logger received and
// the parts the caller gave.
struct LogRecord {
  unsigned int type;
  std::string text;  // The finished record, newlines still in it.
  std::string name;
  unsigned int id;
  char severity;
  std::string function;  // Empty for a message by id.
  std::string message;   // See LogCapture::messages.
};

// The reporting function's name; empty for a message by id.
std::string FunctionOf(const LogRecord& record);

// Starts the log facade with a logger that drops every record, so that
// nothing reaches the system log, and keeps every report made while the
// object lives; stops the facade again at the end. Use one per test.
class LogCapture : public ILogObserver {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Observe(const LogReport& report) override;

  const std::vector<LogRecord>& records() const { return records_; }
  // What each report said after its place: the caller's message
  // (LogDebugMessage), or its fields from "Invoked Function:" on as the record
  // gives them (LogReturnCode), or the whole record of a message by id.
  std::vector<std::string> messages() const;
  void clear() { records_.clear(); }

 private:
  std::vector<LogRecord> records_;
  std::unique_ptr<CAppLog> log_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_LOGCAPTURE_H_
