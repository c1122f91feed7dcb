/*
 * Tests CTerminalLogger through the CAppLog facade and through its static helpers. The fixture
 * starts a CAppLog with a Recorder as its logger and a terminal logger writing into an
 * open_memstream buffer. Each case compares what the stream gained with the expected line and
 * checks that the recorder still got the record. Other tests drive TerminalLine with hand-built
 * reports, check that nothing is shown after destruction, and feed TerminalText raw byte
 * sequences.
 */
#include "vpn/Common/Log/TerminalLogger.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

// Keeps the records that the facade's logger receives.
class Recorder : public ILogger {
 public:
  // texts is not owned; in the fixture passedOn_ is declared before log_, so members are destroyed
  // in an order that keeps the vector alive while the facade lives.
  explicit Recorder(std::vector<std::string>* texts) : texts_(texts) {}
  unsigned int Log(unsigned int, const char* text, const char*, unsigned int, char) override {
    texts_->push_back(text);
    return 0;
  }

 private:
  std::vector<std::string>* texts_;
};

// The facade started with a recorder as its logger and a terminal logger
// that writes to a memory stream.
class TerminalLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // open_memstream updates buffer_ and size_ only on fflush or fclose, which is why Shown
    // flushes before reading.
    stream_ = open_memstream(&buffer_, &size_);
    ASSERT_NE(nullptr, stream_);
    unsigned long rc = 0;
    log_ = std::make_unique<CAppLog>(rc, "test", new Recorder(&passedOn_));
    // Created after log_ so that it registers with a started facade; TearDown resets it first so
    // it unregisters before the facade goes.
    terminal_ = std::make_unique<CTerminalLogger>("EnableFIPS", stream_);
  }
  void TearDown() override {
    terminal_.reset();
    log_.reset();
    if (stream_ != nullptr) fclose(stream_);
    // The buffer belongs to the caller once the stream is closed.
    free(buffer_);
  }
  std::string Shown() {
    fflush(stream_);
    return std::string(buffer_, size_);
  }

  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_ = nullptr;
  std::vector<std::string> passedOn_;
  std::unique_ptr<CAppLog> log_;
  std::unique_ptr<CTerminalLogger> terminal_;
};

TEST_F(TerminalLoggerTest, WarningsAndErrorsAreShownAsOneLineOfTheMessageAlone) {
  struct Case {
    const char* name;
    std::function<void()> report;
    std::string shown;
  };
  const Case cases[] = {
      {"warning", [] { CAppLog::LogDebugMessage("F", "M", 1, 'W', "%s is not allowed", "ssl"); },
       "EnableFIPS: warning: ssl is not allowed\n"},
      {"error", [] { CAppLog::LogDebugMessage("main", "M", 2, 'E', "EOF received"); },
       "EnableFIPS: error: EOF received\n"},
      {"information is not shown",
       [] { CAppLog::LogDebugMessage("main", "M", 3, 'I', "user has enabled FIPS mode"); }, ""},
      {"nor are other letters", [] { CAppLog::LogDebugMessage("F", "M", 4, 'T', "x"); }, ""},
      {"a return code with the system's description",
       [] {
         CAppLog::LogReturnCode("writeDocument", "M", 5, 'E', "std::ofstream::open", EACCES,
                                std::strerror(EACCES), nullptr);
       },
       "EnableFIPS: error: writeDocument: std::ofstream::open: Permission denied\n"},
      {"a return code from the catalogue, with a message",
       [] {
         CAppLog::LogReturnCode("writeDocument", "M", 6, 'E', "ZRTSaxWriter::writeDocument",
                                GLOBAL_ERROR_UNEXPECTED, nullptr, "Error creating %s",
                                "needed directory");
       },
       "EnableFIPS: error: writeDocument: ZRTSaxWriter::writeDocument: GLOBAL_ERROR_UNEXPECTED: "
       "Error creating needed directory\n"},
      {"line breaks and control characters cannot reach the terminal raw",
       [] { CAppLog::LogDebugMessage("F", "M", 7, 'W', "a\nb\rc\td\x1b[2Je\x7f"); },
       "EnableFIPS: warning: a b c d?[2Je?\n"},
      {"the program's own doing stays in the system log",
       [] {
         CSystemLogOnly logOnly;
         CAppLog::LogDebugMessage("F", "M", 8, 'W', "ignoring duplicate policy arg FipsMode");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one stream, so only what each case adds after this size is compared.
    const size_t before = Shown().size();
    passedOn_.clear();
    c.report();
    EXPECT_EQ(c.shown, Shown().substr(before));
    // Every record reaches the system log, whether shown or not.
    ASSERT_EQ(1u, passedOn_.size());
    // The record the logger receives keeps the "Function: " prefix that the terminal line leaves
    // out.
    EXPECT_EQ(0u, passedOn_[0].find("Function: ")) << passedOn_[0];
  }
  EXPECT_FALSE(CSystemLogOnly::Active());
}

// A message by id is shown whole when its catalogue type or the letter makes
// it a warning or an error.
TEST(TerminalLineTest, FollowsTheSyslogPriority) {
  LogReport report;
  report.message = "text";
  report.messageId = 9;
  // A messageType of 0 to 6 is itself the priority: LOG_CRIT (2) shows as an error despite 'I',
  // and 5 hides even 'E'; with 7 the letter decides, and 'E' gives LOG_ERR.
  report.messageType = LOG_CRIT;
  report.severity = 'I';
  EXPECT_EQ("P: error: text\n", CTerminalLogger::TerminalLine("P", report));
  report.messageType = 5;
  report.severity = 'E';
  EXPECT_EQ("", CTerminalLogger::TerminalLine("P", report));
  report.messageType = 4;
  report.severity = 'I';
  EXPECT_EQ("P: warning: text\n", CTerminalLogger::TerminalLine("P", report));
  report.messageType = 7;
  report.severity = 'E';
  EXPECT_EQ("P: error: text\n", CTerminalLogger::TerminalLine("P", report));
}

TEST(TerminalLoggerLifetimeTest, ShowsNothingOnceDestroyed) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  ASSERT_NE(nullptr, stream);
  {
    std::vector<std::string> texts;
    unsigned long rc = 0;
    CAppLog log(rc, "test", new Recorder(&texts));
    {
      CTerminalLogger terminal("P", stream);
      CAppLog::LogDebugMessage("F", "M", 1, 'E', "shown");
    }
    // The facade still hands this record to the recorder, making two texts, but the destroyed
    // terminal logger writes nothing.
    CAppLog::LogDebugMessage("F", "M", 2, 'E', "not shown");
    EXPECT_EQ(2u, texts.size());
  }
  // Closing first makes buffer and size hold the final bytes.
  fclose(stream);
  EXPECT_EQ("P: error: shown\n", std::string(buffer, size));
  free(buffer);
}

// What reaches a terminal: valid UTF-8 text unchanged, every control
// character and every byte that is not UTF-8 as "?", one for each byte.
TEST(TerminalTextTest, ControlsAndBytesThatAreNotUtf8CannotReachTheTerminalRaw) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // The last case holds U+D7FF, just below the surrogates, and U+10FFFF, the highest code point;
  // both pass unchanged.
  const Case cases[] = {
      {"plain and multibyte text", "abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
      {"line breaks and tabs", "a\nb\rc\td", "a b c d"},
      {"C0 and DEL", std::string("\x1b[2J\x07\x00\x7f", 7), "?[2J???"},
      {"C1 controls",
       "a\xC2\x80"
       "b\xC2\x9B"
       "2Jc\xC2\x9F",
       "a?b?2Jc?"},
      {"stray continuation and bad lead bytes", "\x80\xBF\xC0\xC1\xF5\xFF", "??????"},
      {"a sequence cut short", "\xE2\x82z\xF0\x9F\x98", "??z???"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", "?????????"},
      {"surrogates and beyond U+10FFFF", "\xED\xA0\x80\xF4\x90\x80\x80", "???????"},
      {"the largest code points", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF"},
  };
  // Each rejected byte becomes its own '?', so the nine bytes of overlong forms give nine.
  for (const Case& c : cases) EXPECT_EQ(c.shown, CTerminalLogger::TerminalText(c.text)) << c.name;
}

}  // namespace
