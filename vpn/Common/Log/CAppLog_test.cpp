/*
 * Tests the facade's report texts, severities and catalogue data, the counting of starts and
 * stops, and the bounded string helpers. Most tests create a LogCapture and check the records it
 * holds. The start-and-stop test and the test of reports without a start expect that no logger is
 * installed when they begin.
 */
#include "vpn/Common/Log/CAppLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/LogCapture.h"

namespace {

using testsupport::LogCapture;

// The record as the system log shows it: one line, newlines turned to spaces.
std::string OneLine(std::string text) {
  // Records separate their parts with newlines, as the LOG_PLACE test shows; flattening them lets
  // expected texts be written on one line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

TEST(CAppLogTest, ReturnCodeReportMatchesTheWorkedExample) {
  LogCapture cap;
  // 0xFE000002 is module 0, index 2, and reads as -33554430 when taken as an int.
  CAppLog::LogReturnCode("F", "S", 12, 'E', "G", 0xFE000002, nullptr, nullptr);
  ASSERT_EQ(cap.records().size(), 1u);
  const testsupport::LogRecord& r = cap.records()[0];
  EXPECT_EQ(OneLine(r.text),
            "Function: F File: S Line: 12 Invoked Function: G Return Code: -33554430 (0xFE000002) "
            "Description: GLOBAL_ERROR_BAD_PARAMETER ");
  EXPECT_EQ(r.type, 7u);
  EXPECT_EQ(r.name, "MID_DEBUG_RETURN_CODE");
  EXPECT_EQ(r.id, 2u);
  EXPECT_EQ(r.severity, 'E');
}

TEST(CAppLogTest, DebugMessageWithNullFormatIsAnEmptyMessage) {
  LogCapture cap;
  // A null format still yields the function, file and line header, ending in "Line: 12" and a
  // newline.
  CAppLog::LogDebugMessage("F", "S", 12, 'W', nullptr);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(OneLine(cap.records()[0].text), "Function: F File: S Line: 12 ");
  EXPECT_EQ(cap.records()[0].name, "MID_DEBUG_MESSAGE");
  EXPECT_EQ(cap.records()[0].severity, 'W');
}

TEST(CAppLogTest, PlaceMacroNamesFunctionModuleAndLine) {
  LogCapture cap;
  // The call must stay on the very next line, or the expected line number is wrong.
  int line = __LINE__ + 1;
  CAppLog::LogDebugMessage(LOG_PLACE, 'I', "value %d", 7);
  ASSERT_EQ(cap.records().size(), 1u);
  // The module is the source path without its extension, from VPN_MODULE; the function is the body
  // that gtest generates for the test.
  EXPECT_EQ(cap.records()[0].text, "Function: TestBody\nFile: vpn/Common/Log/CAppLog_test\nLine: " +
                                       std::to_string(line) + "\nvalue 7");
}

TEST(CAppLogTest, ReturnCodeDescriptionChoices) {
  struct Case {
    unsigned int code;
    const char* description;
    const char* format;
    // Compared from "Description: " on, so the function, file and line header does not matter.
    const char* expected;  // From "Description: " to the end.
  } cases[] = {
      {0xFE000002, nullptr, nullptr, "Description: GLOBAL_ERROR_BAD_PARAMETER\n"},
      {0xFE57000C, nullptr, "m", "Description: DIRECTORY_ERROR_NO_MORE_FILES\nm"},
      {0xFEA20008, nullptr, nullptr, "Description: XMLLOCALQLPOLMGR_ERROR_ALREADY_INITIALIZED\n"},
      // An index past the module's count gives the module's last text.
      {0xFE0000FF, nullptr, nullptr, "Description: GLOBAL_ERROR_UNKNOWN\n"},
      {0xFE570010, nullptr, nullptr, "Description: DIRECTORY_ERROR_UNKNOWN\n"},
      {0xFE870005, nullptr, nullptr, "Description: DUMMY_ERROR_NOT_IMPLEMENTED\n"},
      // Empty slot, module beyond the table, and an errno value: not looked up.
      {0xFEAB0001, nullptr, nullptr, "Description: unknown\n"},
      {0xFEFF0000, nullptr, nullptr, "Description: unknown\n"},
      {2, nullptr, "msg", "Description: unknown\nmsg"},
      {2, "No such file or directory", "File: x",
       "Description: No such file or directory\nFile: x"},
      // Code 0: a message moves into the description; without one, "unknown".
      {0, nullptr, "msg", "Description: msg\n"},
      {0, nullptr, nullptr, "Description: unknown\n"},
  };
  // For example, 0xFEA20008 is module 0xA2 (162), index 8; 0xFEAB0001 is module 171, which is
  // below 172 but has an empty slot; 2 is below 0xFE000000 and is not looked up.
  for (const Case& c : cases) {
    // A fresh capture for each case, so each holds exactly one record.
    LogCapture cap;
    // The message goes through "%s" so that the format stays a literal, as
    // the hardened build's -Werror=format-security demands.
    if (c.format)
      CAppLog::LogReturnCode("F", "S", 1, 'E', "G", c.code, c.description, "%s", c.format);
    else
      CAppLog::LogReturnCode("F", "S", 1, 'E', "G", c.code, c.description, nullptr);
    ASSERT_EQ(cap.records().size(), 1u);
    const std::string& text = cap.records()[0].text;
    // std::hex makes a failing case print its code in the same form as the table.
    EXPECT_EQ(text.substr(text.find("Description: ")), c.expected) << std::hex << c.code;
  }
}

TEST(CAppLogTest, LongTextsAreCut) {
  LogCapture cap;
  // 1,500 characters are more than the 1,023 that the message buffer keeps.
  std::string long_message(1500, 'x');
  CAppLog::LogDebugMessage("F", "S", 1, 'E', "%s", long_message.c_str());
  CAppLog::LogReturnCode("F", "S", 1, 'E', "G", 2, long_message.c_str(), "%s",
                         long_message.c_str());
  ASSERT_EQ(cap.records().size(), 2u);
  const std::string header = "Function: F\nFile: S\nLine: 1\n";
  EXPECT_EQ(cap.records()[0].text, header + std::string(1023, 'x'));
  // A 1,500-character description plus a 1,023-character message overflow the record, which is cut
  // at 2,047 characters.
  EXPECT_EQ(cap.records()[1].text.size(), 2047u);
}

TEST(CAppLogTest, PercentSignsInArgumentsStayLiteral) {
  LogCapture cap;
  // The percent signs arrive as an argument of "%s", so they are never read as conversions.
  CAppLog::LogDebugMessage("F", "S", 1, 'E', "%s", "100%s %d");
  ASSERT_EQ(cap.messages().size(), 1u);
  EXPECT_EQ(cap.messages()[0], "100%s %d");
}

// A logger that tells when it is deleted.
class WatchedLogger : public ILogger {
 public:
  explicit WatchedLogger(bool* deleted) : deleted_(deleted) {}
  // Lets a test see whether the facade deleted the logger.
  ~WatchedLogger() override { *deleted_ = true; }
  unsigned int Log(unsigned int, const char*, const char*, unsigned int, char) override {
    ++calls;
    return 0;
  }
  int calls = 0;

 private:
  bool* deleted_;
};

TEST(CAppLogTest, StartsAndStopsAreCounted) {
  bool deleted = false;
  auto* logger = new WatchedLogger(&deleted);
  // 99 shows that the constructor writes 0 to the result.
  unsigned long rc = 99;
  auto first = std::make_unique<CAppLog>(rc, "test", logger);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(CAppLog::sm_instanceCount, 1);
  EXPECT_EQ(CAppLog::sm_errorTablesCount, 172u);

  // A second start with another logger keeps the installed one.
  bool other_deleted = false;
  WatchedLogger other(&other_deleted);
  auto second = std::make_unique<CAppLog>(rc, "test", &other);
  EXPECT_EQ(CAppLog::sm_pLogger, logger);

  // One stop of two: the count drops to 1, and the logger stays installed and alive.
  second.reset();
  EXPECT_FALSE(deleted);
  CAppLog::LogDebugMessage("F", "S", 1, 'I', "still here");
  EXPECT_EQ(logger->calls, 1);
  EXPECT_EQ(other.calls, 0);

  first.reset();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(CAppLog::sm_pLogger, nullptr);
  EXPECT_EQ(CAppLog::sm_instanceCount, 0);

  // The facade can be started again afterwards, with a new logger.
  auto again = std::make_unique<CAppLog>(rc, "test", &other);
  EXPECT_EQ(CAppLog::sm_pLogger, &other);
  // Without this, the final stop would delete an object on this test's stack.
  CAppLog::sm_pLogger = nullptr;  // The logger lives on this stack; take it back before the stop.
  again.reset();
  EXPECT_FALSE(other_deleted);
  EXPECT_EQ(CAppLog::sm_instanceCount, 0);
}

TEST(CAppLogTest, ReportsWithoutAStartAreDropped) {
  // Expects every earlier test to have stopped the facade; each of these calls should then return
  // without any effect.
  ASSERT_EQ(CAppLog::sm_pLogger, nullptr);
  CAppLog::LogDebugMessage("F", "S", 1, 'E', "nobody listens");
  CAppLog::LogReturnCode("F", "S", 1, 'E', "G", 0xFE000009, nullptr, nullptr);
  CAppLog::LogMessage(1, "F", "S", 1, "x");
}

TEST(CAppLogTest, MessagesByIdUseTheCatalogue) {
  LogCapture cap;
  CAppLog::LogMessage(0, "plain %d");
  CAppLog::LogMessageWithSeverity(1, 'W', "F", "S", 3, "m");
  // The record is empty, its name is "UNKNOWN" and its type is 7.
  CAppLog::LogMessage(5);  // No range covers id 5: the empty fallback record.
  ASSERT_EQ(cap.records().size(), 3u);
  // The record shows the argument unchanged, so "%d" is not expanded.
  EXPECT_EQ(cap.records()[0].text, "plain %d");
  EXPECT_EQ(cap.records()[0].type, 5u);
  EXPECT_EQ(cap.records()[0].severity, 'T');
  EXPECT_EQ(cap.records()[1].severity, 'W');
  EXPECT_EQ(cap.records()[2].text, "");
  EXPECT_EQ(cap.records()[2].name, "UNKNOWN");
  EXPECT_EQ(cap.records()[2].type, 7u);
}

TEST(SafeStringTest, LengthCopyAndConcatenation) {
  EXPECT_EQ(SafeStrLen(nullptr, 10), 0u);
  EXPECT_EQ(SafeStrLen("abc", 0), 0u);
  EXPECT_EQ(SafeStrLen("abcdef", 4), 4u);
  EXPECT_EQ(SafeStrLen("abc", 10), 3u);

  char buf[4] = "zz";
  // 4 is the length of src within size, and it is not below size, so the copy was cut to "abc".
  EXPECT_EQ(SafeStrCopy(buf, "abcdef", sizeof buf), 4u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(SafeStrCopy(buf, nullptr, sizeof buf), 0u);
  // A null dst still returns the length, which lets a caller size a buffer first.
  EXPECT_EQ(SafeStrCopy(nullptr, "ab", 8), 2u);

  char cat[5] = "abc";
  // 5 is at least size 5, so the text was cut to "abcd".
  EXPECT_EQ(SafeStrCat(cat, "de", sizeof cat), 5u);
  EXPECT_STREQ(cat, "abcd");
  char unterminated[3] = {'a', 'b', 'c'};
  // No NUL within size: size is returned and nothing is appended.
  EXPECT_EQ(SafeStrCat(unterminated, "x", sizeof unterminated), 3u);
  EXPECT_EQ(SafeStrCat(nullptr, "x", 7), 7u);
}

TEST(SafeStringTest, PBrkScansWithinItsLimit) {
  const char* s = "abc;def";
  EXPECT_EQ(SafeStrPBrk(s, ";,", 10), s + 3);
  // A limit of 3 stops before the ';' at index 3.
  EXPECT_EQ(SafeStrPBrk(s, ";,", 3), nullptr);
  EXPECT_EQ(SafeStrPBrk(s, "xyz", 10), nullptr);
  EXPECT_EQ(SafeStrPBrk(nullptr, ";", 10), nullptr);
  EXPECT_EQ(SafeStrPBrk(s, nullptr, 10), nullptr);
}

TEST(SafeStringTest, SnprintfCutsAndReportsTheFullLength) {
  char buf[4];
  // The full length is 6 even though the buffer holds only "abc".
  EXPECT_EQ(SafeSnprintf(buf, sizeof buf, "%s", "abcdef"), 6u);
  EXPECT_STREQ(buf, "abc");
  // Size 0 writes nothing and returns size, which here is 0.
  EXPECT_EQ(SafeSnprintf(buf, 0, "%s", "abcdef"), 0u);
  EXPECT_EQ(SafeSnprintf(nullptr, 9, "%s", "abcdef"), 9u);
}

TEST(SafeStringTest, FailedFormattingLeavesAnEmptyText) {
  // A wide character that the "C" locale cannot represent makes vsnprintf fail.
  char buf[16];
  // The 'X' fill shows that the failure path really writes the empty text.
  std::fill(std::begin(buf), std::end(buf), 'X');
  // The return is sizeof buf (16), the same value that truncation would give.
  EXPECT_EQ(SafeSnprintf(buf, sizeof buf, "ab%lscd", L"\u00e9"), sizeof buf);
  EXPECT_STREQ(buf, "");
}

}  // namespace
