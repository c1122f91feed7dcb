#ifndef SANDBOX_ANSIBLERUN_H_
#define SANDBOX_ANSIBLERUN_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sandbox/ToolSandbox.h"

namespace sandbox {

// How Ansible's programs run inside a ToolSandbox: through the machine's
// Python, with the project's ansible.cfg, Ansible's home and temporary
// directories on a tmpfs /dev/shm that vanishes with the run (its workers
// need one), none of the caller's ANSIBLE_* and PYTHON* settings, and a
// stand-in for the VPN agent's init script at /etc/init.d/halvorend. The
// tool's state and the modules' owed-restart marker stay in the sandbox's own
// /var/lib, from one run to the next.
struct AnsibleSetup {
  std::string config;      // The ansible.cfg to use.
  std::string initScript;  // A program copied to /etc/init.d/halvorend; empty: left as it is.
  std::filesystem::perms scriptMode = std::filesystem::perms(0755);  // 0644: cannot be started.
};

// Run inside the sandbox before an Ansible program starts: Ansible's home and
// temporary directories on a fresh tmpfs /dev/shm, none of the caller's
// ANSIBLE_* and PYTHON* settings, and the settings every run here shares,
// with config as ansible.cfg. False, saying why, when a mount fails.
bool PrepareAnsibleEnvironment(const std::string& config, std::string* why);

// RunOptions for program (an Ansible script such as /usr/bin/ansible-playbook)
// with args, prepared as setup says; standard input closed.
RunOptions AnsibleRunOptions(const std::string& program, const std::vector<std::string>& args,
                             const AnsibleSetup& setup);

// The counts of host's PLAY RECAP line in out ("ok", "changed", ...); empty
// when out has no such line.
std::map<std::string, int> PlayRecap(const std::string& out, const std::string& host = "localhost");

}  // namespace sandbox

#endif  // SANDBOX_ANSIBLERUN_H_
