#ifndef SANDBOX_PRIVATEMOUNTS_H_
#define SANDBOX_PRIVATEMOUNTS_H_

#include <string>

namespace sandbox {

// Moves the calling process into a private mount namespace (and, when it is
// not root, a user namespace that maps it to root) in which every mount is
// private, so that later mounts never reach the machine. Must be called while
// the process has a single thread. On failure returns false with the reason.
bool EnterPrivateMountNamespace(std::string* why);

// Mounts a fresh, empty tmpfs over path; only inside a private namespace.
bool MountTmpfs(const std::string& path, const std::string& options, std::string* why);

// Why the test binary's start-up could not give it a private /opt, or empty
// when it could. Set by the main of PrivateOptMain.cpp.
const std::string& PrivateOptUnavailable();

// True where every test must run: CI sets CI=true, and there a test that
// cannot have the sandbox it needs fails instead of skipping.
bool SkipsForbidden();

}  // namespace sandbox

// Skips the current test with reason (a std::string), or fails it under CI.
#define SANDBOX_SKIP(reason)                                   \
  do {                                                         \
    if (::sandbox::SkipsForbidden())                           \
      FAIL() << (reason) << " (under CI every test must run)"; \
    else                                                       \
      GTEST_SKIP() << (reason);                                \
  } while (0)

// Skips the current test when the binary has no private /opt to write into.
#define SKIP_WITHOUT_PRIVATE_OPT()                                                         \
  do {                                                                                     \
    if (!::sandbox::PrivateOptUnavailable().empty())                                       \
      SANDBOX_SKIP(std::string("no private /opt: ") + ::sandbox::PrivateOptUnavailable()); \
  } while (0)

#endif  // SANDBOX_PRIVATEMOUNTS_H_
