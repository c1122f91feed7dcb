#include "vpn/tools/EnableFIPS/PolicyDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/StrictPatch.h"
#include "tests/support/TestFiles.h"

namespace {

std::string Diff(const std::string& a, const std::string& b, size_t workLimit = 20'000'000) {
  DiffOptions options;
  options.workLimit = workLimit;
  return UnifiedDiff(a, b, "old", "new", options);
}

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

// The output of diff -u for each pair, its headers aside.
TEST(PolicyDiffTest, WritesWhatDiffWrites) {
  const struct {
    std::string a, b, hunks;
  } cases[] = {
      {"x\n", "x\n", ""},
      {"", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a\n", "b\n", "@@ -1 +1 @@\n-a\n+b\n"},
      {Lines(1, 9), Lines(1, 4) + "five\n" + Lines(6, 9),
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      // Changes six unchanged lines apart share a hunk; seven apart do not.
      {Lines(1, 11), "one\n" + Lines(2, 7) + "eight\n" + Lines(9, 11),
       "@@ -1,11 +1,11 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+eight\n 9\n 10\n 11\n"},
      {Lines(1, 12), "one\n" + Lines(2, 8) + "nine\n" + Lines(10, 12),
       "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -6,7 +6,7 @@\n 6\n 7\n 8\n-9\n+nine\n 10\n 11\n "
       "12\n"},
      {"a\nb\n", "a\nx\nb\n", "@@ -1,2 +1,3 @@\n a\n+x\n b\n"},
      // A last line without its line feed.
      {"a\nb", "a\nb\n", "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"a\nb\n", "a\nb", "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
      {"", "z", "@@ -0,0 +1 @@\n+z\n\\ No newline at end of file\n"},
      {"a\r\n", "a\n", "@@ -1 +1 @@\n-a\r\n+a\n"},
  };
  for (const auto& c : cases) {
    const std::string expected = c.hunks.empty() ? "" : "--- old\n+++ new\n" + c.hunks;
    EXPECT_EQ(expected, Diff(c.a, c.b)) << c.a << "\n=>\n" << c.b;
  }
}

// The length of a longest common subsequence of the lines, by dynamic
// programming: the number of lines a shortest diff leaves unchanged.
size_t CommonLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Random pairs of small texts from small alphabets, so that lines repeat and
// many scripts compete, and some lines are in one text only: each diff
// applies, and it is a shortest one.
TEST(PolicyDiffTest, RandomTextsGetAShortestDiffThatApplies) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 2000; ++round) {
    const unsigned alphabet = 2 + round % 7;
    const auto make = [&](size_t size) {
      std::vector<std::string> lines;
      for (size_t i = 0; i < size; ++i) lines.push_back(std::string(1, 'a' + random() % alphabet));
      return lines;
    };
    const std::vector<std::string> a = make(random() % 30), b = make(random() % 30);
    const std::string diff = Diff(Join(a), Join(b));
    if (a == b) {
      EXPECT_EQ("", diff);
      continue;
    }
    size_t changed = 0;  // Removed and added lines, the two headers aside.
    std::istringstream lines(diff);
    int number = 0;
    for (std::string line; std::getline(lines, line);)
      if (++number > 2 && (line[0] == '-' || line[0] == '+')) ++changed;
    EXPECT_EQ(a.size() + b.size() - 2 * CommonLines(a, b), changed) << diff;
    std::string patched, why;
    EXPECT_TRUE(testsupport::ApplyStrictPatch(Join(a), diff, patched, why)) << diff << why;
    EXPECT_EQ(Join(b), patched) << diff;
  }
}

// With the search cut short, at any point, the diff is longer but still
// applies.
TEST(PolicyDiffTest, ALimitedSearchStillGivesADiffThatApplies) {
  std::vector<std::string> a, b;
  for (int i = 0; i < 2000; ++i) a.push_back("server" + std::to_string(i));
  b = a;
  std::reverse(b.begin(), b.end());
  b.insert(b.begin() + 700, "new");
  for (size_t limit : {size_t{0}, size_t{10}, size_t{5000}, size_t{20'000'000}}) {
    const std::string diff = Diff(Join(a), Join(b), limit);
    std::string patched, why;
    EXPECT_TRUE(testsupport::ApplyStrictPatch(Join(a), diff, patched, why)) << limit << why;
    EXPECT_EQ(Join(b), patched) << limit;
  }
}

// GNU patch turns the old text into the new one byte for byte, line feeds
// at the end or not, carriage returns and control characters in lines.
TEST(PolicyDiffTest, PatchAppliesItByteForByte) {
  if (testsupport::RunCommand("command -v patch >/dev/null") != "") {
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << "patch is not installed";
    return;
  }
  const struct {
    std::string a, b;
  } cases[] = {
      {"", Lines(1, 5)},
      {Lines(1, 5), ""},
      {"a\nb", "a\nb\n"},
      {"a\nb\n", "a\nc"},
      {"x", "y"},
      {Lines(1, 40), Lines(1, 3) + "\r\n\x01\x7F\n" + Lines(5, 20) + Lines(22, 40) + "41"},
      {"<a>\n<ServerName>one\ntwo</ServerName>\n", "<a>\n<ServerName>one\nthree</ServerName>\n"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    const std::string file = dir.Write("file", c.a);
    const std::string diff = dir.Write("diff", UnifiedDiff(c.a, c.b, file, file + " (new)"));
    EXPECT_EQ("", testsupport::RunCommand("patch --quiet --no-backup-if-mismatch '" + file +
                                          "' <'" + diff + "'"));
    EXPECT_EQ(c.b, testsupport::ReadFile(file)) << testsupport::ReadFile(diff);
  }
}

}  // namespace
