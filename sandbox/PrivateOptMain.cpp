// A GoogleTest main for unit tests that write below /opt: before any test
// runs, the process moves into a private mount namespace with an empty tmpfs
// over /opt, so the machine's /opt is never touched. Where namespaces are not
// allowed, such tests skip with the reason.
#include <gtest/gtest.h>

#include <string>

#include "sandbox/PrivateMounts.h"

namespace sandbox {
namespace {
std::string g_unavailable = "not set up";
}
const std::string& PrivateOptUnavailable() { return g_unavailable; }
}  // namespace sandbox

int main(int argc, char** argv) {
  std::string why;
  if (sandbox::EnterPrivateMountNamespace(&why) && sandbox::MountTmpfs("/opt", "mode=0755", &why))
    sandbox::g_unavailable.clear();
  else
    sandbox::g_unavailable = why;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
