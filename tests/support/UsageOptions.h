#ifndef TESTS_SUPPORT_USAGEOPTIONS_H_
#define TESTS_SUPPORT_USAGEOPTIONS_H_

#include <string>
#include <vector>

namespace testsupport {

// The option names that a usage text lists in its "Options:" block, in the
// order listed: "-h", "--help", "--version", ..., "--". Each line of the block
// that starts with an option contributes the names before its description,
// without the "=VALUE" of an option that takes one ("--format=FORMAT" gives
// "--format"); the block ends at the first line that does not start with a
// space.
std::vector<std::string> UsageOptions(const std::string& usage);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_USAGEOPTIONS_H_
