/*
 * Tests ApplyStrictPatch with two tables. In the first, texts and hunk lists must apply to an
 * exact result. In the second, diffs must be refused with a non-empty reason. kHeaders is put in
 * front of a case's hunks only when there are hunks, so the empty case reaches the empty-diff
 * path.
 */
#include "tests/support/StrictPatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kHeaders[] = "--- old\n+++ new\n";

// Diffs that apply, with what they give.
TEST(StrictPatchTest, AppliesWhatDiffWrites) {
  const struct {
    std::string text, hunks, result;
  } cases[] = {
      {"a\nb\nc\n", "", "a\nb\nc\n"},
      {"", "@@ -0,0 +1,2 @@\n+a\n+b\n", "a\nb\n"},
      {"a\nb\n", "@@ -1,2 +0,0 @@\n-a\n-b\n", ""},
      {"a\nb\nc\n", "@@ -2 +2 @@\n-b\n+B\n", "a\nB\nc\n"},
      {"a\nb\nc\n", "@@ -1,0 +2 @@\n+x\n", "a\nx\nb\nc\n"},
      {"1\n2\n3\n4\n5\n", "@@ -1 +1 @@\n-1\n+one\n@@ -5 +5 @@\n-5\n+five\n",
       "one\n2\n3\n4\nfive\n"},
      {"a\nb", "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n", "a\nb\n"},
      {"a\nb\n", "@@ -2 +2 @@\n-b\n+c\n\\ No newline at end of file\n", "a\nc"},
      {"a\nb", "@@ -1,2 +1,2 @@\n-a\n+A\n b\n\\ No newline at end of file\n", "A\nb"},
      {std::string("a\r\n\0\n", 5), std::string("@@ -2 +2 @@\n-\0\n+\x01\n", 18), "a\r\n\x01\n"},
  };
  for (const auto& c : cases) {
    // An empty hunk list gives an empty diff, which must return the text unchanged.
    const std::string diff = c.hunks.empty() ? "" : kHeaders + c.hunks;
    std::string result, why;
    EXPECT_TRUE(testsupport::ApplyStrictPatch(c.text, diff, result, why)) << diff << why;
    EXPECT_EQ(c.result, result) << diff;
  }
}

// Diffs that a lenient patch might apply, or apply somewhere else, and that
// are refused.
TEST(StrictPatchTest, RefusesEveryFault) {
  // The text has nine lines, so "-9,2" reaches index 9 and falls past the end.
  const std::string text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  const struct {
    const char* what;
    std::string text, diff;
  } cases[] = {
      {"no headers", text, "@@ -2 +2 @@\n-2\n+two\n"},
      {"headers only", text, kHeaders},
      {"diff ends inside a line", text, std::string(kHeaders) + "@@ -2 +2 @@\n-2\n+two"},
      {"context differs", text, std::string(kHeaders) + "@@ -1,2 +1,2 @@\n 0\n-2\n+two\n"},
      {"removed line differs", text, std::string(kHeaders) + "@@ -2 +2 @@\n-3\n+three\n"},
      {"removed line differs in its end", "a\nb", std::string(kHeaders) + "@@ -2 +2 @@\n-b\n+c\n"},
      {"old count too small", text, std::string(kHeaders) + "@@ -2 +2,2 @@\n-2\n 3\n+x\n"},
      {"old count too large", text, std::string(kHeaders) + "@@ -2,3 +2,2 @@\n-2\n+x\n 3\n"},
      {"new count too large", text, std::string(kHeaders) + "@@ -2 +2,2 @@\n-2\n+x\n"},
      {"new start elsewhere", text, std::string(kHeaders) + "@@ -2 +3 @@\n-2\n+x\n"},
      {"count of one written out", text, std::string(kHeaders) + "@@ -2,1 +2 @@\n-2\n+x\n"},
      {"leading zero", text, std::string(kHeaders) + "@@ -02 +2 @@\n-2\n+x\n"},
      {"text after the header", text, std::string(kHeaders) + "@@ -2 +2 @@ f\n-2\n+x\n"},
      {"line zero", text, std::string(kHeaders) + "@@ -0 +1 @@\n-1\n+x\n"},
      {"past the end", text, std::string(kHeaders) + "@@ -9,2 +9,2 @@\n-9\n-10\n+x\n+y\n"},
      {"hunks out of order", text,
       std::string(kHeaders) + "@@ -5 +5 @@\n-5\n+x\n@@ -2 +2 @@\n-2\n+y\n"},
      {"hunks touching", text,
       std::string(kHeaders) + "@@ -2 +2 @@\n-2\n+x\n@@ -3 +3 @@\n-3\n+y\n"},
      {"hunk without a change", text, std::string(kHeaders) + "@@ -2 +2 @@\n 2\n"},
      {"unknown line mark", text, std::string(kHeaders) + "@@ -2 +2 @@\n-2\n*x\n"},
      {"empty diff line", text, std::string(kHeaders) + "@@ -2,2 +2,2 @@\n-2\n+x\n\n"},
      {"stray no-newline mark", text,
       std::string(kHeaders) + "@@ -2 +2 @@\n\\ No newline at end of file\n-2\n+x\n"},
      {"added last line followed by more", text,
       std::string(kHeaders) + "@@ -2 +2 @@\n-2\n+x\n\\ No newline at end of file\n"},
      {"no-newline mark on a line that has one", "a\n",
       std::string(kHeaders) + "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"},
  };
  for (const auto& c : cases) {
    std::string result, why;
    // A refusal must also give a reason. The result is printed only to diagnose an unexpected
    // success.
    EXPECT_FALSE(testsupport::ApplyStrictPatch(c.text, c.diff, result, why))
        << c.what << " gave " << result;
    EXPECT_NE("", why) << c.what;
  }
}

}  // namespace
