#ifndef TESTS_SUPPORT_STRICTPATCH_H_
#define TESTS_SUPPORT_STRICTPATCH_H_

#include <string>

namespace testsupport {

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
// when anything else is found.
bool ApplyStrictPatch(const std::string& text, const std::string& diff, std::string& result,
                      std::string& why);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_STRICTPATCH_H_
