/*
 * Tests both conversions in the "C" and "C.UTF-8" locales, and the log record each failure leaves.
 * ScopedCtype switches LC_CTYPE for one test and puts it back, so a locale change never reaches
 * the next test; where the system lacks a locale, the test skips it.
 */
#include "vpn/Common/i18n/UnicodeTrx.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/LogCapture.h"

namespace {

using testsupport::FunctionOf;
using testsupport::LogCapture;

// Sets LC_CTYPE for its lifetime and restores the previous one.
class ScopedCtype {
 public:
  // The name is copied at once, because the string setlocale returns may be overwritten by the
  // next setlocale call.
  explicit ScopedCtype(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    // ok_ is false when the locale is not installed; LC_CTYPE is then left unchanged.
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~ScopedCtype() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  ScopedCtype(const ScopedCtype&) = delete;
  ScopedCtype& operator=(const ScopedCtype&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

TEST(UnicodeTrxTest, AsciiConvertsUnchangedInAnyLocale) {
  // ASCII must pass unchanged in both locales; a missing one is skipped.
  for (const char* locale : {"C", "C.UTF-8"}) {
    ScopedCtype ctype(locale);
    if (!ctype.ok()) continue;
    LogCapture cap;
    EXPECT_EQ(L"Plain text 123", UnicodeTrx::convertMultiByteToWide("Plain text 123")) << locale;
    // The string overload converts only up to the first NUL, so "def" is dropped.
    EXPECT_EQ(L"abc", UnicodeTrx::convertMultiByteToWide(std::string("abc\0def", 7)));
    EXPECT_EQ("Plain text 123", UnicodeTrx::convertWideToMultibyte(L"Plain text 123")) << locale;
    EXPECT_TRUE(cap.records().empty());
  }
}

TEST(UnicodeTrxTest, EmptyInputGivesEmptyResultSilently) {
  LogCapture cap;
  EXPECT_EQ(L"", UnicodeTrx::convertMultiByteToWide(""));
  EXPECT_EQ(L"", UnicodeTrx::convertMultiByteToWide(std::string()));
  EXPECT_EQ("", UnicodeTrx::convertWideToMultibyte(L""));
  EXPECT_TRUE(cap.records().empty());
}

TEST(UnicodeTrxTest, NonAsciiConvertsInAUtf8Locale) {
  ScopedCtype ctype("C.UTF-8");
  if (!ctype.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  // Two-byte and three-byte UTF-8 sequences, each one wide character.
  EXPECT_EQ(L"a\u00e9\u20ac", UnicodeTrx::convertMultiByteToWide("a\xc3\xa9\xe2\x82\xac"));
  EXPECT_EQ("a\xc3\xa9\xe2\x82\xac", UnicodeTrx::convertWideToMultibyte(L"a\u00e9\u20ac"));
}

TEST(UnicodeTrxTest, NullInputIsABadParameter) {
  LogCapture cap;
  // The cast picks the pointer overload; its record uses the bare function name and carries no
  // message text.
  EXPECT_EQ(L"", UnicodeTrx::convertMultiByteToWide(static_cast<const char*>(nullptr)));
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ('E', cap.records()[0].severity);
  EXPECT_EQ(0u, cap.records()[0].text.find(
                    "Function: convertMultiByteToWide\nFile: vpn/Common/i18n/UnicodeTrx\n"));
  EXPECT_EQ(
      "Invoked Function: convertMultiByteToWide\nReturn Code: -33554430 (0xFE000002)\n"
      "Description: GLOBAL_ERROR_BAD_PARAMETER\n",
      cap.messages()[0]);
}

TEST(UnicodeTrxTest, InvalidMultibyteSequenceIsReported) {
  ScopedCtype ctype("C");
  LogCapture cap;
  // In the "C" locale the byte 0x80 is expected to be refused, and the message carries the input
  // bytes as they are.
  EXPECT_EQ(L"", UnicodeTrx::convertMultiByteToWide("a\x80z"));
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ('E', cap.records()[0].severity);
  EXPECT_EQ("convertMultiByteToWide", FunctionOf(cap.records()[0]));
  EXPECT_EQ(
      "Invoked Function: UnicodeTrx::convertMultiByteToWide\nReturn Code: -33554423 "
      "(0xFE000009)\nDescription: GLOBAL_ERROR_UNEXPECTED\n"
      "Unable to convert input to wide character: a\x80z",
      cap.messages()[0]);
}

TEST(UnicodeTrxTest, UnrepresentableWideCharacterIsReportedWithItsText) {
  ScopedCtype ctype("C");
  LogCapture cap;
  // Neither é nor U+1F600 can be written in the "C" locale, so the whole conversion fails and
  // gives an empty string.
  EXPECT_EQ("", UnicodeTrx::convertWideToMultibyte(L"a\u00e9b\U0001F600"));
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ('E', cap.records()[0].severity);
  EXPECT_EQ("convertWideToMultibyte", FunctionOf(cap.records()[0]));
  // The characters the locale cannot write are escaped, so the message is kept.
  EXPECT_EQ(
      "Invoked Function: UnicodeTrx::convertWideToMultibyte\nReturn Code: -33554423 "
      "(0xFE000009)\nDescription: GLOBAL_ERROR_UNEXPECTED\n"
      "Unable to convert input to multibyte character: a\\u00E9b\\U0001F600",
      cap.messages()[0]);
}

}  // namespace
