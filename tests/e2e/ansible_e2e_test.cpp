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
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/AnsibleRun.h"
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
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kAnsiblePlaybook[] = "/usr/bin/ansible-playbook";
const char kAnsible[] = "/usr/bin/ansible";
const char kAnsibleDoc[] = "/usr/bin/ansible-doc";
const char kAnsibleLint[] = "/usr/bin/ansible-lint";
const std::string kAnsibleDir = ANSIBLE_DIR;
const std::string kCollection =
    kAnsibleDir + "/collections/ansible_collections/vpnclient/enablefips";
const std::string kInventory = kCollection + "/roles/enablefips/tests/inventory";
const std::string kRolePlaybook = kCollection + "/roles/enablefips/tests/test.yml";
const std::string kRolloutPlaybook = kAnsibleDir + "/examples/rollout.yml";
const std::string kAuditPlaybook = kAnsibleDir + "/examples/audit.yml";

using e2e::kDaemon;
using e2e::kOldPolicy;
using e2e::kPolicyFile;
using e2e::kScriptArgs;
using e2e::kScriptStatus;

// Where the module records an owed agent restart: the tool's state
// directory (as its status names it), in the sandbox's /var/lib, which
// outlives each run.
const char kRestartMarker[] = "enablefips/restart-owed";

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
    sandbox::AnsibleSetup setup;
    setup.config = kAnsibleDir + "/ansible.cfg";
    setup.initScript = FAKE_INITSCRIPT_PATH;
    setup.scriptMode = scriptMode_;
    RunOptions options = sandbox::AnsibleRunOptions(program, args, setup);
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
  fs::perms scriptMode_ = fs::perms(0755);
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
TEST_F(AnsibleTest, ConvergesOnceThenReportsOkWithoutWriting) {
  const std::string vars =
      RoleVars(R"({"rtp": "TLS", "bd": true})", R"(["vpn1.example.com", "vpn2.example.com"])",
               ", \"enablefips_install\": false");
  const std::string expected =
      PlainRunDocument({"rtp=TLS", "bd=true", "upal=vpn1.example.com,vpn2.example.com"});
  ASSERT_THAT(expected, HasSubstr("<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"));

  RunResult first = Playbook(kRolloutPlaybook, vars, {"--diff", "-v"});
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_EQ(sandbox::PlayRecap(first.out)["changed"], 1) << first.out;
  EXPECT_EQ(Policy(), expected);
  EXPECT_TRUE(AgentRestarted());
  EXPECT_THAT(ToolRecords(first.records), ::testing::Contains("user has enabled FIPS mode"));
  // The diff of the new file, and the state read back with --status.
  EXPECT_THAT(first.out, HasSubstr("+++ /opt/" + std::string(kPolicyFile) + " (new)"));
  EXPECT_THAT(first.out, HasSubstr("+<FipsMode>true</FipsMode>"));
  EXPECT_THAT(first.out, HasSubstr("\"fips_mode\": \"enabled\""));
  const struct stat written = StatOf(box_.OptPath(kPolicyFile));

  RunResult second = Playbook(kRolloutPlaybook, vars, {"--diff"});
  EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
  std::map<std::string, int> recap = sandbox::PlayRecap(second.out);
  EXPECT_EQ(recap["changed"], 0) << second.out;
  // The role's argument check, its check of the variables' names, the module.
  EXPECT_EQ(recap["ok"], 3) << second.out;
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
  EXPECT_EQ(sandbox::PlayRecap(r.out)["changed"], 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("--- /opt/" + std::string(kPolicyFile) + "\n"));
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
    EXPECT_EQ(sandbox::PlayRecap(r.out)["failed"], 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("fatal: [localhost]"));
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(box_.OptPath(kPolicyFile)));
    EXPECT_FALSE(AgentRestarted());
  }
}

// The init script's failure is the tool's status once the restart replaced
// it: the policy is in place, but the task fails and says so, and the
// restart is owed.
TEST_F(AnsibleTest, FailedAgentRestartFailsTheTask) {
  ASSERT_TRUE(WriteFile(box_.OptPath(kScriptStatus), "7\n"));

  RunResult r = Playbook(kRolePlaybook, RoleVars("{}", "[]"));

  EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
  EXPECT_EQ(sandbox::PlayRecap(r.out)["failed"], 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("EnableFIPS failed with status 7 after writing the policy"));
  EXPECT_THAT(r.out, HasSubstr("fake init script ran"));
  EXPECT_TRUE(AgentRestarted());
  EXPECT_EQ(Policy(), PlainRunDocument({}));
  EXPECT_TRUE(fs::exists(box_.VarLibPath(kRestartMarker)));
}

// Without the agent the tool writes the policy and says that nothing was
// restarted; the module passes that on as a warning.
TEST_F(AnsibleTest, MissingAgentIsAWarning) {
  ASSERT_TRUE(fs::remove(box_.OptPath(kDaemon)));

  RunResult r = Playbook(kRolePlaybook, RoleVars("{}", "[]"));

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(sandbox::PlayRecap(r.out)["changed"], 1) << r.out;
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
  EXPECT_EQ(sandbox::PlayRecap(r.out)["changed"], 1) << r.out;
  EXPECT_EQ(Policy(), PlainRunDocument({"fm=false"}));
  EXPECT_THAT(r.out, HasSubstr("\"fips_mode\": \"disabled\""));
  EXPECT_FALSE(AgentRestarted());
  EXPECT_THAT(ToolRecords(r.records), ::testing::Contains("user has disabled FIPS mode"));
}

// A role variable that is misspelled or of the wrong type fails the play,
// naming it, before the policy file or the agent is touched.
TEST_F(AnsibleTest, BadRoleVariableFailsThePlayBeforeAnythingIsTouched) {
  struct Case {
    std::string more, message;
  } cases[] = {
      {R"(, "enablefips_policy": {"rtp": "TLS"})", "unknown role variable(s) enablefips_policy"},
      {R"(, "enablefips_restrat": false)", "unknown role variable(s) enablefips_restrat"},
      {R"(, "enablefips_fips": "maybe")", "enablefips_fips"},
      {R"(, "enablefips_servers": {"vpn1": 1})", "enablefips_servers"},
  };
  ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), kOldPolicy));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    RunResult r = Playbook(kRolePlaybook, ToolVars(c.more));
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(sandbox::PlayRecap(r.out)["failed"], 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("Set FIPS mode and the local policy")));
    EXPECT_EQ(Policy(), kOldPolicy);
    EXPECT_FALSE(AgentRestarted());
  }
}

// With audit_fail_on_drift the audit fails where a machine differs from the
// examples' wanted state, and passes where it holds it; either way it
// changes nothing.
TEST_F(AnsibleTest, AuditFailsOnDriftOnlyWhereAMachineDiffers) {
  const std::string wanted = PlainRunDocument(
      {"rtp=TLS", "sct=true", "ecc=true", "upal=vpn1.example.com,vpn2.example.com"});
  struct Case {
    std::string policy;
    int exitStatus;
    std::string message;
  } cases[] = {
      {kOldPolicy, 2, "1 machine(s) differ from the wanted state: localhost"},
      {wanted, 0, "\"differing\": []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitStatus);
    ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), c.policy));
    RunResult r = Playbook(kAuditPlaybook, ToolVars(R"(, "audit_fail_on_drift": true)"));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_EQ(Policy(), c.policy);
    EXPECT_FALSE(AgentRestarted());
  }
}

// The tool writes the policy but cannot start the init script: the task
// fails with the tool's reason and the restart is recorded as owed. Check
// mode then reports the machine as changed, and the next run restarts the
// agent although the file is unchanged, then forgets the owed restart.
TEST_F(AnsibleTest, FailedRestartIsOwedUntilARunRestartsTheAgent) {
  const std::string vars = RoleVars(R"({"rtp": "TLS"})", "[]");
  const std::string expected = PlainRunDocument({"rtp=TLS"});
  scriptMode_ = fs::perms(0644);

  RunResult failed = Playbook(kRolePlaybook, vars);
  EXPECT_EQ(failed.exitStatus, 2) << failed.out << failed.err;
  EXPECT_EQ(sandbox::PlayRecap(failed.out)["failed"], 1) << failed.out;
  EXPECT_THAT(failed.out, HasSubstr("failed with status 255 after writing the policy (the VPN "
                                    "agent's init script /etc/init.d/halvorend could not be run "
                                    "or failed): "));
  EXPECT_THAT(failed.out, HasSubstr("Permission denied; the next run retries the restart"));
  EXPECT_EQ(Policy(), expected);
  EXPECT_TRUE(fs::exists(box_.VarLibPath(kRestartMarker)));
  const struct stat written = StatOf(box_.OptPath(kPolicyFile));

  scriptMode_ = fs::perms(0755);
  RunResult info = RunAnsible(
      kAnsible, {"-i", kInventory, "vpn_clients", "-m", "vpnclient.enablefips.enablefips_info",
                 "-a", std::string("executable=") + ENABLEFIPS_PATH});
  EXPECT_EQ(info.exitStatus, 0) << info.out << info.err;
  EXPECT_THAT(info.out, HasSubstr("\"restart_owed\": true"));
  EXPECT_THAT(info.out, HasSubstr("\"fips_mode\": \"enabled\""));
  EXPECT_THAT(info.out, HasSubstr("\"element\": \"RestrictTunnelProtocols\""));

  RunResult audit = Playbook(kRolePlaybook, vars, {"--check"});
  EXPECT_EQ(audit.exitStatus, 0) << audit.out << audit.err;
  EXPECT_EQ(sandbox::PlayRecap(audit.out)["changed"], 1) << audit.out;
  EXPECT_FALSE(AgentRestarted());
  EXPECT_TRUE(fs::exists(box_.VarLibPath(kRestartMarker)));

  // The agent is restarted with --restart-agent: the file is not written again.
  RunResult retried = Playbook(kRolePlaybook, vars);
  EXPECT_EQ(retried.exitStatus, 0) << retried.out << retried.err;
  EXPECT_EQ(sandbox::PlayRecap(retried.out)["changed"], 1) << retried.out;
  EXPECT_TRUE(AgentRestarted());
  EXPECT_EQ(Policy(), expected);
  const struct stat kept = StatOf(box_.OptPath(kPolicyFile));
  EXPECT_EQ(kept.st_ino, written.st_ino);
  EXPECT_EQ(kept.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(box_.VarLibPath(kRestartMarker)));

  RunResult settled = Playbook(kRolePlaybook, vars);
  EXPECT_EQ(settled.exitStatus, 0) << settled.out << settled.err;
  EXPECT_EQ(sandbox::PlayRecap(settled.out)["changed"], 0) << settled.out;
  EXPECT_FALSE(AgentRestarted());
}

// A state directory that others than root can write to, where a marker can
// be forged or removed, fails the task before the tool runs: the policy file
// and the agent are left alone, and so is the directory with what it holds.
TEST_F(AnsibleTest, UntrustedStateDirectoryFailsTheTaskBeforeTheToolRuns) {
  if (geteuid() != 0) SANDBOX_SKIP("giving a directory to another owner needs root");
  struct Case {
    std::string name;
    fs::perms mode;
    uid_t owner;
    bool link;
    std::string problem;
  } cases[] = {
      {"state-open", fs::perms(01777), 0, false, "is writable by others than root (mode 1777)"},
      {"state-user", fs::perms(0700), 1000, false, "is owned by uid 1000, not by root"},
      {"state-link", fs::perms(0700), 0, true, "is a symbolic link"},
  };
  ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), kOldPolicy));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = box_.OptPath(c.name);
    const std::string real = c.link ? dir + "-target" : dir;
    ASSERT_TRUE(fs::create_directory(real));
    ASSERT_TRUE(WriteFile(real + "/restart-owed", "{}\n"));
    ASSERT_EQ(chown(real.c_str(), c.owner, 0), 0);
    fs::permissions(real, c.mode);
    if (c.link) fs::create_directory_symlink(real, dir);

    RunResult r = Playbook(kRolePlaybook, RoleVars(R"({"rtp": "TLS"})", "[]"),
                           {"-e", "enablefips_state_dir=/opt/" + c.name});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(sandbox::PlayRecap(r.out)["failed"], 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("refusing the state directory /opt/" + c.name + ": it " +
                                 c.problem + ";"));
    EXPECT_EQ(Policy(), kOldPolicy);
    EXPECT_FALSE(AgentRestarted());
    EXPECT_EQ(ReadFile(real + "/restart-owed"), "{}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1);
    EXPECT_EQ(StatOf(real).st_uid, c.owner);
    EXPECT_EQ(fs::status(real).permissions(), c.mode);
  }
}

// The rollout stops after a batch in which too many machines failed, 5% unless
// rollout_max_fail_percentage says otherwise. Twenty machines (all this
// sandbox) in the rollout's batches (1, 2, then 5 at a time): one of the
// second batch's two fails, and the later batches run only when the limit
// lets half a batch fail. (Ansible ends the play anyway when a whole batch
// fails.)
TEST_F(AnsibleTest, RolloutStopsAtItsFailureLimitUnlessAVariableRaisesIt) {
  const std::string inventory = box_.OptPath("fleet.ini");
  ASSERT_TRUE(WriteFile(inventory, R"([vpn_clients]
client-[01:20]

[vpn_clients:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
)"));
  ASSERT_TRUE(fs::create_directories(box_.OptPath("host_vars")));
  ASSERT_TRUE(
      WriteFile(box_.OptPath("host_vars/client-03.yml"), "enablefips_policies: {bogus: 1}\n"));
  struct Case {
    std::string more;
    bool laterBatchesRun;
  } cases[] = {{"", false}, {R"(, "rollout_max_fail_percentage": 60)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    RunResult r =
        RunAnsible(kAnsiblePlaybook, {"-i", inventory, kRolloutPlaybook, "-e",
                                      ToolVars(", \"enablefips_install\": false" + c.more), "-e",
                                      "ansible_become=false"});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(sandbox::PlayRecap(r.out, "client-02")["failed"], 0) << r.out;
    EXPECT_EQ(sandbox::PlayRecap(r.out, "client-03")["failed"], 1) << r.out;
    EXPECT_EQ(sandbox::PlayRecap(r.out, "client-20").empty(), !c.laterBatchesRun) << r.out;
  }
}

// A play of another role notifies "restart vpn agent": the agent restarts
// although the policy file is already in the wanted state, and the file is
// not written again.
TEST_F(AnsibleTest, HandlerRestartsTheAgentOnNotice) {
  ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), PlainRunDocument({})));
  const struct stat before = StatOf(box_.OptPath(kPolicyFile));
  const std::string playbook = box_.OptPath("notify.yml");
  ASSERT_TRUE(WriteFile(playbook, R"(---
- name: Notify the role's handler
  hosts: vpn_clients
  gather_facts: false
  vars:
    enablefips_install: false
  roles:
    - role: vpnclient.enablefips.enablefips
  tasks:
    - name: Change something the agent reads
      ansible.builtin.command: /bin/true
      changed_when: true
      notify: restart vpn agent
)"));

  RunResult r = Playbook(playbook, ToolVars());

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("RUNNING HANDLER [vpnclient.enablefips.enablefips : restart vpn agent]"));
  EXPECT_TRUE(AgentRestarted());
  EXPECT_EQ(Policy(), PlainRunDocument({}));
  const struct stat after = StatOf(box_.OptPath(kPolicyFile));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_THAT(ReadFile(box_.OptPath(kScriptArgs)), HasSubstr("restart"));
}

// The modules' and the role's documentation render, naming every option
// (the role's variables are those its meta/main.yml declares).
TEST_F(AnsibleTest, DocumentationRenders) {
  struct Case {
    std::vector<std::string> args;
    std::string heading;
    std::vector<std::string> options;
  } cases[] = {
      {{"vpnclient.enablefips.enablefips"},
       "> VPNCLIENT.ENABLEFIPS.ENABLEFIPS",
       {"state", "fips", "policies", "servers", "restart", "executable", "state_dir",
        "force_restart"}},
      {{"vpnclient.enablefips.enablefips_info"},
       "> VPNCLIENT.ENABLEFIPS.ENABLEFIPS_INFO",
       {"executable", "state_dir"}},
      {{"-t", "role", "vpnclient.enablefips.enablefips"},
       "ENTRY POINT: main",
       {"enablefips_install", "enablefips_package_path", "enablefips_package_name",
        "enablefips_update_cache", "enablefips_package_dir", "enablefips_fips",
        "enablefips_policies", "enablefips_servers", "enablefips_restart", "enablefips_executable",
        "enablefips_state_dir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = RunAnsible(kAnsibleDoc, c.args);

    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr(c.heading));
    for (const std::string& option : c.options)
      EXPECT_THAT(r.out, HasSubstr("- " + option + "\n")) << option;
  }
}

TEST_F(AnsibleTest, RoleAndExamplesPassAnsibleLint) {
  if (access(kAnsibleLint, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsibleLint) + " is not installed (apt-get install ansible-lint)");

  RunResult r =
      RunAnsible(kAnsibleLint, {"-c", kAnsibleDir + "/.ansible-lint", "--offline", "--nocolor",
                                "-p", kCollection, kAnsibleDir + "/examples"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  // Files that ansible-lint takes to be outside the project are not linted
  // at all, which also passes: the count shows that they were.
  std::smatch files;
  ASSERT_TRUE(std::regex_search(r.err, files, std::regex(R"(Passed with .* on (\d+) files)")))
      << r.out << r.err;
  EXPECT_GE(std::stoi(files[1]), 10) << r.err;
}

}  // namespace
