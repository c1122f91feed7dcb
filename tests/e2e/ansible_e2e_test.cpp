// End-to-end tests of the Ansible role and module under deploy/ansible:
// ansible-playbook runs against localhost over the local connection inside
// the sandbox, so the module drives the freshly built EnableFIPS against the
// sandbox's /opt and /etc, with a compiled stand-in for the agent's init
// script. Ansible's own files (home, temporary directories) live on a tmpfs
// /dev/shm that vanishes with each run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/PrivateMounts.h"
#include "tests/sandbox/ToolSandbox.h"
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

const char kPython[] = "/usr/bin/python3";
const char kAnsiblePlaybook[] = "/usr/bin/ansible-playbook";
const char kAnsibleDoc[] = "/usr/bin/ansible-doc";
const char kAnsibleLint[] = "/usr/bin/ansible-lint";
const std::string kAnsibleDir = ANSIBLE_DIR;
const std::string kInventory = kAnsibleDir + "/roles/enablefips/tests/inventory";
const std::string kRolePlaybook = kAnsibleDir + "/roles/enablefips/tests/test.yml";
const std::string kAuditPlaybook = kAnsibleDir + "/examples/audit.yml";
const std::string kLibrary = kAnsibleDir + "/roles/enablefips/library";

// Paths below /opt, as OptPath() takes them.
const char kPolicyFile[] = "qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const char kDaemon[] = "qelvo/quorvalink/bin/halvorend";
const char kScriptArgs[] = "fake-initscript.args";

const char kOldPolicy[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvalinkLocalPolicy>\n"
    "<BypassDownloader>true</BypassDownloader>\n<FipsMode>false</FipsMode>\n"
    "</QuorvalinkLocalPolicy>\n";

// Runs inside the sandbox before Ansible starts: gives Ansible a /dev/shm
// (its workers need one) holding its home and temporary directories, and
// puts the agent's init script stand-in in place.
void PrepareAnsible() {
  fs::create_directories("/dev/shm");
  std::string why;
  if (!sandbox::MountTmpfs("/dev/shm", "mode=1777", &why)) throw std::runtime_error(why);
  for (const char* dir : {"/dev/shm/home", "/dev/shm/local-tmp", "/dev/shm/remote-tmp"})
    fs::create_directories(dir);
  setenv("HOME", "/dev/shm/home", 1);
  setenv("ANSIBLE_LOCAL_TEMP", "/dev/shm/local-tmp", 1);
  setenv("ANSIBLE_REMOTE_TEMP", "/dev/shm/remote-tmp", 1);
  setenv("ANSIBLE_CONFIG", (kAnsibleDir + "/ansible.cfg").c_str(), 1);
  setenv("ANSIBLE_NOCOLOR", "1", 1);
  setenv("ANSIBLE_FORCE_COLOR", "0", 1);
  setenv("ANSIBLE_STDOUT_CALLBACK", "default", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  unsetenv("ANSIBLE_LOG_PATH");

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

TEST_F(AnsibleTest, ModuleDocumentationRenders) {
  RunResult r = RunAnsible(kAnsibleDoc, {"-M", kLibrary, "enablefips"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("> ENABLEFIPS"));
  for (const char* option : {"fips", "policies", "servers", "restart", "executable"})
    EXPECT_THAT(r.out, HasSubstr(std::string("- ") + option)) << option;
}

TEST_F(AnsibleTest, RoleAndExamplesPassAnsibleLint) {
  if (access(kAnsibleLint, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsibleLint) + " is not installed (apt-get install ansible-lint)");

  RunResult r = RunAnsible(kAnsibleLint, {"--offline", "-p", kAnsibleDir + "/roles/enablefips",
                                          kAnsibleDir + "/examples"});

  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
}

}  // namespace
