#ifndef VPN_TOOLS_ENABLEFIPS_POLICYDIFF_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYDIFF_H_

#include <cstddef>
#include <string>

// The unified diff that turns oldText into newText, in the form that `diff
// -u` writes and `patch` applies byte for byte: "--- oldLabel" and "+++
// newLabel" headers, then hunks with context lines around each change. A
// line is what ends at "\n"; a last line without one is followed by "\ No
// newline at end of file". Empty when the texts are equal. The texts may
// hold any bytes, NUL included: lines are compared and copied byte for byte.
//
// The edit script is a shortest one (Myers's algorithm over the lines,
// linear space) while that costs at most about workLimit steps, which
// bounds the time on any input; past that, the part of the texts still
// being compared is given as removed and added whole, a longer diff that
// applies just as well. At the default a change of a few lines anywhere in
// 100,000 takes a few milliseconds, and a reordered list of 100,000 lines
// stops at the limit well under a second.
struct DiffOptions {
  size_t context = 3;             // Unchanged lines shown before and after each change.
  size_t workLimit = 20'000'000;  // Steps of the search before it gives up on minimality.
};

std::string UnifiedDiff(const std::string& oldText, const std::string& newText,
                        const std::string& oldLabel, const std::string& newLabel,
                        const DiffOptions& options = DiffOptions());

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYDIFF_H_
