// End-to-end tests of --format=json on the runs that may change the machine
// (a write, --restore, --restart-agent): the real binary in the sandbox, run
// once without the option and once with it from the same state. With it,
// standard output is one JSON object, valid under the shipped schema
// (doc/outcome.schema.json), followed only by what the init script printed;
// the lines the run printed on standard output go to standard error, byte
// for byte; status, records, the policy file and the restart do not change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/Command.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sandbox::RunResult;
using testsupport::RunCommand;
using testsupport::WriteFile;

const char kPolicyPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";

class OutcomeTest : public EnableFipsTest {
 public:
  using EnableFipsTest::box_;
  using EnableFipsTest::InstallDaemon;
  using EnableFipsTest::Run;

  // Writes a policy from args with neither question nor restart.
  void Write(const std::vector<std::string>& args) {
    std::vector<std::string> options = {"--yes", "--no-restart"};
    options.insert(options.end(), args.begin(), args.end());
    ASSERT_EQ(Run(options).exitStatus, 0);
  }

  // The file's SHA-256 in hex; "null" when there is none.
  std::string Digest(const std::string& path) const {
    if (!fs::exists(path)) return "null";
    return "\"" + RunCommand("sha256sum < '" + path + "'").substr(0, 64) + "\"";
  }
};

// One run from a state that setUp makes, told by the object.
struct Case {
  const char* name;
  std::vector<std::string> args;  // Without --format=json.
  std::optional<std::string> input;
  std::function<void(OutcomeTest&)> setUp;  // Outside the sandbox, on a machine without policy.
  std::function<void()> prepare;            // Inside the sandbox, as RunOptions::prepare.
  uid_t uid;
  int status;
  // [.operation, .result, .reason, .written, .fips_mode, .restart, .init_script]
  const char* values;
  bool digestBefore;  // sha256_before is the file's digest before the run, not null.
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void PolicyAndAgent(OutcomeTest& t) {
  WriteFile(t.box_.OptPath(kPolicyFile), kOldPolicy);
  t.InstallDaemon();
}
void Script() { InstallScript("/etc/init.d"); }

// The install directory, with the old policy in it, made read-only.
void ReadOnlyInstallDirectory() {
  const char* const dir = "/opt/qelvo/quorvalink";
  if (mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    throw std::runtime_error("cannot make the install directory read-only");
}

const char kScriptPath[] = "\"/etc/init.d/halvorend\"";

const Case kCases[] = {
    {"HandedOver",
     {"rtp=tls"},
     std::string("y\n"),
     PolicyAndAgent,
     Script,
     0,
     kScriptExitStatus,
     R"(["write","success",null,true,"enabled","handed-over","/etc/init.d/halvorend"])",
     true},
    {"NoRestart",
     {"--no-restart", "fm=false"},
     std::string(),
     [](OutcomeTest& t) { t.InstallDaemon(); },
     Script,
     0,
     0,
     R"(["write","success",null,true,"disabled","not-requested",null])",
     false},
    {"AgentNotInstalled",
     {"--yes"},
     std::nullopt,
     [](OutcomeTest& t) { WriteFile(t.box_.OptPath(kPolicyFile), kOldPolicy); },
     Script,
     0,
     0,
     R"(["write","success",null,true,"enabled","agent-not-installed",null])",
     true},
    {"NoInitScript",
     {"--yes"},
     std::nullopt,
     PolicyAndAgent,
     RemoveInitDirs,
     0,
     0,
     R"(["write","success",null,true,"enabled","no-init-script",null])",
     true},
    {"InitScriptNotExecutable",
     {"--yes"},
     std::nullopt,
     PolicyAndAgent,
     [] { InstallScript("/etc/init.d", fs::perms(0644)); },
     0,
     255,
     R"(["write","success",null,true,"enabled","handed-over","/etc/init.d/halvorend"])",
     true},
    {"NotRoot",
     {"--yes"},
     std::nullopt,
     PolicyAndAgent,
     Script,
     65534,
     255,
     R"(["write","failed","not-root",false,null,null,null])",
     false},
    {"LockHeld",
     {"--yes"},
     std::nullopt,
     PolicyAndAgent,
     [] {
       Script();
       HoldTheLock();
     },
     0,
     255,
     R"(["write","failed","policy-locked",false,null,null,null])",
     true},
    {"ArgumentRefused",
     {"--strict", "bogus=1"},
     std::string("y\n"),
     PolicyAndAgent,
     Script,
     0,
     255,
     R"(["write","failed","argument-refused",false,null,null,null])",
     true},
    {"Declined",
     {"bd=true"},
     std::string("n\n"),
     PolicyAndAgent,
     Script,
     0,
     0,
     R"(["write","failed","declined",false,null,null,null])",
     true},
    {"NoAnswer",
     {"bd=true"},
     std::string(),
     PolicyAndAgent,
     Script,
     0,
     255,
     R"(["write","failed","no-answer",false,null,null,null])",
     true},
    {"WriteFailed",
     {"--yes"},
     std::nullopt,
     PolicyAndAgent,
     [] {
       Script();
       ReadOnlyInstallDirectory();
     },
     0,
     255,
     R"(["write","failed","write-failed",false,null,null,null])",
     true},
    {"Restore",
     {"--restore"},
     std::string("y\n"),
     [](OutcomeTest& t) {
       t.Write({"rtp=tls"});
       t.Write({"fm=false"});
       t.InstallDaemon();
     },
     Script,
     0,
     kScriptExitStatus,
     R"(["restore","success",null,true,"enabled","handed-over","/etc/init.d/halvorend"])",
     true},
    {"RestoreWithoutPreviousPolicy",
     {"--restore", "--no-restart"},
     std::string("y\n"),
     PolicyAndAgent,
     Script,
     0,
     255,
     R"(["restore","failed","no-previous-policy",false,null,null,null])",
     true},
    {"RestartAgent",
     {"--restart-agent"},
     std::nullopt,
     PolicyAndAgent,
     Script,
     0,
     kScriptExitStatus,
     R"(["restart-agent","success",null,false,null,"handed-over","/etc/init.d/halvorend"])",
     true},
    {"RestartAgentNotInstalled",
     {"--restart-agent"},
     std::nullopt,
     [](OutcomeTest&) {},
     Script,
     0,
     0,
     R"(["restart-agent","success",null,false,null,"agent-not-installed",null])",
     false},
};

// text without lines, each a whole line of it, taken out in their order;
// "missing: LINE" when one is not there.
std::string Without(std::string text, const std::string& lines) {
  size_t from = 0;
  for (const std::string& line : Lines(lines)) {
    const size_t at = text.find(line + "\n", from);
    if (at == std::string::npos) return "missing: " + line;
    text.erase(at, line.size() + 1);
    from = at;
  }
  return text;
}

// Process ids differ from run to run.
std::string WithoutPids(const std::string& text) {
  return std::regex_replace(text, std::regex("pid [0-9]+"), "pid N");
}

class OutcomeCaseTest : public OutcomeTest, public ::testing::WithParamInterface<Case> {
 protected:
  struct Ran {
    RunResult result;
    std::string before, after;  // The policy file's digest before and after, or null.
    std::string policy;
    bool restarted = false;
  };

  // Runs the case on a fresh machine, with --format=json or without.
  Ran RunCase(bool json) {
    const Case& c = GetParam();
    fs::remove_all(box_.OptPath("qelvo"));
    fs::remove_all(box_.VarLibPath("enablefips"));
    for (const char* name : {kScriptArgs, kScriptRuns, kScriptStatus})
      fs::remove(box_.OptPath(name));
    c.setUp(*this);
    Ran ran;
    ran.before = Digest(box_.OptPath(kPolicyFile));
    ran.result = Run(c.args, c.input, c.prepare, c.uid, json);
    ran.after = Digest(box_.OptPath(kPolicyFile));
    ran.policy = Policy();
    ran.restarted = fs::exists(box_.OptPath(kScriptArgs));
    return ran;
  }
};

TEST_P(OutcomeCaseTest, OneJsonLineAndTheRunsLinesOnStandardError) {
  const Case& c = GetParam();
  if (c.uid != 0 && !sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP("not root on the machine, so the run cannot switch to another user");
  const Ran text = RunCase(false);
  const Ran json = RunCase(true);

  // Nothing but the output changes.
  EXPECT_EQ(text.result.exitStatus, c.status);
  EXPECT_EQ(json.result.exitStatus, c.status);
  EXPECT_EQ(WithoutPids(::testing::PrintToString(Summary(json.result.records))),
            WithoutPids(::testing::PrintToString(Summary(text.result.records))));
  EXPECT_EQ(json.policy, text.policy);
  EXPECT_EQ(json.restarted, text.restarted);

  // Standard output: the object, then only what the init script printed.
  const std::string& out = json.result.out;
  const size_t end = out.find('\n');
  ASSERT_NE(end, std::string::npos) << out;
  const std::string object = out.substr(0, end + 1);
  const std::string script = kScriptOutput;
  const bool scriptRan = text.result.out.size() >= script.size() &&
                         text.result.out.compare(text.result.out.size() - script.size(),
                                                 std::string::npos, script) == 0;
  EXPECT_EQ(out.substr(end + 1), scriptRan ? script : "");
  const std::string told =
      text.result.out.substr(0, text.result.out.size() - (scriptRan ? script.size() : 0));
  // Standard error: what the run told the user on standard output, among
  // the tool's own lines.
  EXPECT_EQ(Without(WithoutPids(json.result.err), WithoutPids(text.result.err)), told);

  // The object: valid, and what happened.
  EXPECT_EQ(testsupport::JsonSchemaErrors(OUTCOME_SCHEMA_PATH, object), "") << object;
  testsupport::TempDir dir;
  const std::string file = dir.Write("outcome.json", object);
  EXPECT_EQ(RunCommand("jq -c '[.operation, .result, .reason, .written, .fips_mode, .restart, "
                       ".init_script]' '" +
                       file + "'"),
            std::string(c.values) + "\n");
  const bool written = std::string(c.values).find(",true,") != std::string::npos;  // .written
  EXPECT_EQ(RunCommand("jq -c '[.schema_version, .path, .sha256_before, .sha256]' '" + file + "'"),
            "[1,\"" + std::string(kPolicyPath) + "\"," + (c.digestBefore ? json.before : "null") +
                "," + (written ? json.after : "null") + "]\n");
  if (written) {
    EXPECT_NE(json.after, json.before);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, OutcomeCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A command line that is refused prints no object: the usage error and 255,
// as without the option.
TEST_F(OutcomeTest, UsageErrorsPrintNoObject) {
  const struct {
    std::vector<std::string> args;
    std::string fault;
  } cases[] = {
      {{"--format=json", "--check"}, "--format does not go with --dry-run, --check or --diff"},
      {{"--restore", "--dry-run", "--format=json"},
       "--format does not go with --dry-run, --check or --diff"},
      {{"--restart-agent", "--format=json", "fm=true"},
       "--restart-agent takes no arguments and no option but --format"},
      {{"--format=yaml", "fm=true"},
       "invalid argument 'yaml' for '--format'; valid arguments are 'text' and 'json'"},
  };
  PolicyAndAgent(*this);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = Run(c.args, std::string("y\n"), Script);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "EnableFIPS: " + c.fault + "\nTry 'EnableFIPS --help' for more information.\n");
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(Policy(), kOldPolicy);
  }
}

}  // namespace
}  // namespace e2e
