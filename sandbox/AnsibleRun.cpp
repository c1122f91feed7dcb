/*
 * Gets Ansible ready to run inside the sandbox and reads its results. AnsibleRunOptions runs the
 * given script through kPython and attaches a prepare step. In the child, that step mounts a tmpfs
 * /dev/shm, clears inherited ANSIBLE_* and PYTHON* variables, sets fixed ones, and optionally
 * installs the init script. PlayRecap then pulls the counts from the run's output.
 */
#include "sandbox/AnsibleRun.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "sandbox/PrivateMounts.h"

extern char** environ;

namespace sandbox {

namespace fs = std::filesystem;

namespace {

const char kPython[] = "/usr/bin/python3";

// Runs inside the sandbox before Ansible starts (RunOptions::prepare).
void PrepareAnsible(const AnsibleSetup& setup) {
  std::string why;
  if (!PrepareAnsibleEnvironment(setup.config, &why)) throw std::runtime_error(why);
  if (setup.initScript.empty()) return;
  fs::create_directories("/etc/init.d");
  fs::copy_file(setup.initScript, "/etc/init.d/halvorend", fs::copy_options::overwrite_existing);
  fs::permissions("/etc/init.d/halvorend", setup.scriptMode);
}

}  // namespace

bool PrepareAnsibleEnvironment(const std::string& config, std::string* why) {
  fs::create_directories("/dev/shm");
  // The directories are created after the mount, because any made before it would be hidden under
  // the fresh tmpfs.
  if (!MountTmpfs("/dev/shm", "mode=1777", why)) return false;
  for (const char* dir : {"/dev/shm/home", "/dev/shm/local-tmp", "/dev/shm/remote-tmp"})
    fs::create_directories(dir);
  // Names are gathered first and unset afterwards, because unsetenv changes environ while the loop
  // walks it.
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The name is the text before the first '='; an entry with no '=' counts whole as its name.
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (name.rfind("ANSIBLE_", 0) == 0 || name.rfind("PYTHON", 0) == 0) inherited.push_back(name);
  }
  for (const std::string& name : inherited) unsetenv(name.c_str());
  setenv("HOME", "/dev/shm/home", 1);
  setenv("ANSIBLE_LOCAL_TEMP", "/dev/shm/local-tmp", 1);
  setenv("ANSIBLE_REMOTE_TEMP", "/dev/shm/remote-tmp", 1);
  setenv("ANSIBLE_CONFIG", config.c_str(), 1);
  setenv("ANSIBLE_NOCOLOR", "1", 1);
  setenv("ANSIBLE_FORCE_COLOR", "0", 1);
  setenv("ANSIBLE_STDOUT_CALLBACK", "default", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  return true;
}

RunOptions AnsibleRunOptions(const std::string& program, const std::vector<std::string>& args,
                             const AnsibleSetup& setup) {
  RunOptions options;
  options.program = kPython;
  options.args = {program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.input = std::nullopt;
  // setup is captured by copy, so the lambda stays valid after the caller's AnsibleSetup is gone.
  options.prepare = [setup] { PrepareAnsible(setup); };
  return options;
}

std::map<std::string, int> PlayRecap(const std::string& out, const std::string& host) {
  std::map<std::string, int> counts;
  // For example, "\nlocalhost : ok=3 changed=1" matches, and group 1 holds " ok=3 changed=1".
  const std::regex line("\n" + host + R"(\s*:((\s+\w+=\d+)+))");
  std::smatch found;
  if (!std::regex_search(out, found, line)) return counts;
  static const std::regex kCount(R"((\w+)=(\d+))");
  const std::string fields = found[1];
  for (std::sregex_iterator it(fields.begin(), fields.end(), kCount), end; it != end; ++it)
    counts[(*it)[1]] = std::stoi((*it)[2]);
  return counts;
}

}  // namespace sandbox
