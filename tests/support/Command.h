#ifndef TESTS_SUPPORT_COMMAND_H_
#define TESTS_SUPPORT_COMMAND_H_

#include <string>

namespace testsupport {

// Runs command through the shell and returns what it wrote on standard
// output and standard error, followed by "exit N" (the wait status) when it
// did not exit with status 0; "popen failed" when it could not be started.
std::string RunCommand(const std::string& command);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_COMMAND_H_
