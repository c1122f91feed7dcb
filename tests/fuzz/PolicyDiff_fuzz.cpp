// The diff: two arbitrary texts and options. The first byte picks the
// context (its low two bits, 0 to 3), the form of the texts (its third bit)
// and the work limit (its high five bits: half of them the default, the
// others limits from 0 to 100,000 that cut the search short); the rest is
// cut at its first 0xFF byte into the old text and the new one. In the
// second form each of the first 256 bytes of a text stands for a whole line,
// one of eight letters, so that lines repeat as often as in a list that was
// reordered (more lines would only slow the search down). The diff is empty exactly when the
// texts are equal; otherwise it carries the given labels, the strict patch applier turns the old
// text into the new one byte for byte with it, every hunk shows as much context as it should and no
// more, and, when the search was not cut short and the texts are small enough to check, no diff has
// fewer changed lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/StrictPatch.h"
#include "vpn/tools/EnableFIPS/PolicyDiff.h"

namespace {

using fuzzsupport::Printable;

using testsupport::PatchHunk;
using testsupport::TextLines;

// The length of a longest common subsequence of the lines, by dynamic
// programming over two rows.
size_t CommonLines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<size_t> above(b.size() + 1, 0), row(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j)
      row[j] = a[i - 1] == b[j - 1] ? above[j - 1] + 1 : std::max(above[j], row[j - 1]);
    above.swap(row);
  }
  return above[b.size()];
}

// Checks that each hunk has context lines around its changes as diff -u
// gives them: at most context before the first change and after the last,
// fewer only at an end of the text, and changes in one hunk exactly when
// at most twice the context lies between them.
void CheckContext(const std::vector<PatchHunk>& hunks, size_t context, size_t oldLines,
                  const std::string& detail) {
  size_t previousEnd = 0, previousTail = 0;
  for (size_t h = 0; h < hunks.size(); ++h) {
    const PatchHunk& hunk = hunks[h];
    const size_t lead = hunk.marks.find_first_not_of(' ');
    const size_t tail = hunk.marks.size() - 1 - hunk.marks.find_last_not_of(' ');
    FUZZ_CHECK(lead == context || (lead < context && hunk.oldFirst == 0),
               "hunk " + std::to_string(h) + " leads with " + std::to_string(lead) + detail);
    FUZZ_CHECK(tail == context || (tail < context && hunk.oldFirst + hunk.oldCount == oldLines),
               "hunk " + std::to_string(h) + " ends with " + std::to_string(tail) + detail);
    if (h > 0)
      FUZZ_CHECK(previousTail + hunk.oldFirst - previousEnd + lead > 2 * context,
                 "hunk " + std::to_string(h) + " could have joined the one before" + detail);
    size_t run = 0;
    for (size_t k = lead; k < hunk.marks.size() - tail; ++k) {
      run = hunk.marks[k] == ' ' ? run + 1 : 0;
      FUZZ_CHECK(run <= 2 * context, "hunk " + std::to_string(h) + " could be split" + detail);
    }
    previousEnd = hunk.oldFirst + hunk.oldCount;
    previousTail = tail;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t kLimits[] = {0,  1,   2,   3,    5,    8,     13,    21,
                                   50, 100, 300, 1000, 3000, 10000, 30000, 100000};
  DiffOptions options;
  options.context = data[0] & 3;
  const bool letterLines = (data[0] & 4) != 0;
  const size_t choice = data[0] >> 3;
  const bool cutShort = choice >= 16;
  if (cutShort) options.workLimit = kLimits[choice - 16];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t separator = rest.find('\xFF');
  std::string oldText = rest.substr(0, separator);
  std::string newText = separator == std::string::npos ? "" : rest.substr(separator + 1);
  if (letterLines) {
    for (std::string* text : {&oldText, &newText}) {
      std::string lines;
      for (const char ch : text->substr(0, 256)) lines += {static_cast<char>('a' + (ch & 7)), '\n'};
      *text = lines;
    }
  }

  const std::string diff = UnifiedDiff(oldText, newText, "old", "new", options);
  const std::string detail = "\nold " + Printable(oldText) + "\nnew " + Printable(newText) +
                             "\ncontext " + std::to_string(options.context) + ", limit " +
                             std::to_string(options.workLimit) + "\ndiff " + Printable(diff);
  FUZZ_CHECK(diff.empty() == (oldText == newText), detail);
  if (diff.empty()) return 0;
  FUZZ_CHECK(diff.compare(0, 16, "--- old\n+++ new\n") == 0, detail);

  std::string patched, why;
  std::vector<PatchHunk> hunks;
  FUZZ_CHECK(testsupport::ApplyStrictPatch(oldText, diff, patched, why, &hunks), why + detail);
  FUZZ_CHECK(patched == newText, "patched " + Printable(patched) + detail);

  const std::vector<std::string_view> a = TextLines(oldText), b = TextLines(newText);
  CheckContext(hunks, options.context, a.size(), detail);

  if (!cutShort && a.size() <= 400 && b.size() <= 400) {
    size_t changed = 0;
    for (const std::string_view line : TextLines(diff)) changed += line[0] == '-' || line[0] == '+';
    changed -= 2;  // The headers.
    FUZZ_CHECK(changed == a.size() + b.size() - 2 * CommonLines(a, b),
               std::to_string(changed) + " lines changed" + detail);
  }
  return 0;
}
