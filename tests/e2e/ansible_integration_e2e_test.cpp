// The collection's own integration targets (tests/integration/targets) run by
// `ansible-test integration --local` inside the sandbox, against the freshly
// built tool and the stand-in for the agent's init script: the module's
// (converging, restoring, restarting) and the role's behaviour on a machine,
// as ansible-test runs it for a collection. The policy file and the tool's
// state directory are where the tool's status says. Offline: --local needs no container and no
// package index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sandbox/AnsibleRun.h"
#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/support/TestFiles.h"

namespace {

const char kAnsibleTest[] = "/usr/bin/ansible-test";
const std::string kAnsibleDir = ANSIBLE_DIR;

TEST(AnsibleIntegrationTest, CollectionTargetsPassOnTheSandboxedMachine) {
  if (access(kAnsibleTest, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsibleTest) + " is not installed (apt-get install ansible-core)");
  if (!sandbox::ToolSandbox::NamespacesUnavailable().empty())
    SANDBOX_SKIP("the machine does not allow private namespaces: " +
                 sandbox::ToolSandbox::NamespacesUnavailable());
  sandbox::ToolSandbox box;
  ASSERT_EQ(box.error(), "");
  ASSERT_TRUE(testsupport::WriteFile(box.OptPath("qelvo/quorvalink/bin/halvorend"), "daemon\n"));

  sandbox::AnsibleSetup setup;
  setup.config = kAnsibleDir + "/ansible.cfg";
  setup.initScript = FAKE_INITSCRIPT_PATH;
  sandbox::RunOptions options = sandbox::AnsibleRunOptions(kAnsibleTest, {}, setup);
  // ansible-test wants the collection below a path ending in
  // ansible_collections/NAMESPACE/NAME, in a work tree of its own (it lists
  // the files through git), and writes its results into it: a copy on the
  // sandbox's /dev/shm. integration_config.yml gives the targets the tool.
  const std::string script =
      "set -e\n"
      "tree=/dev/shm/collection/ansible_collections/vpnclient/enablefips\n"
      "mkdir -p $tree\n"
      "cp -r " +
      kAnsibleDir +
      "/collections/ansible_collections/vpnclient/enablefips/. $tree\n"
      "cd $tree\n"
      "git init -q .\n"
      "printf 'enablefips_executable: " ENABLEFIPS_PATH
      "\\ntarget_init_script_runs: /opt/fake-initscript.runs\\n' > "
      "tests/integration/integration_config.yml\n"
      "unset ANSIBLE_CONFIG\n"
      "exec /usr/bin/python3 /usr/bin/ansible-test integration --local --color no "
      "--python-interpreter /usr/bin/python3 --allow-destructive < /dev/null\n";
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.timeLimit = std::chrono::minutes(10);
  const sandbox::RunResult result = box.Run(options);
  ASSERT_EQ(result.error, "");
  EXPECT_TRUE(result.exited && result.exitStatus == 0) << result.out << result.err;
  for (const char* target : {"enablefips_module", "enablefips_restore", "enablefips_role"})
    EXPECT_NE(result.out.find("Running " + std::string(target) + " integration test role"),
              std::string::npos)
        << target << " did not run:\n"
        << result.out;
}

}  // namespace
