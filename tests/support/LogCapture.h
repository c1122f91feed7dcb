#ifndef TESTS_SUPPORT_LOGCAPTURE_H_
#define TESTS_SUPPORT_LOGCAPTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/ILogger.h"

namespace testsupport {

// One record as the facade handed it to its logger.
struct LogRecord {
  unsigned int type;
  std::string text;  // The finished record, newlines still in it.
  std::string name;
  unsigned int id;
  char severity;
};

// The reporting function's name, from the record's "Function: " line; empty
// when the record does not start with one.
std::string FunctionOf(const LogRecord& record);

// Starts the log facade with a logger that keeps every record, for the
// lifetime of the object, and stops it again. Use one per test; the facade
// must not already be started, or the capture sees nothing.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return *records_; }
  // The text of each record with its "Function/File/Line" header removed:
  // what the caller passed as its message (LogDebugMessage) or everything
  // from "Invoked Function:" on (LogReturnCode), newlines kept.
  std::vector<std::string> messages() const;
  void clear() { records_->clear(); }

 private:
  std::shared_ptr<std::vector<LogRecord>> records_;
  std::unique_ptr<CAppLog> log_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_LOGCAPTURE_H_
