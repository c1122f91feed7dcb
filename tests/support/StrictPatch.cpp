/*
 * Applies a unified diff in one forward pass while checking it. TextLines splits both inputs and
 * keeps their line feeds, and TakeRange and TakeNumber read each hunk header strictly.
 * ApplyStrictPatch copies the untouched old lines, matches context and removed lines against the
 * text, and appends context and added lines. Every refusal goes through Fail, which keeps the
 * first fault and returns false.
 */
#include "tests/support/StrictPatch.h"

namespace testsupport {
namespace {

// Compared whole, line feed included, with the diff line that follows a hunk line.
const std::string_view kNoNewline = "\\ No newline at end of file\n";

// Takes a decimal number off the front of text: digits only, no leading
// zero, small enough for any text a test holds.
bool TakeNumber(std::string_view& text, size_t& number) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // At most nine digits keep the number below 10^9, which fits even a 32-bit size_t. "02" is
  // refused for its leading zero, while "0" passes.
  if (digits == 0 || digits > 9 || (digits > 1 && text[0] == '0')) return false;
  number = 0;
  for (size_t k = 0; k < digits; ++k) number = number * 10 + static_cast<size_t>(text[k] - '0');
  text.remove_prefix(digits);
  return true;
}

// Takes "start[,count]" off the front of text; a count of one is written
// alone, and start is at least 1 unless the range is empty.
bool TakeRange(std::string_view& text, size_t& start, size_t& count) {
  if (!TakeNumber(text, start)) return false;
  count = 1;
  if (!text.empty() && text[0] == ',') {
    text.remove_prefix(1);
    // An explicit ",1" is refused because a count of one is written alone.
    if (!TakeNumber(text, count) || count == 1) return false;
  }
  // A start of 0 passes only with a count of 0, so "-0,0" inserts before the first line while "-0"
  // alone fails.
  return count == 0 || start > 0;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool Fail(std::string& why, const std::string& what, size_t diffLine) {
  why = what + " (line " + std::to_string(diffLine + 1) + " of the diff)";
  return false;
}

}  // namespace

std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

bool ApplyStrictPatch(const std::string& text, const std::string& diff, std::string& result,
                      std::string& why, std::vector<PatchHunk>* hunks) {
  result.clear();
  why.clear();
  if (hunks != nullptr) hunks->clear();
  if (diff.empty()) {
    result = text;
    return true;
  }
  const std::vector<std::string_view> old = TextLines(text), patch = TextLines(diff);
  if (patch.back().back() != '\n')
    return Fail(why, "the diff ends inside a line", patch.size() - 1);
  if (patch.size() < 3 || patch[0].substr(0, 4) != "--- " || patch[1].substr(0, 4) != "+++ ")
    return Fail(why, "no \"--- \" and \"+++ \" headers followed by a hunk", 0);

  size_t next = 0;       // The first line of text not yet copied or matched.
  size_t written = 0;    // Lines in result.
  bool openEnd = false;  // The last line in result has no line feed.
  size_t p = 2;          // The line of the diff being read.
  while (p < patch.size()) {
    std::string_view header = patch[p];
    size_t oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
    if (!TakePrefix(header, "@@ -") || !TakeRange(header, oldStart, oldCount) ||
        !TakePrefix(header, " +") || !TakeRange(header, newStart, newCount) || header != " @@\n")
      return Fail(why, "not a hunk header", p);
    // A counted range's start is 1-based, so one is taken off. A zero-count range names the line
    // it follows, which is already the 0-based place to insert: "-1,0" gives oldFirst 1, after the
    // first line.
    const size_t oldFirst = oldCount == 0 ? oldStart : oldStart - 1;
    const size_t newFirst = newCount == 0 ? newStart : newStart - 1;
    // next is 0 before the first hunk, so only later hunks need an untouched line between them.
    // After "-2", next is 2, and a following "-3" has oldFirst 2 and is refused.
    if (oldFirst < next || (p > 2 && oldFirst == next))
      return Fail(why, "a hunk that overlaps or touches the one before", p);
    if (oldFirst + oldCount > old.size()) return Fail(why, "a hunk past the end of the text", p);
    if (openEnd && oldFirst > next) return Fail(why, "lines after a last line", p);
    for (; next < oldFirst; ++next, ++written) result.append(old[next].data(), old[next].size());
    if (newFirst != written) return Fail(why, "the new start is not where the result is", p);
    ++p;
    PatchHunk hunk;
    hunk.oldFirst = oldFirst;
    hunk.oldCount = oldCount;

    size_t oldSeen = 0, newSeen = 0;
    bool changes = false;
    while (oldSeen < oldCount || newSeen < newCount) {
      if (p == patch.size()) return Fail(why, "a hunk shorter than its header says", p - 1);
      const std::string_view line = patch[p++];
      const char mark = line[0];
      std::string_view content = line.substr(1);
      // A following no-newline marker strips this line's line feed and is consumed with it. A line
      // that held only its mark would then be empty, and it is refused.
      if (p < patch.size() && patch[p] == kNoNewline) {
        content.remove_suffix(1);
        if (content.empty()) return Fail(why, "an empty line without its line feed", p);
        ++p;
      }
      if (mark != ' ' && mark != '-' && mark != '+')
        return Fail(why, "not a context, removed or added line", p - 1);
      if (mark != '+') {
        if (oldSeen == oldCount) return Fail(why, "more old lines than the header says", p - 1);
        // Lines are compared with their line feeds, so a text's last "b" without one differs from
        // "-b\n". next stays in range because oldFirst + oldCount was checked against old.size().
        if (old[next] != content)
          return Fail(why, "a line that the text does not hold there", p - 1);
        ++next, ++oldSeen;
      }
      if (mark != '-') {
        if (newSeen == newCount) return Fail(why, "more new lines than the header says", p - 1);
        if (openEnd) return Fail(why, "a line after a last line", p - 1);
        result.append(content.data(), content.size());
        // Once a new line lacks its line feed, every further new line is refused.
        openEnd = content.empty() || content.back() != '\n';
        ++written, ++newSeen;
      }
      changes = changes || mark != ' ';
      hunk.marks += mark;
    }
    if (!changes) return Fail(why, "a hunk that changes nothing", p - 1);
    if (hunks != nullptr) hunks->push_back(hunk);
  }
  // The remaining old lines would follow a result line without a line feed, so they are refused
  // before the tail is copied.
  if (openEnd && next < old.size()) return Fail(why, "lines after a last line", p - 1);
  for (; next < old.size(); ++next) result.append(old[next].data(), old[next].size());
  return true;
}

}  // namespace testsupport
