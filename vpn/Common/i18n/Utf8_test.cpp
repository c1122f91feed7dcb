#include "vpn/Common/i18n/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string bytes;
  size_t length;       // 0: no valid sequence starts at byte 0.
  uint32_t codePoint;  // With a length.
};

// The edges of every length, and each way a sequence can be invalid.
TEST(Utf8Test, DecodesValidSequencesAndRefusesTheRest) {
  const Case cases[] = {
      {std::string(1, '\0'), 1, 0},
      {"A", 1, 0x41},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x80\xA8", 3, 0x2028},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC2\x80zz", 2, 0x80},  // Only the first sequence counts.
      {"\x80", 0, 0},           // A stray continuation byte.
      {"\xC0\x80", 0, 0},       // Overlong two-byte forms.
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},      // Overlong below U+0800.
      {"\xF0\x8F\xBF\xBF", 0, 0},  // Overlong below U+10000.
      {"\xED\xA0\x80", 0, 0},      // Surrogates.
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},  // Beyond U+10FFFF.
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xE2\x80", 0, 0},  // Cut short.
      {"\xF0\x90\x80", 0, 0},
      {"\xC2"
       "A",
       0, 0},  // A continuation byte missing.
      {"\xE2\x28\xA1", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t codePoint = 0xDEADBEEF;
    EXPECT_EQ(DecodeUtf8(c.bytes, 0, codePoint), c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(codePoint, c.length != 0 ? c.codePoint : 0xDEADBEEF)
        << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Test, DecodesAtAnOffset) {
  uint32_t codePoint = 0;
  const std::string text = "a\xC3\xA9";
  EXPECT_EQ(DecodeUtf8(text, 1, codePoint), 2u);
  EXPECT_EQ(codePoint, 0xE9u);
  EXPECT_EQ(DecodeUtf8(text, 2, codePoint), 0u);
}

}  // namespace
