// End-to-end tests of the Ansible collection under deploy/ansible:
// ansible-playbook runs against localhost over the local connection inside
// the sandbox, so the module drives the freshly built EnableFIPS against the
// sandbox's /opt and /etc, with a compiled stand-in for the agent's init
// script. Ansible's own files (home, temporary directories) live on a tmpfs
// /dev/shm that vanishes with each run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"
#include "tests/sandbox/PrivateMounts.h"
#include "tests/sandbox/ToolSandbox.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::SyslogRecord;
using sandbox::ToolSandbox;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kPython[] = "/usr/bin/python3";
const char kAnsiblePlaybook[] = "/usr/bin/ansible-playbook";
const char kAnsibleDoc[] = "/usr/bin/ansible-doc";
const char kAnsibleLint[] = "/usr/bin/ansible-lint";
const std::string kAnsibleDir = ANSIBLE_DIR;
const std::string kCollection = kAnsibleDir + "/collections/ansible_collections/vpnclient/enablefips";
const std::string kInventory = kCollection + "/roles/enablefips/tests/inventory";
const std::string kRolePlaybook = kCollection + "/roles/enablefips/tests/test.yml";
const std::string kRolloutPlaybook = kAnsibleDir + "/examples/rollout.yml";
const std::string kAuditPlaybook = kAnsibleDir + "/examples/audit.yml";

using e2e::kDaemon;
using e2e::kOldPolicy;
using e2e::kPolicyFile;
using e2e::kScriptArgs;
using e2e::kScriptStatus;

// The role's variables as one JSON object for -e: the freshly built tool,
// then more (JSON members, each starting with ",").
std::string ToolVars(const std::string& more = std::string()) {
  return std::string("{\"enablefips_executable\": \"") + ENABLEFIPS_PATH + "\"" + more + "}";
}

// ToolVars with policies and servers, which are JSON texts themselves.
std::string RoleVars(const std::string& policies, const std::string& servers,
                     const std::string& more = std::string()) {
  return ToolVars(", \"enablefips_policies\": " + policies +
                  ", \"enablefips_servers\": " + servers + more);
}

// The counts of the PLAY RECAP line for localhost ("ok", "changed", ...).
std::map<std::string, int> Recap(const std::string& out) {
  std::map<std::string, int> counts;
  static const std::regex kLine(R"(\nlocalhost\s*:((\s+\w+=\d+)+))");
  std::smatch line;
  if (!std::regex_search(out, line, kLine)) return counts;
  static const std::regex kCount(R"((\w+)=(\d+))");
  const std::string fields = line[1];
  for (std::sregex_iterator it(fields.begin(), fields.end(), kCount), end; it != end; ++it)
    counts[(*it)[1]] = std::stoi((*it)[2]);
  return counts;
}

// The texts of the records that EnableFIPS itself sent (Ansible logs its
// module calls to the system log too).
std::vector<std::string> ToolRecords(const std::vector<SyslogRecord>& records) {
  std::vector<std::string> texts;
  for (const SyslogRecord& r : records)
    if (r.ident == "voraredozira") texts.push_back(r.message());
  return texts;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) info.st_ino = 0;
  return info;
}

// Runs inside the sandbox before Ansible starts: gives Ansible a /dev/shm
// (its workers need one) holding its home and temporary directories, and
// puts the agent's init script stand-in in place.
void PrepareAnsible() {
  fs::create_directories("/dev/shm");
  std::string why;
  if (!sandbox::MountTmpfs("/dev/shm", "mode=1777", &why)) throw std::runtime_error(why);
  for (const char* dir : {"/dev/shm/home", "/dev/shm/local-tmp", "/dev/shm/remote-tmp"})
    fs::create_directories(dir);
  // Ansible's and Python's settings of the caller's environment stay out.
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (name.rfind("ANSIBLE_", 0) == 0 || name.rfind("PYTHON", 0) == 0) inherited.push_back(name);
  }
  for (const std::string& name : inherited) unsetenv(name.c_str());
  setenv("HOME", "/dev/shm/home", 1);
  setenv("ANSIBLE_LOCAL_TEMP", "/dev/shm/local-tmp", 1);
  setenv("ANSIBLE_REMOTE_TEMP", "/dev/shm/remote-tmp", 1);
  setenv("ANSIBLE_CONFIG", (kAnsibleDir + "/ansible.cfg").c_str(), 1);
  setenv("ANSIBLE_NOCOLOR", "1", 1);
  setenv("ANSIBLE_FORCE_COLOR", "0", 1);
  setenv("ANSIBLE_STDOUT_CALLBACK", "default", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);

  fs::create_directories("/etc/init.d");
  fs::copy_file(FAKE_INITSCRIPT_PATH, "/etc/init.d/halvorend",
                fs::copy_options::overwrite_existing);
  fs::permissions("/etc/init.d/halvorend", fs::perms(0755));
}

class AnsibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kAnsiblePlaybook, X_OK) != 0)
      SANDBOX_SKIP(std::string(kAnsiblePlaybook) +
                   " is not installed (apt-get install ansible-core)");
    if (!ToolSandbox::NamespacesUnavailable().empty())
      SANDBOX_SKIP("the machine does not allow private namespaces: " +
                   ToolSandbox::NamespacesUnavailable());
    ASSERT_EQ(box_.error(), "");
    ASSERT_TRUE(WriteFile(box_.OptPath(kDaemon), "daemon\n"));
  }

  // Runs an Ansible program (a Python script, so through the interpreter)
  // with args in the sandbox.
  RunResult RunAnsible(const char* program, const std::vector<std::string>& args) {
    fs::remove(box_.OptPath(kScriptArgs));
    RunOptions options;
    options.program = kPython;
    options.args = {program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = std::nullopt;
    options.prepare = PrepareAnsible;
    // ansible-lint takes half a minute on a busy two-core machine.
    options.timeLimit = std::chrono::minutes(5);
    RunResult result = box_.Run(options);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.exited) << "signal " << result.termSignal;
    return result;
  }

  RunResult Playbook(const std::string& playbook, const std::string& vars,
                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {
        "-i", kInventory, playbook, "-e", vars, "-e", "ansible_become=false"};
    args.insert(args.end(), more.begin(), more.end());
    return RunAnsible(kAnsiblePlaybook, args);
  }

  std::string Policy() const { return ReadFile(box_.OptPath(kPolicyFile)); }
  bool AgentRestarted() const { return fs::exists(box_.OptPath(kScriptArgs)); }

  ToolSandbox box_;
};

// What a plain run of the tool writes for these arguments, in a sandbox of
// its own: the document that the module must put in place.
std::string PlainRunDocument(const std::vector<std::string>& args) {
  ToolSandbox plain;
  RunOptions options;
  options.program = ENABLEFIPS_PATH;
  options.args = args;
  RunResult result = plain.Run(options);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  return ReadFile(plain.OptPath(kPolicyFile));
}

// The rollout example, with the install step left out.
TEST_F(AnsibleTest, ConvergesOnceThenReportsOkWithoutRunningTheTool) {
  const std::string vars =
      RoleVars(R"({"rtp": "TLS", "bd": true})", R"(["vpn1.example.com", "vpn2.example.com"])",
               ", \"enablefips_install\": false");
  const std::string expected =
      PlainRunDocument({"rtp=TLS", "bd=true", "upal=vpn1.example.com,vpn2.example.com"});
  ASSERT_THAT(expected, HasSubstr("<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"));

  RunResult first = Playbook(kRolloutPlaybook, vars, {"--diff", "-v"});
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_EQ(Recap(first.out)["changed"], 1) << first.out;
  EXPECT_EQ(Policy(), expected);
  EXPECT_TRUE(AgentRestarted());
  EXPECT_THAT(ToolRecords(first.records), ::testing::Contains("user has enabled FIPS mode"));
  // The diff of the new file, and the state read back with --status.
  EXPECT_THAT(first.out, HasSubstr("+++ after: /opt/" + std::string(kPolicyFile)));
  EXPECT_THAT(first.out, HasSubstr("+<FipsMode>true</FipsMode>"));
  EXPECT_THAT(first.out, HasSubstr("\"fips_mode\": \"enabled\""));
  const struct stat written = StatOf(box_.OptPath(kPolicyFile));

  RunResult second = Playbook(kRolloutPlaybook, vars, {"--diff"});
  EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
  std::map<std::string, int> recap = Recap(second.out);
  EXPECT_EQ(recap["changed"], 0) << second.out;
  EXPECT_EQ(recap["ok"], 1) << second.out;
  EXPECT_EQ(Policy(), expected);
  const struct stat after = StatOf(box_.OptPath(kPolicyFile));
  EXPECT_EQ(after.st_ino, written.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, written.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
  EXPECT_FALSE(AgentRestarted());
  EXPECT_THAT(ToolRecords(second.records), Not(::testing::Contains("user has enabled FIPS mode")));
}

// The audit example in check mode, with the wanted state of the examples'
// group variables, on a machine whose policy differs: it reports the change,
// shows it with --diff, lists the machine, and leaves the file and the agent
// alone.
TEST_F(AnsibleTest, AuditInCheckModeReportsTheDifferenceAndChangesNothing) {
  ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), kOldPolicy));
  const struct stat before = StatOf(box_.OptPath(kPolicyFile));

  RunResult r = Playbook(kAuditPlaybook, ToolVars(), {"--diff"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out)["changed"], 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("--- before: /opt/" + std::string(kPolicyFile)));
  EXPECT_THAT(r.out, HasSubstr("-<BypassDownloader>true</BypassDownloader>"));
  EXPECT_THAT(r.out, HasSubstr("+<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"));
  EXPECT_THAT(r.out, HasSubstr("+<ServerName>vpn1.example.com</ServerName>"));
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("differing": \[\s*"localhost"\s*\])")))
      << r.out;
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_EQ(StatOf(box_.OptPath(kPolicyFile)).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(AgentRestarted());
  EXPECT_THAT(ToolRecords(r.records), Not(::testing::Contains("user has enabled FIPS mode")));
}

// An argument that the tool would skip fails the task with the tool's own
// message (the module's preview already stops it), as does a value that
// the module cannot pass on as one argument.
TEST_F(AnsibleTest, ArgumentThatWouldBeSkippedFailsTheTask) {
  struct Case {
    std::string policies, servers, message;
  } cases[] = {
      {R"({"bogus": 1})", "[]",
       "EnableFIPS failed with status 255: EnableFIPS: warning: ignoring undefined abbreviation "
       "bogus"},
      {R"({"rtp": "tlss"})", "[]",
       "EnableFIPS failed with status 255: EnableFIPS: warning: tlss is not an allowed value for "
       "policy RestrictTunnelProtocols"},
      {"{}", R"(["vpn1,vpn2"])", "'vpn1,vpn2' is not a server name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policies + " " + c.servers);
    RunResult r = Playbook(kRolePlaybook, RoleVars(c.policies, c.servers));
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(Recap(r.out)["failed"], 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("fatal: [localhost]"));
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(box_.OptPath(kPolicyFile)));
    EXPECT_FALSE(AgentRestarted());
  }
}

// The init script's failure is the tool's status once the restart replaced
// it: the policy is in place, but the task fails and says so.
TEST_F(AnsibleTest, FailedAgentRestartFailsTheTask) {
  ASSERT_TRUE(WriteFile(box_.OptPath(kScriptStatus), "7\n"));

  RunResult r = Playbook(kRolePlaybook, RoleVars("{}", "[]"));

  EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
  EXPECT_EQ(Recap(r.out)["failed"], 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("EnableFIPS failed with status 7 after writing the policy"));
  EXPECT_THAT(r.out, HasSubstr("fake init script ran"));
  EXPECT_TRUE(AgentRestarted());
  EXPECT_EQ(Policy(), PlainRunDocument({}));
}

// Without the agent the tool writes the policy and says that nothing was
// restarted; the module passes that on as a warning.
TEST_F(AnsibleTest, MissingAgentIsAWarning) {
  ASSERT_TRUE(fs::remove(box_.OptPath(kDaemon)));

  RunResult r = Playbook(kRolePlaybook, RoleVars("{}", "[]"));

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out)["changed"], 1) << r.out;
  EXPECT_THAT(r.out + r.err,
              HasSubstr("[WARNING]: EnableFIPS: the VPN agent is not installed; nothing was "
                        "restarted"));
  EXPECT_EQ(Policy(), PlainRunDocument({}));
}

TEST_F(AnsibleTest, FipsOffWithoutRestartLeavesTheAgentAlone) {
  ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), kOldPolicy));

  RunResult r = Playbook(
      kRolePlaybook,
      RoleVars("{}", "[]", ", \"enablefips_fips\": false, \"enablefips_restart\": false"), {"-v"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out)["changed"], 1) << r.out;
  EXPECT_EQ(Policy(), PlainRunDocument({"fm=false"}));
  EXPECT_THAT(r.out, HasSubstr("\"fips_mode\": \"disabled\""));
  EXPECT_FALSE(AgentRestarted());
  EXPECT_THAT(ToolRecords(r.records), ::testing::Contains("user has disabled FIPS mode"));
}

TEST_F(AnsibleTest, ModuleDocumentationRenders) {
  RunResult r = RunAnsible(kAnsibleDoc, {"vpnclient.enablefips.enablefips"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("> VPNCLIENT.ENABLEFIPS.ENABLEFIPS"));
  for (const char* option : {"fips", "policies", "servers", "restart", "executable"})
    EXPECT_THAT(r.out, HasSubstr(std::string("- ") + option)) << option;
}

TEST_F(AnsibleTest, RoleAndExamplesPassAnsibleLint) {
  if (access(kAnsibleLint, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsibleLint) + " is not installed (apt-get install ansible-lint)");

  RunResult r =
      RunAnsible(kAnsibleLint, {"--offline", "--nocolor", "-p", kCollection,
                                kAnsibleDir + "/examples"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  // Files that ansible-lint takes to be outside the project are not linted
  // at all, which also passes: the count shows that they were.
  std::smatch files;
  ASSERT_TRUE(std::regex_search(r.err, files, std::regex(R"(Passed with .* on (\d+) files)")))
      << r.out << r.err;
  EXPECT_GE(std::stoi(files[1]), 10) << r.err;
}

}  // namespace
