/*
 * Wraps the CAppLog facade for tests. The constructor builds the facade around a logger whose Log
 * ignores its arguments and returns 0, then registers the capture as an observer. Observe turns
 * each LogReport into a LogRecord and appends it to records_. The destructor's RemoveObserver runs
 * before log_ is destroyed, because members are destroyed after the destructor body.
 */
#include "tests/support/LogCapture.h"

#include <cstdio>

namespace testsupport {
namespace {

class DroppingLogger : public ILogger {
 public:
  unsigned int Log(unsigned int, const char*, const char*, unsigned int, char) override {
    return 0;
  }
};

}  // namespace

std::string FunctionOf(const LogRecord& record) { return record.function; }

LogCapture::LogCapture() {
  auto* logger = new DroppingLogger();
  unsigned long rc = 0;
  log_ = std::make_unique<CAppLog>(rc, "test", logger);
  if (CAppLog::sm_pLogger != logger) delete logger;  // Another logger was installed already.
  CAppLog::AddObserver(this);
}

LogCapture::~LogCapture() { CAppLog::RemoveObserver(this); }

void LogCapture::Observe(const LogReport& report) {
  LogRecord record{report.messageType, report.text,
                   report.messageName, report.messageId,
                   report.severity,    report.function != nullptr ? report.function : "",
                   report.message};
  // A non-null invokedFunction marks a return-code report, and its message is rebuilt from the
  // report's fields. A returnCode of 255, for example, gives the code text "255 (0x000000FF)".
  if (report.invokedFunction != nullptr) {
    char code[64];
    std::snprintf(code, sizeof code, "%d (0x%.8X)", static_cast<int>(report.returnCode),
                  report.returnCode);
    record.message = std::string("Invoked Function: ") + report.invokedFunction +
                     "\nReturn Code: " + code +
                     "\nDescription: " + (report.description != nullptr ? report.description : "") +
                     "\n" + report.message;
  }
  records_.push_back(record);
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const LogRecord& r : records_) out.push_back(r.message);
  return out;
}

}  // namespace testsupport
