// Measures what the collection's enablefips module costs a playbook, beside
// what a playbook that manages the policy file itself pays: ansible.builtin.copy
// of the same bytes, notifying a handler that restarts the agent. One
// ansible-playbook run over the local connection, in the sandbox, holds
//   module/unchanged  TASKS module tasks on a machine that holds the wanted policy
//   copy/unchanged    TASKS copy tasks of the same bytes there
//   module/changed    TASKS module tasks, each changing the policy (and restarting)
//   copy/changed      TASKS copy tasks, each changing the file, each followed by
//                     its restart handler (counted with the copy)
//   ping/floor        TASKS ansible.builtin.ping tasks: Ansible's own floor, the
//                     least a task that runs a module on the machine costs
// Each task's time is the one Ansible's junit callback records. The report gives
// the time per task of each group, the module's ratio to copy, and the
// module's and copy's ratios to ping on the unchanged machine. The agent's
// init script is /bin/true, so that a restart costs what starting a program costs.
//
// Usage: ansible_bench [TASKS]   (TASKS defaults to 10)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sandbox/AnsibleRun.h"
#include "sandbox/ToolSandbox.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::ToolSandbox;

const char kAnsiblePlaybook[] = "/usr/bin/ansible-playbook";
const std::string kAnsibleDir = ANSIBLE_DIR;
const char kPolicyFile[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const char kDaemon[] = "qelvo/quorvalink/bin/halvorend";
// The two wanted states the changed machine alternates between.
const char* const kPolicies[] = {"{rtp: TLS, sct: true}", "{rtp: IPSec, sct: false}"};
const char* const kArguments[][2] = {{"rtp=TLS", "sct=true"}, {"rtp=IPSec", "sct=false"}};
const char kServers[] = "[vpn1.example.com, vpn2.example.com]";
const char kServerArgument[] = "upal=vpn1.example.com,vpn2.example.com";

// The document the tool writes for state, from its own --dry-run.
bool Document(ToolSandbox& box, int state, std::string* document) {
  RunOptions options;
  options.program = ENABLEFIPS_PATH;
  options.args = {"--dry-run", kArguments[state][0], kArguments[state][1], kServerArgument};
  const RunResult result = box.Run(options);
  *document = result.out;
  return result.error.empty() && result.exitStatus == 0 && !document->empty();
}

std::string ModuleTask(const std::string& name, int state) {
  return "    - name: " + name +
         "\n      vpnclient.enablefips.enablefips:\n        policies: " + kPolicies[state] +
         "\n        servers: " + kServers + "\n        executable: " + ENABLEFIPS_PATH +
         "\n        state_dir: /opt/bench/state\n";
}

std::string CopyTask(const std::string& name, int state, bool flush) {
  std::string task = "    - name: " + name +
                     "\n      ansible.builtin.copy:\n        src: /opt/bench/policy" +
                     std::to_string(state) + ".xml\n        dest: " + kPolicyFile +
                     "\n      notify: restart agent\n";
  if (flush) task += "    - name: flush\n      ansible.builtin.meta: flush_handlers\n";
  return task;
}

// Task names are "GROUP SITUATION I" ("module unchanged 3"); the first task,
// which puts the wanted state in place and pays for Ansible's discovery of
// the machine's Python, is "setup".
std::string Playbook(int tasks) {
  std::string play = "---\n- name: bench\n  hosts: vpn_clients\n  gather_facts: false\n  tasks:\n" +
                     ModuleTask("setup", 0);
  for (int i = 0; i < tasks; ++i) play += ModuleTask("module unchanged " + std::to_string(i), 0);
  for (int i = 0; i < tasks; ++i) play += CopyTask("copy unchanged " + std::to_string(i), 0, false);
  for (int i = 0; i < tasks; ++i)
    play += ModuleTask("module changed " + std::to_string(i), (i + 1) % 2);
  // The module left the file in state tasks % 2; each copy moves it on.
  for (int i = 0; i < tasks; ++i)
    play += CopyTask("copy changed " + std::to_string(i), (tasks + i + 1) % 2, true);
  for (int i = 0; i < tasks; ++i)
    play += "    - name: ping floor " + std::to_string(i) + "\n      ansible.builtin.ping:\n";
  play +=
      "  handlers:\n    - name: restart agent\n      ansible.builtin.command: "
      "/etc/init.d/halvorend restart\n      changed_when: true\n";
  return play;
}

struct Group {
  int tasks = 0;
  int changed = 0;
  double seconds = 0;
};

// The text of attribute name in the element that starts at start.
std::string Attribute(const std::string& xml, size_t start, const std::string& name) {
  const size_t end = xml.find('>', start);
  const size_t at = xml.find(" " + name + "=\"", start);
  if (at == std::string::npos || at > end) return std::string();
  const size_t value = at + name.size() + 3;
  return xml.substr(value, xml.find('"', value) - value);
}

// Adds each junit test case to its group: "module unchanged", "copy
// changed", ...; a handler's run counts with the copy task before it.
void ReadJunit(const std::string& xml, std::map<std::string, Group>* groups) {
  std::string last;
  for (size_t at = xml.find("<testcase "); at != std::string::npos;
       at = xml.find("<testcase ", at + 1)) {
    const std::string name = Attribute(xml, at, "name");
    const double seconds = std::atof(Attribute(xml, at, "time").c_str());
    const size_t output = xml.find("</testcase>", at);
    const bool changed =
        xml.substr(at, output - at).find("&quot;changed&quot;: true") != std::string::npos;
    // "[localhost] bench: module unchanged 3 ..." or "[localhost] bench: restart agent ..."
    const size_t task = name.find(": ");
    if (task == std::string::npos) continue;
    std::string group = name.substr(task + 2);
    const size_t second = group.find(' ', group.find(' ') + 1);
    group = group.substr(0, second);
    if (group == "restart agent") {
      (*groups)[last].seconds += seconds;
      continue;
    }
    if (group.rfind("module ", 0) != 0 && group.rfind("copy ", 0) != 0 &&
        group.rfind("ping ", 0) != 0)
      continue;
    Group& g = (*groups)[group];
    ++g.tasks;
    g.changed += changed ? 1 : 0;
    g.seconds += seconds;
    last = group;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int tasks = argc > 1 ? std::atoi(argv[1]) : 10;
  if (tasks < 1) {
    std::fprintf(stderr, "usage: %s [TASKS]\n", argv[0]);
    return 2;
  }
  if (access(kAnsiblePlaybook, X_OK) != 0) {
    std::fprintf(stderr, "%s is not installed\n", kAnsiblePlaybook);
    return 1;
  }
  ToolSandbox box;
  if (!box.error().empty()) {
    std::fprintf(stderr, "sandbox: %s\n", box.error().c_str());
    return 1;
  }
  std::string documents[2];
  if (!Document(box, 0, &documents[0]) || !Document(box, 1, &documents[1])) {
    std::fprintf(stderr, "EnableFIPS --dry-run failed\n");
    return 1;
  }
  fs::create_directories(box.OptPath("bench"));
  bool written = testsupport::WriteFile(box.OptPath(kDaemon), "daemon\n");
  for (int state = 0; state < 2; ++state)
    written &= testsupport::WriteFile(box.OptPath("bench/policy" + std::to_string(state) + ".xml"),
                                      documents[state]);
  written &= testsupport::WriteFile(box.OptPath("bench/bench.yml"), Playbook(tasks));
  if (!written) {
    std::fprintf(stderr, "cannot write the benchmark's files\n");
    return 1;
  }

  sandbox::AnsibleSetup setup;
  setup.config = kAnsibleDir + "/ansible.cfg";
  setup.initScript = "/bin/true";
  RunOptions options = sandbox::AnsibleRunOptions(
      kAnsiblePlaybook,
      {"-i",
       kAnsibleDir + "/collections/ansible_collections/vpnclient/enablefips/roles/enablefips/"
                     "tests/inventory",
       "/opt/bench/bench.yml"},
      setup);
  options.environment = {"ANSIBLE_CALLBACKS_ENABLED=junit", "JUNIT_OUTPUT_DIR=/opt/bench/junit"};
  options.timeLimit = std::chrono::minutes(30);
  const RunResult run = box.Run(options);
  if (!run.error.empty() || run.exitStatus != 0) {
    std::fprintf(stderr, "ansible-playbook failed (%d): %s\n%s%s\n", run.exitStatus,
                 run.error.c_str(), run.out.c_str(), run.err.c_str());
    return 1;
  }

  std::map<std::string, Group> groups;
  for (const auto& entry : fs::directory_iterator(box.OptPath("bench/junit")))
    ReadJunit(testsupport::ReadFile(entry.path().string()), &groups);

  // Every group ran all its tasks, and changed exactly where it should.
  bool sound = true;
  for (const char* situation : {"unchanged", "changed"})
    for (const char* kind : {"module", "copy"}) {
      const Group& g = groups[std::string(kind) + " " + situation];
      const int wanted = std::string(situation) == "changed" ? tasks : 0;
      if (g.tasks != tasks || g.changed != wanted) {
        std::fprintf(stderr, "%s %s: %d tasks, %d changed; expected %d and %d\n", kind, situation,
                     g.tasks, g.changed, tasks, wanted);
        sound = false;
      }
    }
  if (groups["ping floor"].tasks != tasks || groups["ping floor"].changed != 0) {
    std::fprintf(stderr, "ping floor: %d tasks, %d changed; expected %d and 0\n",
                 groups["ping floor"].tasks, groups["ping floor"].changed, tasks);
    sound = false;
  }
  if (!sound) return 1;

  std::printf("%-18s %6s %12s %14s\n", "group", "tasks", "seconds", "ms per task");
  for (const auto& [name, g] : groups)
    std::printf("%-18s %6d %12.3f %14.1f\n", name.c_str(), g.tasks, g.seconds,
                1000 * g.seconds / g.tasks);
  for (const char* situation : {"unchanged", "changed"})
    std::printf("module / copy per task, %s machine: %.2f\n", situation,
                groups[std::string("module ") + situation].seconds /
                    groups[std::string("copy ") + situation].seconds);
  for (const char* kind : {"module", "copy"})
    std::printf("%s / ping per task, unchanged machine: %.2f\n", kind,
                groups[std::string(kind) + " unchanged"].seconds / groups["ping floor"].seconds);
  return 0;
}
