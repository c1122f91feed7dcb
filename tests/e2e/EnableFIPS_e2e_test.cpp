// End-to-end tests: the real EnableFIPS binary runs against its fixed paths
// inside a throwaway sandbox (private /opt, /etc overlay, /dev/log read by the
// test), and each case checks what the user sees, the exit status, the policy
// file and the syslog records, by priority and text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::SyslogRecord;
using sandbox::ToolSandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::WriteFile;

using namespace e2e;  // NOLINT: the shared constants, helpers and fixture.

TEST_F(EnableFipsTest, OrdinaryRunWritesFipsModeAloneAndEnablesIt) {
  RunResult r = Run({});

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kEnabled);
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.notice main: user has enabled FIPS mode"));
  const std::string policy = Policy();
  EXPECT_EQ(policy.size(), 319u);
  std::vector<std::string> lines = Lines(policy);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(lines[1].rfind("<QuorvalinkLocalPolicy ", 0), 0u) << lines[1];
  EXPECT_THAT(lines[1], HasSubstr(" qlversion=\"4.3.00748\">"));
  EXPECT_EQ(lines[2], "<FipsMode>true</FipsMode>");
  EXPECT_EQ(lines[3], "</QuorvalinkLocalPolicy>");
}

TEST_F(EnableFipsTest, FmFalseDisablesFipsAndStillRestartsTheAgent) {
  InstallDaemon();
  RunResult r = Run({"fm=false", "upal=a,b"}, std::string(), [] { InstallScript("/etc/init.d"); });

  EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  EXPECT_EQ(r.out, std::string(kDisabled) + kRestarting + kScriptOutput);
  EXPECT_THAT(
      Summary(r.records),
      ElementsAre("daemon.warning GenerateLocalPolicy: ignoring duplicate policy arg FipsMode. "
                  "The first value will be used",
                  "daemon.notice main: user has disabled FIPS mode"));
  const std::string policy = Policy();
  EXPECT_THAT(policy, HasSubstr("\n<FipsMode>false</FipsMode>\n"));
  EXPECT_THAT(policy, HasSubstr("\n<ServerName>a</ServerName>\n<ServerName>b</ServerName>"));
}

TEST_F(EnableFipsTest, RejectedArgumentsAreWarnedAboutAndSkipped) {
  RunResult r = Run({"bogus=1", "fm", "bd=maybe"});

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kEnabled);
  EXPECT_THAT(
      Summary(r.records),
      ElementsAre("daemon.warning GenerateLocalPolicy: ignoring undefined abbreviation bogus",
                  "daemon.warning GenerateLocalPolicy: ignoring invalid argument fm. Arguments "
                  "in the form policy_abbreviation=value expected",
                  "daemon.warning GenerateLocalPolicy: maybe is not an allowed value for policy "
                  "BypassDownloader",
                  "daemon.notice main: user has enabled FIPS mode"));
  EXPECT_EQ(Policy().size(), 319u);
}

TEST_F(EnableFipsTest, NonRootUserTouchesNothing) {
  if (!ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP(
        std::string("not root on the machine, so the run cannot switch to an unmapped user"));
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  InstallDaemon();

  // An answer is offered, but the tool must not even ask.
  RunResult r = Run(
      {}, std::string("y\n"), [] { InstallScript("/etc/init.d"); }, 65534);

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, kNoPrivileges);
  // Also on standard error, which a user whose standard output goes
  // elsewhere still sees.
  EXPECT_EQ(r.err, kNoPrivilegesError);
  EXPECT_THAT(Summary(r.records),
              ElementsAre("daemon.notice main: user does not have necessary privileges"));
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_FALSE(fs::exists(box_.OptPath(kScriptArgs)));
}

// A policy path that would swallow what is written (here a link to
// /dev/null) is refused before anything is written, rather than confirmed as
// a policy.
TEST_F(EnableFipsTest, PolicyPathLinkedToADeviceIsRefused) {
  fs::create_directories(box_.OptPath("qelvo/quorvalink"));
  fs::create_symlink("/dev/null", box_.OptPath(kPolicyFile));
  InstallDaemon();

  RunResult r = Run({}, std::string(), [] { InstallScript("/etc/init.d"); });

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, kGenerationError);
  EXPECT_THAT(
      Summary(r.records),
      ElementsAre("daemon.err writeDocument: Invoked Function: ZRTSaxWriter::writeDocument Return "
                  "Code: -33554423 (0xFE000009) Description: GLOBAL_ERROR_UNEXPECTED "
                  "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml is a symbolic link to a "
                  "character device, not to a regular file",
                  "daemon.err writeLocalPolicy: Invoked Function: ZRTSaxWriter::writeDocument "
                  "Return Code: -33554423 (0xFE000009) Description: GLOBAL_ERROR_UNEXPECTED ",
                  "daemon.err main: failed to generate local policy file"));
  EXPECT_TRUE(fs::is_symlink(box_.OptPath(kPolicyFile)));
  EXPECT_FALSE(fs::exists(box_.OptPath(kScriptArgs)));
}

// The overwrite question: only a first character of y or Y goes on.
struct AnswerCase {
  const char* name;
  std::optional<std::string> input;  // nullopt: standard input closed.
  int status;
  bool overwrites;
  std::vector<std::string> records;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class OverwriteQuestionTest : public EnableFipsTest,
                              public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(OverwriteQuestionTest, OnlyYesReplacesTheExistingPolicy) {
  const AnswerCase& c = GetParam();
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);

  RunResult r = Run({}, c.input);

  EXPECT_EQ(r.exitStatus, c.status);
  EXPECT_EQ(Summary(r.records), c.records);
  if (c.overwrites) {
    EXPECT_EQ(r.out, std::string(kQuestion) + kEnabled);
    // Rewritten from the arguments alone: BypassDownloader is not carried over.
    EXPECT_EQ(Policy().size(), 319u);
    EXPECT_THAT(Policy(), Not(HasSubstr("BypassDownloader")));
  } else {
    EXPECT_EQ(r.out, kQuestion);
    EXPECT_EQ(Policy(), kOldPolicy);
  }
}

const std::vector<std::string> kEnabledRecord = {"daemon.notice main: user has enabled FIPS mode"};
const std::vector<std::string> kEofRecord = {"daemon.err main: EOF received"};

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteQuestionTest,
    ::testing::Values(AnswerCase{"Yes", std::string("yes\n"), 0, true, kEnabledRecord},
                      AnswerCase{"UpperY", std::string("Y"), 0, true, kEnabledRecord},
                      AnswerCase{"LowerN", std::string("n\n"), 0, false, {}},
                      AnswerCase{"UpperN", std::string("N\n"), 0, false, {}},
                      AnswerCase{"SpaceThenY", std::string(" y\n"), 0, false, {}},
                      AnswerCase{"EmptyLine", std::string("\n"), 0, false, {}},
                      AnswerCase{"EndOfInput", std::string(), 255, false, kEofRecord},
                      AnswerCase{"InputClosed", std::nullopt, 255, false, kEofRecord}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// Generation failures: the error text, status 255, main's report last, and
// the cause reported where it was found.
struct GenerationFailureCase {
  const char* name;
  std::function<void(ToolSandbox&)> setUp;  // Before the run, on the machine's side.
  std::function<void()> prepare;            // Inside the sandbox.
  const char* causeFunction;
  const char* causeText;
};

void PrintTo(const GenerationFailureCase& c, std::ostream* os) { *os << c.name; }

class GenerationFailureTest : public EnableFipsTest,
                              public ::testing::WithParamInterface<GenerationFailureCase> {};

TEST_P(GenerationFailureTest, ReportsTheFailureAndExits255) {
  const GenerationFailureCase& c = GetParam();
  if (c.setUp) c.setUp(box_);

  RunResult r = Run({}, std::string(), c.prepare);

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, kGenerationError);
  std::vector<std::string> summary = Summary(r.records);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary.back(), "daemon.err main: failed to generate local policy file");
  bool causeFound = false;
  for (const SyslogRecord& record : r.records)
    causeFound |= record.level() == LOG_ERR && record.function() == c.causeFunction &&
                  record.message().find(c.causeText) != std::string::npos;
  EXPECT_TRUE(causeFound) << ::testing::PrintToString(summary);
  EXPECT_THAT(r.err, HasSubstr(c.causeText));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, GenerationFailureTest,
    ::testing::Values(
        // A regular file where the install directory's parent belongs.
        GenerationFailureCase{
            "InstallDirectoryCannotBeCreated",
            [](ToolSandbox& box) { WriteFile(box.OptPath("qelvo"), "not a directory\n"); }, nullptr,
            "writeDocument", "Error creating needed directory"},
        GenerationFailureCase{
            "PolicyPathIsADirectory",
            [](ToolSandbox& box) { fs::create_directories(box.OptPath(kPolicyFile)); }, nullptr,
            "writeDocument", "is a directory, not a regular file"},
        // A full file system: the write must not pass for success.
        GenerationFailureCase{
            "InstallDirectoryIsFull",
            [](ToolSandbox& box) { fs::create_directories(box.OptPath("qelvo/quorvalink")); },
            [] {
              std::string why;
              // Without the small file system the run writes its policy and
              // the case fails on the missing cause; the reason shows here.
              if (!sandbox::MountTmpfs("/opt/qelvo/quorvalink", "size=4k", &why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return;
              }
              std::ofstream("/opt/qelvo/quorvalink/filler") << std::string(64 * 1024, 'x');
            },
            "writeDocument", "No space left on device"}),
    [](const ::testing::TestParamInfo<GenerationFailureCase>& info) { return info.param.name; });

// The agent restart after an ordinary run: whether the daemon is installed,
// where the init script is found, and what happens when it runs.
enum class Restart { kNone, kRuns, kNotFound, kExecFails };

struct RestartCase {
  const char* name;
  bool daemon;
  std::function<void()> prepare;
  Restart outcome;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class AgentRestartTest : public EnableFipsTest,
                         public ::testing::WithParamInterface<RestartCase> {};

TEST_P(AgentRestartTest, RestartsThroughTheFirstInitDirectory) {
  const RestartCase& c = GetParam();
  if (c.daemon) InstallDaemon();

  RunResult r = Run({}, std::string(), c.prepare);

  std::vector<std::string> records = kEnabledRecord;
  switch (c.outcome) {
    case Restart::kNone:
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out, kEnabled);
      break;
    case Restart::kRuns:
      // The script's status is the tool's; lines printed before the exec
      // reach the pipe ahead of the script's own.
      EXPECT_EQ(r.exitStatus, kScriptExitStatus);
      EXPECT_EQ(r.out, std::string(kEnabled) + kRestarting + kScriptOutput);
      EXPECT_EQ(ReadFile(box_.OptPath(kScriptArgs)), "halvorend\nrestart\n");
      break;
    case Restart::kNotFound:
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out, std::string(kEnabled) + kRestarting + kNoInitScript);
      records.push_back("daemon.err restartAgent: halvoren was not found");
      break;
    case Restart::kExecFails:
      // The policy is in place but the agent still runs with the old one:
      // a failure, and standard error says which half was done.
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.out, std::string(kEnabled) + kRestarting + kRestartFailed);
      EXPECT_EQ(r.err,
                "EnableFIPS: error: execv returned -1\n"
                "EnableFIPS: error: the policy was written, but the VPN agent was not restarted: "
                "Permission denied\n");
      records.push_back("daemon.err restartAgent: execv returned -1");
      break;
  }
  if (c.outcome != Restart::kRuns) {
    EXPECT_FALSE(fs::exists(box_.OptPath(kScriptArgs)));
  }
  EXPECT_EQ(Summary(r.records), records);
  EXPECT_EQ(Policy().size(), 319u);
}

INSTANTIATE_TEST_SUITE_P(
    InitScripts, AgentRestartTest,
    ::testing::Values(
        RestartCase{"DaemonMissing", false, [] { InstallScript("/etc/init.d"); }, Restart::kNone},
        RestartCase{"DaemonPathIsADirectory", false,
                    [] {
                      fs::create_directories("/opt/qelvo/quorvalink/bin/halvorend");
                      InstallScript("/etc/init.d");
                    },
                    Restart::kNone},
        RestartCase{"ScriptInEtcInitD", true, [] { InstallScript("/etc/init.d"); }, Restart::kRuns},
        RestartCase{"ScriptInEtcRcDInitD", true,
                    [] {
                      RemoveInitDirs();
                      InstallScript("/etc/rc.d/init.d");
                    },
                    Restart::kRuns},
        RestartCase{"ScriptInEtcRcD", true,
                    [] {
                      RemoveInitDirs();
                      InstallScript("/etc/rc.d");
                    },
                    Restart::kRuns},
        RestartCase{"EtcInitDIsASymlinkToTheScriptsDirectory", true,
                    [] {
                      RemoveInitDirs();
                      InstallScript("/etc/rc.d/init.d");
                      fs::create_directory_symlink("rc.d/init.d", "/etc/init.d");
                    },
                    Restart::kRuns},
        RestartCase{"EtcInitDIsAFileSoTheNextDirectoryCounts", true,
                    [] {
                      RemoveInitDirs();
                      std::ofstream("/etc/init.d") << "not a directory\n";
                      InstallScript("/etc/rc.d/init.d");
                    },
                    Restart::kRuns},
        RestartCase{"ScriptMissingFromTheFirstExistingDirectory", true,
                    [] { InstallScript("/etc/rc.d/init.d"); }, Restart::kNotFound},
        RestartCase{"ScriptIsADirectory", true,
                    [] { fs::create_directories("/etc/init.d/halvorend"); }, Restart::kNotFound},
        RestartCase{"NoInitDirectory", true, RemoveInitDirs, Restart::kNotFound},
        RestartCase{"ScriptNotExecutable", true,
                    [] { InstallScript("/etc/init.d", fs::perms(0644)); }, Restart::kExecFails}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
