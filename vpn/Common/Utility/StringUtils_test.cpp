/*
 * Unit tests for CStringUtils and CVersion, mostly table-driven: each case array lists an input
 * with its expected result, and a loop checks every row, printing the input when it fails. The
 * tables pin the edge cases the helpers promise, such as where NUL bytes cut a result, how stars
 * match empty runs and how version pieces clamp. The CVersion tests also re-read each text with
 * atoi for comparison, and check Compare in both directions so its sign flips with the operands.
 */
#include "vpn/Common/Utility/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

using std::string;

TEST(CStringUtilsTest, TrimRight) {
  struct Case {
    string text;
    bool lineBreaksOnly;
    string expected;
  } cases[] = {
      {"a b \t\r\n", true, "a b \t"},
      {"a b \t\r\n", false, "a b"},
      {"\r\n", true, ""},
      {" \t\f\v", false, ""},
      {" \t", true, " \t"},
      {"", false, ""},
      {"x\r\n\r", true, "x"},
      {string("a\0b\n", 4), true, "a"},   // The result is cut at its NUL.
      {string("a \0b", 4), false, "a "},  // Trimmed before the cut.
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CStringUtils::TrimRight(c.text, c.lineBreaksOnly))
        << "[" << c.text << "] " << c.lineBreaksOnly;
  }
  // The char* form reads only up to the NUL and trims that.
  EXPECT_EQ("a", CStringUtils::TrimRight(string("a \0b", 4).c_str(), false));
  EXPECT_EQ("a\tb", CStringUtils::TrimRight("a\tb\r\n", true));
  // The cast makes the call take the char* overload explicitly; a null pointer reads as empty.
  EXPECT_EQ("", CStringUtils::TrimRight(static_cast<const char*>(nullptr), true));
}

TEST(CStringUtilsTest, Trim) {
  // Only white space: find_first_not_of finds nothing, so Trim returns empty without calling
  // TrimRight.
  EXPECT_EQ("", CStringUtils::Trim(" \t\f\v\n\r"));
  EXPECT_EQ("", CStringUtils::Trim(""));
  EXPECT_EQ("x y", CStringUtils::Trim("\n x y \r"));
  EXPECT_EQ("x", CStringUtils::Trim("x"));
}

TEST(CStringUtilsTest, StartsWithAndEndsWith) {
  EXPECT_TRUE(CStringUtils::StartsWith("abc", "ab"));
  // An empty prefix or suffix always matches.
  EXPECT_TRUE(CStringUtils::StartsWith("abc", ""));
  EXPECT_FALSE(CStringUtils::StartsWith("ab", "abc"));
  EXPECT_FALSE(CStringUtils::StartsWith("abc", "b"));
  EXPECT_TRUE(CStringUtils::EndsWith("abc", "bc"));
  EXPECT_TRUE(CStringUtils::EndsWith("abc", ""));
  EXPECT_FALSE(CStringUtils::EndsWith("bc", "abc"));
  EXPECT_FALSE(CStringUtils::EndsWith("abc", "b"));
}

TEST(CStringUtilsTest, ReplaceAll) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},   // From the left, no overlap.
      {"aa", "a", "aa", "aaaa"},  // Inserted text is not searched again.
      {"a.b.c", ".", "", "abc"}, {"abc", "", "x", "abc"},
      {"", "a", "b", ""},        {"abc", "x", "y", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CStringUtils::ReplaceAll(c.text, c.from, c.to)) << c.text;
  }
}

TEST(CStringUtilsTest, FormatStringCutsAt1023Characters) {
  EXPECT_EQ("x=7 y=z", CStringUtils::FormatString("x=%d y=%s", 7, "z"));
  // 2000 characters overflow the 1024-byte buffer, so only the first 1023 survive, leaving room
  // for the terminating NUL.
  string longText(2000, 'q');
  EXPECT_EQ(longText.substr(0, 1023), CStringUtils::FormatString("%s", longText.c_str()));
}

TEST(CStringUtilsTest, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool expected;
  } cases[] = {
      {"abc", "a*c", true},     {"abc", "*", true},       {"abc", "abc", true},
      {"abc", "a*", true},      {"abc", "*c", true},      {"abc", "ab", false},
      {"abc", "abcd", false},   {"abc", "a*b", false},    {"abc", "ab*bc", false},
      {"abbc", "ab*bc", true},  {"", "", true},           {"", "***", true},
      {"", "a", false},         {"", "*a", false},        {"a", "", false},
      {"abcabc", "*b*c", true}, {"axbyc", "a*b*c", true}, {"abc", "a**c", true},
      {"abc", "A*", false},     {"abc", "*x*", false},    {"abc", "abc**", true},
  };
  // Notable rows: "ab*bc" fails on "abc" because the pieces around the star would overlap, and
  // "*b*c" on "abcabc" takes the first b and then checks that the text ends with c.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CStringUtils::WildcardMatch(c.text, c.pattern))
        << "text [" << c.text << "] pattern [" << c.pattern << "]";
  }
}

TEST(CStringUtilsTest, ToLowerChangesOnlyAsciiLetters) {
  // Bytes outside A-Z, the high ones here included, pass through unchanged.
  EXPECT_EQ("abc-xyz \x80\xC3\x89\xFF", CStringUtils::ToLower("AbC-XyZ \x80\xC3\x89\xFF"));
  // The NUL ends the copy, so "CD" never appears in the result.
  EXPECT_EQ("ab", CStringUtils::ToLower(string("AB\0CD", 5)));
}

TEST(CVersionTest, ReadsEveryPieceAsAtoiWould) {
  struct Case {
    const char* text;
    std::vector<int32_t> expected;
  } cases[] = {
      {"4.3.00748", {4, 3, 748}},
      {"4,3,749", {4, 3, 749}},
      {"", {0}},
      {"abc", {0}},
      {"4..", {4, 0, 0}},
      {"3rc1", {3}},
      {"4.3.00748-beta", {4, 3, 748}},
      {" 7. -2.+5", {7, -2, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CVersion(c.text, ".,").Components()) << c.text;
    // Saturation aside, the pieces read exactly as atoi reads them.
    std::vector<int32_t> viaAtoi;
    // The loop below splits the text the same way CVersion does and feeds each piece to atoi, so
    // both must agree on every piece, empty and signed ones included.
    string text = c.text;
    string::size_type pos = 0;
    for (;;) {
      string::size_type d = text.find_first_of(".,", pos);
      viaAtoi.push_back(
          std::atoi(text.substr(pos, d == string::npos ? string::npos : d - pos).c_str()));
      if (d == string::npos) break;
      pos = d + 1;
    }
    EXPECT_EQ(viaAtoi, CVersion(c.text, ".,").Components()) << c.text;
  }
}

TEST(CVersionTest, PiecesBeyondIntSaturate) {
  EXPECT_EQ((std::vector<int32_t>{4, 3, INT_MAX}), CVersion("4.3.99999999999", ".").Components());
  // 2147483648 is one past INT_MAX and clamps down to it.
  EXPECT_EQ((std::vector<int32_t>{INT_MAX}), CVersion("2147483648", ".").Components());
  EXPECT_EQ((std::vector<int32_t>{INT_MAX}), CVersion("2147483647", ".").Components());
  // -2147483648 is exactly INT_MIN and reads as itself rather than clamping from beyond it.
  EXPECT_EQ((std::vector<int32_t>{INT_MIN}), CVersion("-2147483648", ".").Components());
  EXPECT_EQ((std::vector<int32_t>{INT_MIN}),
            CVersion("-99999999999999999999999", ".").Components());
}

TEST(CVersionTest, CompareWithClientVersion) {
  const CVersion client("4.3.00748", ".,");
  struct Case {
    const char* text;
    int expected;  // Compare of the text's version with the client's.
  } cases[] = {
      {"4.3.00749", 1}, {"4.3.1000", 1},        {"4.4", 1},        {"5", 1},
      {"4,3,749", 1},   {"4.3.99999999999", 1}, {"4.3.00748", 0},  {"4.3.748", 0},
      {"4.3.748.0", 0}, {"4.3.00748-beta", 0},  {"4.2.99999", -1}, {"", -1},
      {"abc", -1},      {"4.3.748.0.1", 1},     {"4.3.-1", -1},    {"4.3", -1},
  };
  // In the table, "4.3.99999999999" clamps to INT_MAX and so beats 748, while "" and "abc" read as
  // 0 and fall below 4.
  for (const Case& c : cases) {
    CVersion version(c.text, ".,");
    EXPECT_EQ(c.expected, version.Compare(client)) << c.text;
    // Swapping the operands must flip the sign of the result.
    EXPECT_EQ(-c.expected, client.Compare(version)) << c.text;
  }
  // Trailing zero components do not change the comparison.
  EXPECT_EQ(0, CVersion("4.3", ".").Compare(CVersion("4.3.0", ".")));
}

}  // namespace
