#include "tests/support/LogCapture.h"

namespace testsupport {
namespace {

class CapturingLogger : public ILogger {
 public:
  explicit CapturingLogger(std::shared_ptr<std::vector<LogRecord>> sink) : sink_(std::move(sink)) {}
  unsigned int Log(unsigned int type, const char* text, const char* name, unsigned int id,
                   char severity) override {
    sink_->push_back({type, text ? text : "", name ? name : "", id, severity});
    return 0;
  }

 private:
  std::shared_ptr<std::vector<LogRecord>> sink_;
};

}  // namespace

std::string FunctionOf(const LogRecord& record) {
  const std::string head = "Function: ";
  if (record.text.compare(0, head.size(), head) != 0) return "";
  return record.text.substr(head.size(), record.text.find('\n') - head.size());
}

LogCapture::LogCapture() : records_(std::make_shared<std::vector<LogRecord>>()) {
  auto* logger = new CapturingLogger(records_);
  unsigned long rc = 0;
  log_ = std::make_unique<CAppLog>(rc, "test", logger);
  if (CAppLog::sm_pLogger != logger) delete logger;  // Another logger was installed already.
}

LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const LogRecord& r : *records_) {
    // Records of messages 1 and 2 start with three header lines.
    std::string::size_type pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
      pos = r.text.find('\n', pos);
      if (pos != std::string::npos) ++pos;
    }
    out.push_back(pos == std::string::npos ? r.text : r.text.substr(pos));
  }
  return out;
}

}  // namespace testsupport
