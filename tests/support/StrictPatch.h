#ifndef TESTS_SUPPORT_STRICTPATCH_H_
#define TESTS_SUPPORT_STRICTPATCH_H_

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The lines of text, each with its "\n" when it has one.
std::vector<std::string_view> TextLines(std::string_view text);

// One hunk of an applied diff: where it starts in the old text (0-based),
// how many old lines it covers, and its lines' marks (' ', '-', '+').
struct PatchHunk {
  size_t oldFirst = 0;
  size_t oldCount = 0;
  std::string marks;
};

// Applies a unified diff, as `diff -u` writes it, to text with no leeway:
// the "--- " and "+++ " headers, then hunks in order, none touching the
// next, each with an exact "@@ -start[,count] +start[,count] @@" header
// (a count of one written alone, no leading zeros) whose counts match its
// lines, at least one removed or added line, every context and removed line
// equal byte for byte to the text at the place the header names, and the
// new start equal to where the result has got to. A line without its line
// feed is followed by "\ No newline at end of file" and must be the last of
// its text. An empty diff leaves the text as it is. True with the patched
// text in result; false (result unspecified) with the first fault in why
// when anything else is found. hunks, when given, receives the diff's hunks.
bool ApplyStrictPatch(const std::string& text, const std::string& diff, std::string& result,
                      std::string& why, std::vector<PatchHunk>* hunks = nullptr);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_STRICTPATCH_H_
