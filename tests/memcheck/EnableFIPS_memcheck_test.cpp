// The real EnableFIPS binary under valgrind's memcheck, in the sandbox, on the
// paths of a run that matter for memory: an ordinary run, one with warnings, a
// generation failure, a declined overwrite and an agent restart that fails,
// also told as JSON (a successful restart replaces the process by the init
// script, where memcheck does not follow). Each run must end as the tool's own run would,
// with no memory error and no block definitely lost. Run by `make memcheck`,
// not by CTest: the sanitizer build cannot run under valgrind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::ToolSandbox;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kPolicyFile[] = "qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const char kMemcheckLog[] = "memcheck.log";  // Below /opt, where the run can write it.
const int kMemcheckErrorStatus = 97;

struct MemcheckCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::function<void(ToolSandbox&)> setUp;  // Before the run, on the machine's side.
  std::function<void()> prepare;            // Inside the sandbox.
  int status;                               // The tool's exit status.
  const char* output;                       // A line its standard output holds.
};

void PrintTo(const MemcheckCase& c, std::ostream* os) { *os << c.name; }

class EnableFipsMemcheckTest : public ::testing::TestWithParam<MemcheckCase> {};

TEST_P(EnableFipsMemcheckTest, NoMemoryErrorAndNothingDefinitelyLost) {
  const MemcheckCase& c = GetParam();
  if (!ToolSandbox::NamespacesUnavailable().empty())
    SANDBOX_SKIP("the machine does not allow private namespaces: " +
                 ToolSandbox::NamespacesUnavailable());
  ToolSandbox box;
  ASSERT_EQ(box.error(), "");
  if (c.setUp) c.setUp(box);

  RunOptions options;
  options.program = ENABLEFIPS_PATH;
  options.args = c.args;
  options.input = c.input;
  options.prepare = c.prepare;
  options.wrapper = {VALGRIND_PATH,
                     "--error-exitcode=" + std::to_string(kMemcheckErrorStatus),
                     "--leak-check=full",
                     "--show-leak-kinds=definite",
                     "--errors-for-leak-kinds=definite",
                     std::string("--log-file=/opt/") + kMemcheckLog};
  const RunResult r = box.Run(options);
  const std::string log = ReadFile(box.OptPath(kMemcheckLog));

  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
  EXPECT_EQ(r.exitStatus, c.status) << log;
  EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
  EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EnableFipsMemcheckTest,
    ::testing::Values(
        MemcheckCase{"OrdinaryRun",
                     {},
                     "",
                     nullptr,
                     nullptr,
                     0,
                     "FIPS Mode has Successfully been Enabled\n"},
        MemcheckCase{"RunWithWarnings",
                     {"bogus=1", "fm=maybe", "fm", "upal=a,b;c", "upal=d", "rtp=tls"},
                     "",
                     nullptr,
                     nullptr,
                     0,
                     "FIPS Mode has Successfully been Enabled\n"},
        MemcheckCase{"GenerationFailure",
                     {},
                     "",
                     [](ToolSandbox& box) { WriteFile(box.OptPath("qelvo"), "not a directory\n"); },
                     nullptr,
                     255,
                     "An Error Occurred While Generating the Local Policy File\n"},
        MemcheckCase{"DeclinedOverwrite",
                     {},
                     "n\n",
                     [](ToolSandbox& box) { WriteFile(box.OptPath(kPolicyFile), "<old/>\n"); },
                     nullptr,
                     0,
                     "overwrite them?[y/N] "},
        MemcheckCase{"RestartFails",
                     {},
                     "",
                     [](ToolSandbox& box) {
                       WriteFile(box.OptPath("qelvo/quorvalink/bin/halvorend"), "daemon\n");
                     },
                     [] {
                       // An init script that cannot be executed.
                       fs::create_directories("/etc/init.d");
                       WriteFile("/etc/init.d/halvorend", "#!/bin/sh\n");
                       fs::permissions("/etc/init.d/halvorend", fs::perms(0644));
                     },
                     255,
                     "Agent Restart Failed\n"},
        MemcheckCase{"JsonOutcomeOfAFailedRestart",
                     {"--format=json", "--yes"},
                     "",
                     [](ToolSandbox& box) {
                       WriteFile(box.OptPath(kPolicyFile), "<old/>\n");
                       WriteFile(box.OptPath("qelvo/quorvalink/bin/halvorend"), "daemon\n");
                     },
                     [] {
                       fs::create_directories("/etc/init.d");
                       WriteFile("/etc/init.d/halvorend", "#!/bin/sh\n");
                       fs::permissions("/etc/init.d/halvorend", fs::perms(0644));
                     },
                     255,
                     "\"restart\":\"handed-over\""}),
    [](const ::testing::TestParamInfo<MemcheckCase>& info) { return info.param.name; });

}  // namespace
