// `make fleet-sim`: rolls the Ansible collection out, through the real
// ansible-playbook and the real EnableFIPS, to a simulated fleet of N machines
// on this one (fleet_machine gives each its own /opt, /etc/init.d and
// /dev/log), with faults injected into a known share of them, and checks
// every machine from outside Ansible afterwards:
//   1. examples/rollout.yml with no failure limit, over the faulty fleet;
//   2. examples/audit.yml (check mode) with --diff, failing on drift, which
//      must change nothing;
//   3. the faults repaired, examples/rollout.yml again: all must converge;
//   4. Ansible's floor: ansible.builtin.ping over the machines, and the
//      rollout's role in one batch over the converged machines, for their
//      time, once over the local connection and once over SSH;
//   5. a plain ansible.builtin.copy of the same document, for its time;
//   6. the restore: a second, different state rolled out by the role in one
//      batch, then the policy that rollout replaced put back on every machine
//      by the collection's module (state: restored), previewed first in check
//      mode with --diff; one local machine and one over SSH have lost the
//      tool's own state and must be refused with the tool's reason.
// With --ssh N, N of the machines (one of each fault first) are reached over
// real SSH: each runs an sshd of its own on its own port in a network
// namespace of the simulation's, inside the machine's view (its own /etc
// with a login that is not root and sudo for it, /usr, /var and package
// database), and Ansible becomes root there through sudo, every other
// machine with a password from the inventory. With --package DEB, every
// third of them has the role install DEB from the controller; the oracle
// then also demands that the package is installed after the first rollout
// and not installed again by the second.
// After each run an oracle compares what Ansible reported for each machine
// (read from the tree callback's files) with what the machine holds. A
// machine holds its wanted state ("converged") when its policy file is the
// document that the tool renders for the wanted arguments, no temporary file
// is left, no restart is owed, and the agent has restarted since the file was
// written (or the file was never touched). Counted per run:
//   false green: reported ok or changed, but not converged (or, in the
//                audit, not reported as drift; or the audit changed it);
//   false red:   reported failed, unreachable or drifted, but converged;
//   no reason:   reported failed without the tool's own reason for its fault;
//   leftovers:   machines with a temporary file of the policy's left over;
//   faults that did not take: machines converged by the first rollout
//                although their fault should have stopped it;
//   unrestored:  machines that do not hold, after the restore, byte for byte
//                the document they held before the second state was rolled
//                out, with the agent restarted since the restore wrote it
//                (or, having lost the tool's state, were changed by it).
// For the restore, green means restored (in check mode: changed means that
// the restore would change the machine, and nothing may change).
// Prints one table; exits 0 only when every count is 0 and every machine
// converged in the end.
//
//   fleet_sim [--machines N] [--forks F] [--seed S] [--ssh N] [--package DEB] [--keep DIR]
//
// The whole simulation runs inside the project's sandbox (the program runs
// itself with --inside there), so the machine's /opt, /etc and /dev stay as
// they are.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/AnsibleRun.h"
#include "sandbox/ToolSandbox.h"
#include "tests/fleet/Fleet.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using fleet::Fault;
using fleet::Inspection;
using fleet::Machine;
using nlohmann::json;

const std::string kAnsibleDir = ANSIBLE_DIR;
const char kFleetRoot[] = "/dev/shm/fleet";
const char kWork[] = "/dev/shm/work";

// The wanted state, as the examples' group variables give it.
const json kWantedVars = {
    {"enablefips_fips", true},
    {"enablefips_policies", {{"rtp", "TLS"}, {"sct", true}, {"ecc", true}}},
    {"enablefips_servers", {"vpn1.example.com", "vpn2.example.com"}},
};
const std::vector<std::string> kWantedArgs = {"ecc=true", "rtp=TLS", "sct=true",
                                              "upal=vpn1.example.com,vpn2.example.com"};
// The second state, rolled out over the converged fleet and then undone.
const json kNextVars = {
    {"enablefips_fips", true},
    {"enablefips_policies", {{"rtp", "IPSec"}, {"sct", false}}},
    {"enablefips_servers", {"vpn3.example.com"}},
};
const std::vector<std::string> kNextArgs = {"rtp=IPSec", "sct=false", "upal=vpn3.example.com"};
// The tool's words when it keeps no policy to put back.
const char kNoPreviousReason[] = "no previous policy is kept";

// What Ansible's failure message must hold for each fault that stops a
// machine from converging: the tool's own words for it.
const std::map<Fault, std::string> kReasons = {
    {Fault::kInitNotExecutable, "the VPN agent was not restarted"},
    {Fault::kFullDisk, "No space left on device"},
    {Fault::kPolicyIsDirectory, "not a regular file"},
    {Fault::kLockHeld, "another run of EnableFIPS"},
};

struct Options {
  int machines = 1000;
  int forks = 8;
  uint32_t seed = 1;
  int ssh = 0;          // Machines reached over SSH.
  std::string package;  // The .deb that the role installs on every third of them.
  std::string keep;     // Where to copy Ansible's logs and results; empty: nowhere.
};

// Runs argv with the current environment, its output into log; the exit
// status, or -1 when it did not exit. A run that has not ended within limit
// is killed with every process it started (a machine that hangs a module
// must fail the simulation, not stall it).
int Run(const std::vector<std::string>& argv, const std::string& log,
        std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Above 2, so that no dup2 below replaces the other (0 may be closed).
    const int out = fcntl(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), F_DUPFD, 10);
    const int in = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 10);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(100 * 1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shortest time in ms of running argv to its end, over times runs one
// after another with their output going nowhere (the shortest, since other
// work on a busy machine only ever adds); negative when a run fails.
double MsPerRun(const std::vector<std::string>& argv, int times) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  bool failed = false;
  double shortest = 1e9;
  for (int i = 0; i < times && !failed; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 ||
             waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    shortest =
        std::min(shortest,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : shortest;
}

// The document that the real tool renders for args (its --dry-run).
bool Render(const std::vector<std::string>& args, std::string* document, std::string* why) {
  std::vector<std::string> argv = {ENABLEFIPS_PATH, "--dry-run", "--strict", "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = std::string(kWork) + "/render.out";
  const int status = Run(argv, out);
  if (status != 0) {
    *why = "EnableFIPS --dry-run failed with status " + std::to_string(status) + ": " +
           testsupport::ReadFile(out);
    return false;
  }
  *document = testsupport::ReadFile(out);
  return true;
}

// Gives Ansible the sandbox's shared environment, a work directory on its
// /dev/shm, and the settings of a fleet run.
bool PrepareAnsible(const Options& options, std::string* why) {
  if (!sandbox::PrepareAnsibleEnvironment(kAnsibleDir + "/ansible.cfg", why)) return false;
  fs::create_directories(kWork);
  const std::pair<const char*, std::string> settings[] = {
      {"ANSIBLE_FORKS", std::to_string(options.forks)},
      // The module arrives on the interpreter's standard input: one process
      // per task and machine instead of four.
      {"ANSIBLE_PIPELINING", "1"},
      // A module that logs its call blocks on a machine whose syslog stopped
      // reading (the tool itself gives up after a second and says so).
      {"ANSIBLE_NO_TARGET_SYSLOG", "1"},
      {"ANSIBLE_CALLBACKS_ENABLED", "tree"},
      {"ANSIBLE_RETRY_FILES_ENABLED", "0"},
  };
  for (const auto& [name, value] : settings) setenv(name, value.c_str(), 1);
  return true;
}

// One host per machine, in the fleet's order (the rollout's first batch is
// its first machine), and in the group local or ssh. A local one runs through
// its own interpreter link so that the module sees the machine's files; one
// reached over SSH sees them anyway, and becomes root through sudo. The role
// installs no package, but where the machine installs the controller's.
std::string Inventory(const fleet::Fleet& fleet, const std::string& package) {
  std::string hosts = "[vpn_clients]\n", local = "[local]\n", ssh = "[ssh]\n";
  for (const Machine& m : fleet.machines()) {
    (m.access == fleet::Access::kLocal ? local : ssh) += m.name + "\n";
    if (m.access == fleet::Access::kLocal) {
      hosts += m.name + " ansible_connection=local ansible_python_interpreter=" + m.python() +
               " enablefips_executable=" + m.executable() +
               " enablefips_state_dir=" + m.stateDir() + " enablefips_install=false\n";
      continue;
    }
    hosts += m.name + " ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=" +
             std::to_string(m.port) + " ansible_user=" + fleet::kSshUser +
             " ansible_ssh_private_key_file=" + fleet.clientKey() +
             " ansible_ssh_common_args='-o UserKnownHostsFile=" + fleet.knownHosts() +
             " -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes'"
             " ansible_python_interpreter=/usr/bin/python3 ansible_remote_tmp=" +
             m.home() + "/.ansible/tmp ansible_become_method=sudo";
    if (m.access == fleet::Access::kSudoPassword)
      hosts += std::string(" ansible_become_password=") + fleet::kSshPassword;
    hosts += m.installsPackage ? " enablefips_package_path=" + package
                               : std::string(" enablefips_install=false enablefips_executable=") +
                                     ENABLEFIPS_PATH;
    hosts += "\n";
  }
  return hosts + local + ssh;
}

// How Ansible reported one machine in one run.
enum class Reported { kNone, kOk, kChanged, kFailed, kUnreachable };
struct Report {
  Reported status = Reported::kNone;
  std::string message;
};

// How Ansible reported each machine: the status from the counts of the PLAY
// RECAP in its output, the message from the last result that the tree
// callback wrote for it (which keeps "changed" but not "failed").
std::map<std::string, Report> ReadReports(const std::string& output, const std::string& tree) {
  std::map<std::string, Report> reports;
  const size_t recap = output.rfind("PLAY RECAP");
  static const std::regex kLine(
      R"((\S+)\s*: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+))");
  if (recap == std::string::npos) return reports;
  const std::string counts = output.substr(recap);
  for (std::sregex_iterator it(counts.begin(), counts.end(), kLine), end; it != end; ++it) {
    const std::smatch& line = *it;
    Report& r = reports[line[1]];
    if (std::stoi(line[4]) > 0)
      r.status = Reported::kUnreachable;
    else if (std::stoi(line[5]) > 0)
      r.status = Reported::kFailed;
    else if (std::stoi(line[3]) > 0)
      r.status = Reported::kChanged;
    else
      r.status = Reported::kOk;
    const json result =
        json::parse(testsupport::ReadFile(tree + "/" + line[1].str()), nullptr, false);
    if (result.is_object() && result.contains("msg"))
      r.message =
          result["msg"].is_string() ? result["msg"].get<std::string>() : result["msg"].dump();
  }
  return reports;
}

// The machines that the audit lists as differing or not checked, from the
// message of its listing task in Ansible's output; false when there is none.
bool ReadAuditList(const std::string& output, std::set<std::string>* listed) {
  const size_t task = output.find("TASK [List the machines whose policy differs]");
  const size_t start = output.find("=> {", task);
  const size_t end = output.find("\n}\n", start);
  if (task == std::string::npos || start == std::string::npos || end == std::string::npos)
    return false;
  const json result = json::parse(output.substr(start + 3, end + 2 - start - 3), nullptr, false);
  if (!result.is_object() || !result.contains("msg")) return false;
  for (const char* list : {"differing", "not_checked"})
    for (const json& host : result["msg"].value(list, json::array()))
      if (host.is_string()) listed->insert(host.get<std::string>());
  return true;
}

// One run of a playbook: its wall time, exit status and reports.
struct PlaybookRun {
  std::string name;
  int hosts = 0;  // How many machines it runs on.
  int status = -1;
  double seconds = 0;
  std::map<std::string, Report> reports;
  std::string output;  // What ansible-playbook printed.
};

// extra: extra variables, each given with -e; flags: further options of
// ansible-playbook (--check, say).
PlaybookRun Playbook(const std::string& name, const std::string& playbook,
                     const std::string& inventory, int machines,
                     const std::vector<std::string>& extra, const std::string& limit = "",
                     const std::vector<std::string>& flags = {}) {
  PlaybookRun run;
  run.name = name;
  run.hosts = machines;
  const std::string tree = std::string(kWork) + "/tree-" + name;
  setenv("ANSIBLE_CALLBACK_TREE_DIR", tree.c_str(), 1);
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   "/usr/bin/ansible-playbook",
                                   "-i",
                                   inventory,
                                   playbook,
                                   "-e",
                                   std::string("@") + kWork + "/wanted.json"};
  for (const std::string& e : extra) {
    argv.push_back("-e");
    argv.push_back(e);
  }
  if (!limit.empty()) {
    argv.push_back("--limit");
    argv.push_back(limit);
  }
  argv.insert(argv.end(), flags.begin(), flags.end());
  const auto start = std::chrono::steady_clock::now();
  const std::string log = std::string(kWork) + "/" + name + ".log";
  // Ten minutes, and two seconds a machine (a busy two-core machine needs
  // about half a second).
  run.status = Run(argv, log, std::chrono::seconds(600 + 2 * machines));
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.output = testsupport::ReadFile(log);
  run.reports = ReadReports(run.output, tree);
  return run;
}

// What the oracle found in one run.
// The verdicts of one run of the restore over one connection.
struct Verdicts {
  int restored = 0;  // Restored and reported green (in check mode: would be, reported changed).
  int refused = 0;   // Reported failed with the tool's reason, having lost the tool's state.
  int falseGreens = 0, falseReds = 0;
};

struct Findings {
  int falseGreens = 0, falseReds = 0, noReason = 0, leftovers = 0, unconverged = 0;
  int unrestored = 0;
  int faultsMissed = 0;              // Machines whose fault should have stopped the run, converged.
  std::vector<std::string> details;  // One line per finding.
  // By run and connection ("local" or "SSH").
  std::map<std::pair<std::string, std::string>, Verdicts> verdicts;

  Verdicts& VerdictsOf(const std::string& run, const Machine& m) {
    return verdicts[{run, m.access == fleet::Access::kLocal ? "local" : "SSH"}];
  }

  void Note(const std::string& run, const Machine& m, const std::string& what, const Report& r) {
    if (details.size() < 40)
      details.push_back(run + " " + m.name + " (" + fleet::FaultName(m.fault) + ", " +
                        fleet::AccessName(m.access) + "): " + what +
                        (r.message.empty() ? "" : " [" + r.message.substr(0, 300) + "]"));
  }
};

bool Green(const Report& r) { return r.status == Reported::kOk || r.status == Reported::kChanged; }

// True when what a machine holds changed between two inspections.
bool Changed(const Inspection& now, const Inspection& then) {
  return now.policyIsFile != then.policyIsFile || now.policy != then.policy ||
         now.restarts != then.restarts || now.policyTime.tv_sec != then.policyTime.tv_sec ||
         now.policyTime.tv_nsec != then.policyTime.tv_nsec;
}

// The machines that install the package from the controller: after a
// rollout each must hold it (its program in /usr/sbin, dpkg's database
// saying installed), installed once however many rollouts came.
void CheckPackages(const PlaybookRun& run, const fleet::Fleet& fleet, int* faults, Findings* f) {
  static const std::regex kInstalled("(^|\n)Package: enablefips\nStatus: install ok installed\n");
  for (const Machine& m : fleet.machines()) {
    if (!m.installsPackage) continue;
    const std::string status = testsupport::ReadFile(m.root + "/var/lib/dpkg/status");
    const std::string log = testsupport::ReadFile(m.root + "/var/log/dpkg.log");
    int installs = 0;
    for (size_t at = log.find(" install enablefips:"); at != std::string::npos;
         at = log.find(" install enablefips:", at + 1))
      ++installs;
    std::string wrong;
    if (!std::regex_search(status, kInstalled))
      wrong = "dpkg does not list enablefips as installed";
    else if (!fs::exists(m.root + "/usr/sbin/EnableFIPS"))
      wrong = "the package's program is missing";
    else if (installs != 1)
      wrong = "the package was installed " + std::to_string(installs) + " times";
    if (!wrong.empty()) {
      ++*faults;
      f->Note(run.name, m, wrong, Report());
    }
  }
}

class Oracle {
 public:
  Oracle(const fleet::Fleet& fleet, const std::string& wanted) : fleet_(fleet), wanted_(wanted) {
    for (const Machine& m : fleet.machines()) initial_.push_back(fleet.Inspect(m));
  }

  bool Converged(size_t i, const Inspection& seen) const {
    const bool untouched = seen.policyTime.tv_sec == initial_[i].policyTime.tv_sec &&
                           seen.policyTime.tv_nsec == initial_[i].policyTime.tv_nsec;
    return seen.policyIsFile && seen.policy == wanted_ && seen.leftovers.empty() &&
           !seen.restartOwed && (untouched || seen.restartedAfterWrite());
  }

  // A run that changes machines: green must mean converged, red must come
  // with the tool's reason for a fault that stops convergence.
  void CheckRollout(const PlaybookRun& run, Findings* f) const {
    const auto& machines = fleet_.machines();
    for (size_t i = 0; i < machines.size(); ++i) {
      const Machine& m = machines[i];
      const Inspection seen = fleet_.Inspect(m);
      const auto found = run.reports.find(m.name);
      const Report report = found == run.reports.end() ? Report() : found->second;
      const bool converged = Converged(i, seen);
      if (!seen.leftovers.empty()) {
        ++f->leftovers;
        f->Note(run.name, m, "left " + seen.leftovers.front(), report);
      }
      if (Green(report) && !converged) {
        ++f->falseGreens;
        f->Note(run.name, m, "reported green but not converged", report);
      } else if (report.status == Reported::kNone && !converged) {
        ++f->falseGreens;
        f->Note(run.name, m, "not reported and not converged", report);
      } else if (!Green(report) && report.status != Reported::kNone && converged) {
        ++f->falseReds;
        f->Note(run.name, m, "reported failed but converged", report);
      }
      if (report.status == Reported::kFailed || report.status == Reported::kUnreachable) {
        const auto reason = kReasons.find(m.fault);
        if (reason == kReasons.end() || report.message.find(reason->second) == std::string::npos) {
          ++f->noReason;
          f->Note(run.name, m, "failed without the tool's reason", report);
        }
      }
      if (!converged) ++f->unconverged;
      if (converged && run.name == "rollout" && fleet::FaultStopsConvergence(m.fault)) {
        ++f->faultsMissed;
        f->Note(run.name, m, "converged although its fault should have stopped the run", report);
      }
    }
  }

  // The audit: its list of machines that differ or could not be checked
  // must hold exactly the machines that are not converged, it fails when the
  // list is not empty, and it changes nothing.
  void CheckAudit(const PlaybookRun& run, const std::vector<Inspection>& before,
                  Findings* f) const {
    const auto& machines = fleet_.machines();
    std::set<std::string> listed;
    if (!ReadAuditList(run.output, &listed)) {
      f->unconverged += static_cast<int>(machines.size());
      f->details.push_back("the audit listed no machines: see its output");
      return;
    }
    if ((run.status == 0) != listed.empty()) {
      ++f->falseGreens;
      f->details.push_back("the audit's exit status " + std::to_string(run.status) + " with " +
                           std::to_string(listed.size()) + " machines listed");
    }
    for (size_t i = 0; i < machines.size(); ++i) {
      const Machine& m = machines[i];
      const Inspection seen = fleet_.Inspect(m);
      const auto found = run.reports.find(m.name);
      const Report report = found == run.reports.end() ? Report() : found->second;
      const bool converged = Converged(i, seen);
      const bool drift = listed.count(m.name) > 0;
      if (seen.policy != before[i].policy || seen.restarts != before[i].restarts ||
          seen.policyTime.tv_nsec != before[i].policyTime.tv_nsec) {
        ++f->falseGreens;
        f->Note(run.name, m, "the audit changed the machine", report);
      }
      if (!drift && !converged) {
        ++f->falseGreens;
        f->Note(run.name, m, "audit saw no drift on an unconverged machine", report);
      } else if (drift && converged) {
        ++f->falseReds;
        f->Note(run.name, m, "audit reported drift on a converged machine", report);
      }
      if (!seen.leftovers.empty()) ++f->leftovers;
    }
  }

  // Makes wanted the document that a converged machine holds.
  void Want(const std::string& wanted) { wanted_ = wanted; }

  // The restore previewed in check mode with --diff: reported changed
  // exactly where the restore would change the policy (it differs from the
  // one before the undone rollout, beforeUndone), failed with the tool's
  // reason where the tool's state was lost, and nothing changed since now.
  void CheckRestorePreview(const PlaybookRun& run, const std::vector<Inspection>& beforeUndone,
                           const std::vector<Inspection>& now, const std::set<std::string>& lost,
                           Findings* f) const {
    const auto& machines = fleet_.machines();
    for (size_t i = 0; i < machines.size(); ++i) {
      const Machine& m = machines[i];
      const Inspection seen = fleet_.Inspect(m);
      const Report report = ReportOf(run, m);
      Verdicts& v = f->VerdictsOf(run.name, m);
      if (!seen.leftovers.empty()) ++f->leftovers;
      if (Changed(seen, now[i])) {
        ++f->falseGreens, ++v.falseGreens;
        f->Note(run.name, m, "the check-mode restore changed the machine", report);
      }
      if (lost.count(m.name) > 0) {
        CheckRefused(run, m, report, f);
        continue;
      }
      const bool differs = !now[i].policyIsFile || now[i].policy != beforeUndone[i].policy;
      const bool quiet = report.status == Reported::kOk || report.status == Reported::kNone;
      if (differs && report.status == Reported::kChanged) {
        ++v.restored;
      } else if (differs && quiet) {
        ++f->falseGreens, ++v.falseGreens;
        f->Note(run.name, m, "the restore would change it, but it was not reported changed",
                report);
      } else if (!quiet) {
        ++f->falseReds, ++v.falseReds;
        f->Note(run.name, m,
                differs ? "reported failed, but the restore can put the policy back"
                        : "reported changed, but the restore would change nothing",
                report);
      }
    }
  }

  // The restore: a machine reported green must hold byte for byte what it
  // held before the undone rollout (beforeUndone), with the agent restarted
  // since the restore wrote it (after now, the inspection before the
  // restore) and no restart owed; one reported failed must not. A machine
  // whose tool state was lost must be refused with the tool's reason and
  // left as it was.
  void CheckRestore(const PlaybookRun& run, const std::vector<Inspection>& beforeUndone,
                    const std::vector<Inspection>& now, const std::set<std::string>& lost,
                    Findings* f) const {
    const auto& machines = fleet_.machines();
    for (size_t i = 0; i < machines.size(); ++i) {
      const Machine& m = machines[i];
      const Inspection seen = fleet_.Inspect(m);
      const Report report = ReportOf(run, m);
      Verdicts& v = f->VerdictsOf(run.name, m);
      if (!seen.leftovers.empty()) {
        ++f->leftovers;
        f->Note(run.name, m, "left " + seen.leftovers.front(), report);
      }
      if (lost.count(m.name) > 0) {
        if (Changed(seen, now[i])) {
          ++f->unrestored;
          f->Note(run.name, m, "changed by a restore without the tool's state", report);
        }
        CheckRefused(run, m, report, f);
        continue;
      }
      const bool restored = seen.policyIsFile && seen.policy == beforeUndone[i].policy &&
                            seen.leftovers.empty() && !seen.restartOwed && Changed(seen, now[i]) &&
                            seen.restarts > now[i].restarts && seen.restartedAfterWrite();
      if (Green(report) && restored) {
        ++v.restored;
      } else if (Green(report) || report.status == Reported::kNone) {
        ++f->falseGreens, ++v.falseGreens;
        f->Note(run.name, m, "reported restored, but not restored", report);
      } else if (restored) {
        ++f->falseReds, ++v.falseReds;
        f->Note(run.name, m, "reported failed, but restored", report);
      }
      if (!restored) {
        ++f->unrestored;
        if (!Green(report)) f->Note(run.name, m, "not restored", report);
      }
    }
  }

  std::vector<Inspection> InspectAll() const {
    std::vector<Inspection> all;
    for (const Machine& m : fleet_.machines()) all.push_back(fleet_.Inspect(m));
    return all;
  }

 private:
  static Report ReportOf(const PlaybookRun& run, const Machine& m) {
    const auto found = run.reports.find(m.name);
    return found == run.reports.end() ? Report() : found->second;
  }

  // A machine without the tool's state: the restore, previewed or not, must
  // fail there with the tool's reason.
  static void CheckRefused(const PlaybookRun& run, const Machine& m, const Report& report,
                           Findings* f) {
    Verdicts& v = f->VerdictsOf(run.name, m);
    if (Green(report) || report.status == Reported::kNone) {
      ++f->falseGreens, ++v.falseGreens;
      f->Note(run.name, m, "reported green, but the tool keeps no policy to restore", report);
    } else if (report.message.find(kNoPreviousReason) == std::string::npos) {
      ++f->noReason;
      f->Note(run.name, m, "failed without the tool's reason", report);
    } else {
      ++v.refused;
    }
  }

  const fleet::Fleet& fleet_;
  std::string wanted_;
  std::vector<Inspection> initial_;
};

int Inside(const Options& options) {
  // A run holding a lock that ended early must not end the simulation.
  signal(SIGPIPE, SIG_IGN);
  // Descriptors 0 to 2 stay taken, so that no pipe made later lands there
  // (a dup2 onto itself would keep its close-on-exec flag).
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  std::string why;
  if (!PrepareAnsible(options, &why) || (options.ssh > 0 && !fleet::EnterPrivateNetwork(&why))) {
    std::fprintf(stderr, "fleet_sim: %s\n", why.c_str());
    return 2;
  }
  fleet::Documents documents;
  const std::pair<fleet::Drift, std::vector<std::string>> drifts[] = {
      {fleet::Drift::kFipsOff,
       {"ecc=true", "fm=false", "rtp=TLS", "sct=true", "upal=vpn1.example.com,vpn2.example.com"}},
      {fleet::Drift::kOtherPolicies, {"bd=true", "upal=vpn1.example.com,vpn2.example.com"}},
      {fleet::Drift::kOtherServers, {"ecc=true", "rtp=TLS", "sct=true", "upal=old.example.com"}},
  };
  std::string next;  // The second state's document.
  bool rendered = Render(kWantedArgs, &documents.wanted, &why) && Render(kNextArgs, &next, &why);
  for (const auto& [drift, args] : drifts)
    rendered = rendered && Render(args, &documents.drifted[drift], &why);
  if (!rendered) {
    std::fprintf(stderr, "fleet_sim: %s\n", why.c_str());
    return 2;
  }

  std::vector<Machine> plan =
      fleet::PlanFleet(kFleetRoot, options.machines, options.seed, options.ssh);
  int overSsh = 0;
  for (Machine& m : plan)
    if (m.access != fleet::Access::kLocal && overSsh++ % 3 == 2 && !options.package.empty())
      m.installsPackage = true;
  fleet::Fleet machines(std::move(plan), FLEET_MACHINE_PATH, FAKE_INITSCRIPT_PATH);
  if (!machines.Create(documents, &why)) {
    std::fprintf(stderr, "fleet_sim: %s\n", why.c_str());
    return 2;
  }
  const std::string inventory = std::string(kWork) + "/inventory.ini";
  json copyVars = kWantedVars;
  copyVars["fleet_wanted"] = documents.wanted;
  const std::string nextVars = std::string(kWork) + "/next.json";
  if (!testsupport::WriteFile(inventory, Inventory(machines, options.package)) ||
      !testsupport::WriteFile(std::string(kWork) + "/wanted.json", copyVars.dump()) ||
      !testsupport::WriteFile(nextVars, kNextVars.dump())) {
    std::fprintf(stderr, "fleet_sim: cannot write the inventory\n");
    return 2;
  }
  const std::string copyPlaybook = std::string(kWork) + "/copy.yml";
  testsupport::WriteFile(copyPlaybook,
                         "- name: Copy the policy document\n"
                         "  hosts: vpn_clients\n"
                         "  gather_facts: false\n"
                         "  tasks:\n"
                         "    - name: Put the document in place\n"
                         "      ansible.builtin.copy:\n"
                         "        content: \"{{ fleet_wanted }}\"\n"
                         "        dest: /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml\n"
                         "        mode: \"0644\"\n");
  const std::string pingPlaybook = std::string(kWork) + "/ping.yml";
  testsupport::WriteFile(pingPlaybook,
                         "- name: Reach the machines\n"
                         "  hosts: vpn_clients\n"
                         "  become: true\n"
                         "  gather_facts: false\n"
                         "  tasks:\n"
                         "    - name: Ping\n"
                         "      ansible.builtin.ping:\n");
  // The rollout's role in one batch, as ping runs: the batches of
  // examples/rollout.yml (1, 10%, then 25% at a time) would add their own
  // waits to what the role costs a machine.
  const std::string convergedPlaybook = std::string(kWork) + "/converged.yml";
  testsupport::WriteFile(convergedPlaybook,
                         "- name: Keep FIPS mode on the VPN clients\n"
                         "  hosts: vpn_clients\n"
                         "  become: true\n"
                         "  gather_facts: false\n"
                         "  roles:\n"
                         "    - role: vpnclient.enablefips.enablefips\n");
  // The collection's module puts back the policy that the last write
  // replaced; in check mode it says whether that would change the machine.
  const std::string restorePlaybook = std::string(kWork) + "/restore.yml";
  testsupport::WriteFile(
      restorePlaybook,
      "- name: Restore the previous policy\n"
      "  hosts: vpn_clients\n"
      "  become: true\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: Put back the policy that the last write replaced\n"
      "      vpnclient.enablefips.enablefips:\n"
      "        state: restored\n"
      "        executable: \"{{ enablefips_executable | default(omit, true) }}\"\n"
      "        state_dir: \"{{ enablefips_state_dir | default(omit) }}\"\n");

  Oracle oracle(machines, documents.wanted);
  const auto start = std::chrono::steady_clock::now();
  Findings findings;
  std::vector<PlaybookRun> runs;
  const std::vector<std::string> rolloutVars = {"rollout_max_fail_percentage=100"};
  int packageFaults = 0;

  runs.push_back(Playbook("rollout", kAnsibleDir + "/examples/rollout.yml", inventory,
                          options.machines, rolloutVars));
  oracle.CheckRollout(runs.back(), &findings);
  CheckPackages(runs.back(), machines, &packageFaults, &findings);
  const int unconvergedAfterFaults = findings.unconverged;
  findings.unconverged = 0;

  const std::vector<Inspection> beforeAudit = oracle.InspectAll();
  // The audit runs the role in check mode; with --diff, as an administrator
  // runs it, the module also shows each difference.
  setenv("ANSIBLE_DIFF_ALWAYS", "1", 1);
  runs.push_back(Playbook("audit", kAnsibleDir + "/examples/audit.yml", inventory, options.machines,
                          {"audit_fail_on_drift=true"}));
  unsetenv("ANSIBLE_DIFF_ALWAYS");
  oracle.CheckAudit(runs.back(), beforeAudit, &findings);

  if (!machines.Repair(&why)) {
    std::fprintf(stderr, "fleet_sim: %s\n", why.c_str());
    return 2;
  }
  runs.push_back(Playbook("rollout-repaired", kAnsibleDir + "/examples/rollout.yml", inventory,
                          options.machines, rolloutVars));
  oracle.CheckRollout(runs.back(), &findings);
  CheckPackages(runs.back(), machines, &packageFaults, &findings);
  const double simulated =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Ansible's floor beside the rollout of the converged machines, per group.
  std::vector<std::pair<std::string, double>> ratios;  // Converged rollout's speed / ping's.
  double localPing = 0, localRole = 0;                 // The local passes' seconds.
  for (const auto& [group, count] :
       {std::pair<std::string, int>{"local", options.machines - options.ssh},
        std::pair<std::string, int>{"ssh", options.ssh}}) {
    if (count == 0) continue;
    runs.push_back(Playbook("ping-" + group, pingPlaybook, inventory, count, {}, group));
    runs.push_back(Playbook("converged-" + group, convergedPlaybook, inventory, count, {}, group));
    oracle.CheckRollout(runs.back(), &findings);
    CheckPackages(runs.back(), machines, &packageFaults, &findings);
    const PlaybookRun& ping = runs[runs.size() - 2];
    ratios.emplace_back(group, ping.seconds / runs.back().seconds);
    if (group == "local") localPing = ping.seconds, localRole = runs.back().seconds;
  }

  // What fleet_machine adds to each program started on a local machine (a
  // mount namespace and its mounts), which a real machine does not pay; a
  // machine over SSH pays it once, for its sshd. On a converged machine
  // ping starts one program there (the interpreter), the role three (the
  // interpreter, EnableFIPS --status and --check). The estimate takes that time off
  // each pass, spread over the forks that the cores can run at once.
  double launcherMs[2] = {0, 0};  // A start through fleet_machine less a direct one.
  for (const Machine& m : machines.machines()) {
    if (m.access != fleet::Access::kLocal || m.fault != Fault::kDrifted) continue;
    const int times = 20;
    launcherMs[0] =
        MsPerRun({m.python(), "-c", ""}, times) - MsPerRun({"/usr/bin/python3", "-c", ""}, times);
    launcherMs[1] = MsPerRun({m.executable(), "--version"}, times) -
                    MsPerRun({ENABLEFIPS_PATH, "--version"}, times);
    break;
  }
  for (double& ms : launcherMs) ms = std::max(ms, 0.0);
  if (localPing > 0) {
    const int local = options.machines - options.ssh;
    const double parallel = std::min<double>(options.forks, std::thread::hardware_concurrency());
    const double pingSeconds = localPing - local * launcherMs[0] / 1000 / parallel;
    const double roleSeconds =
        localRole - local * (launcherMs[0] + 2 * launcherMs[1]) / 1000 / parallel;
    ratios.emplace_back("local less fleet_machine", pingSeconds / roleSeconds);
  }

  runs.push_back(Playbook("copy", copyPlaybook, inventory, options.machines, {}));

  // The restore. The second state goes out in one batch, as the floor's
  // role does; then the first machine of each connection loses the tool's
  // state (a machine set up again, say), so that the preview and the restore
  // must refuse it. The preview runs as an administrator runs it, with
  // --check --diff.
  // The first machine that installs the package is told by its dpkg that
  // an older version is installed: the second rollout must install the
  // controller's over it (the role asks dpkg for the version before it
  // copies and installs anything).
  const Machine* outdated = nullptr;
  for (const Machine& m : machines.machines())
    if (m.installsPackage) {
      outdated = &m;
      break;
    }
  if (outdated != nullptr) {
    // In place, through the same inode, which the machine's overlay shows.
    const std::string path = outdated->root + "/var/lib/dpkg/status";
    const std::string status = testsupport::ReadFile(path);
    const size_t stanza = status.find("Package: enablefips\n");
    const size_t version = status.find("\nVersion: ", stanza);
    const size_t end = status.find('\n', version + 1);
    if (stanza == std::string::npos || version == std::string::npos || end == std::string::npos ||
        !testsupport::WriteFile(
            path, status.substr(0, version) + "\nVersion: 0.9" + status.substr(end))) {
      std::fprintf(stderr, "fleet_sim: cannot make the package of %s older\n",
                   outdated->name.c_str());
      return 2;
    }
  }
  const std::vector<Inspection> beforeNext = oracle.InspectAll();
  oracle.Want(next);
  runs.push_back(
      Playbook("rollout-next", convergedPlaybook, inventory, options.machines, {"@" + nextVars}));
  oracle.CheckRollout(runs.back(), &findings);
  CheckPackages(runs.back(), machines, &packageFaults, &findings);
  if (outdated != nullptr &&
      testsupport::ReadFile(outdated->root + "/var/log/dpkg.log").find(" upgrade enablefips:") ==
          std::string::npos) {
    ++packageFaults;
    findings.Note(runs.back().name, *outdated,
                  "the package was not installed over an older version", Report());
  }
  std::set<std::string> lost;
  bool lostLocal = false, lostSsh = false;
  for (const Machine& m : machines.machines()) {
    bool& done = m.access == fleet::Access::kLocal ? lostLocal : lostSsh;
    if (done || m.fault != Fault::kDrifted) continue;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m.toolStateDir(), error))
      fs::remove_all(entry.path(), error);
    if (error) {
      std::fprintf(stderr, "fleet_sim: emptying %s: %s\n", m.toolStateDir().c_str(),
                   error.message().c_str());
      return 2;
    }
    lost.insert(m.name);
    done = true;
  }
  const std::vector<Inspection> beforeRestore = oracle.InspectAll();
  runs.push_back(Playbook("restore-check", restorePlaybook, inventory, options.machines, {}, "",
                          {"--check", "--diff"}));
  oracle.CheckRestorePreview(runs.back(), beforeNext, beforeRestore, lost, &findings);
  runs.push_back(Playbook("restore", restorePlaybook, inventory, options.machines, {}));
  oracle.CheckRestore(runs.back(), beforeNext, beforeRestore, lost, &findings);
  oracle.Want(documents.wanted);

  // The table.
  const int n = options.machines;
  std::map<Fault, int> injected;
  for (const Machine& m : machines.machines()) ++injected[m.fault];
  std::printf("Simulated fleet: %d machines, %d forks, seed %u\n", n, options.forks, options.seed);
  for (Fault fault : fleet::kAllFaults)
    std::printf("  %-42s %10d\n", (std::string("machines ") + fleet::FaultName(fault)).c_str(),
                injected[fault]);
  int bySudo = 0, byPassword = 0, packaged = 0;
  for (const Machine& m : machines.machines()) {
    bySudo += m.access == fleet::Access::kSudo;
    byPassword += m.access == fleet::Access::kSudoPassword;
    packaged += m.installsPackage;
  }
  std::printf("  %-42s %10d\n", "machines over SSH, sudo without password", bySudo);
  std::printf("  %-42s %10d\n", "machines over SSH, sudo with password", byPassword);
  std::printf("  %-42s %10d\n", "machines installing the package over SSH", packaged);
  std::printf("  %-42s %10d\n", "unconverged after the faulty rollout", unconvergedAfterFaults);
  std::printf("  %-42s %10d\n", "faults that did not take", findings.faultsMissed);
  std::printf("  %-42s %10d\n", "false greens", findings.falseGreens);
  std::printf("  %-42s %10d\n", "false reds", findings.falseReds);
  std::printf("  %-42s %10d\n", "failures without the tool's reason", findings.noReason);
  std::printf("  %-42s %10d\n", "leftover temporary files", findings.leftovers);
  std::printf("  %-42s %10d\n", "package installs missing or repeated", packageFaults);
  std::printf("  %-42s %10d\n", "unconverged at the end", findings.unconverged);
  std::printf("  %-42s %10d\n", "unrestored", findings.unrestored);
  std::printf("  %-26s %10s %10s %12s %10s\n", "the restore's verdicts", "restored", "refused",
              "false greens", "false reds");
  for (const char* run : {"restore-check", "restore"})
    for (const char* connection : {"local", "SSH"}) {
      const auto found = findings.verdicts.find({run, connection});
      if (found == findings.verdicts.end()) continue;
      const Verdicts& v = found->second;
      std::printf("  %-26s %10d %10d %12d %10d\n", (std::string(run) + ", " + connection).c_str(),
                  v.restored, v.refused, v.falseGreens, v.falseReds);
    }
  std::printf("  %-42s %10.1f\n", "wall time of the three runs (s)", simulated);
  std::printf("  %-42s %10.1f\n", "machines per second (three runs)", 3.0 * n / simulated);
  for (const PlaybookRun& run : runs)
    std::printf("  %-42s %10.1f  (exit %d)\n", ("ms per machine, " + run.name).c_str(),
                1000.0 * run.seconds / run.hosts, run.status);
  if (localPing > 0) {
    std::printf("  %-42s %10.1f\n", "ms fleet_machine adds to python3's start", launcherMs[0]);
    std::printf("  %-42s %10.1f\n", "ms fleet_machine adds to EnableFIPS's start", launcherMs[1]);
  }
  for (const auto& [group, ratio] : ratios)
    std::printf("  %-42s %10.2f\n", ("converged rollout / ping, " + group + " (speed)").c_str(),
                ratio);
  for (const std::string& line : findings.details) std::printf("%s\n", line.c_str());

  for (const PlaybookRun& run : runs)
    if (run.status < 0 || static_cast<int>(run.reports.size()) != run.hosts) {
      std::printf("%s: exit %d with %zu of %d machines reported; its log:\n%s\n", run.name.c_str(),
                  run.status, run.reports.size(), run.hosts,
                  testsupport::ReadFile(std::string(kWork) + "/" + run.name + ".log").c_str());
      findings.unconverged += std::max(1, run.hosts - static_cast<int>(run.reports.size()));
    }
  if (!options.keep.empty()) {
    std::error_code error;
    fs::copy(kWork, options.keep,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  }
  const bool clean = findings.falseGreens == 0 && findings.falseReds == 0 &&
                     findings.noReason == 0 && findings.leftovers == 0 &&
                     findings.faultsMissed == 0 && findings.unconverged == 0 &&
                     findings.unrestored == 0 && packageFaults == 0 && runs[2].status == 0;
  return clean ? 0 : 1;
}

bool ParseOptions(int argc, char* argv[], int first, Options* options) {
  for (int i = first; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--machines")
      options->machines = std::atoi(value.c_str());
    else if (name == "--forks")
      options->forks = std::atoi(value.c_str());
    else if (name == "--seed")
      options->seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    else if (name == "--keep")
      options->keep = value;
    else if (name == "--ssh")
      options->ssh = std::atoi(value.c_str());
    else if (name == "--package")
      options->package = value;
    else
      return false;
  }
  return (argc - first) % 2 == 0 && options->machines >= 7 && options->forks >= 1 &&
         options->ssh >= 0 && options->ssh <= options->machines;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool inside = argc > 1 && std::strcmp(argv[1], "--inside") == 0;
  Options options;
  if (!ParseOptions(argc, argv, inside ? 2 : 1, &options)) {
    std::fprintf(stderr,
                 "usage: fleet_sim [--machines N (7 or more)] [--forks F] [--seed S] [--ssh N]\n"
                 "                 [--package DEB] [--keep DIR]\n");
    return 2;
  }
  if (inside) return Inside(options);

  if (!sandbox::ToolSandbox::NamespacesUnavailable().empty()) {
    std::fprintf(stderr, "fleet_sim: cannot create private namespaces: %s\n",
                 sandbox::ToolSandbox::NamespacesUnavailable().c_str());
    return 2;
  }
  if (getuid() != 0) {
    std::fprintf(stderr, "fleet_sim: the simulated machines need root\n");
    return 2;
  }
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 2;
  self[length] = '\0';
  sandbox::ToolSandbox box;
  sandbox::RunOptions run;
  run.program = self;
  run.args.assign(argv, argv + argc);
  run.args[0] = "--inside";
  for (size_t i = 1; i < run.args.size(); ++i)
    if (run.args[i - 1] == "--keep" || run.args[i - 1] == "--package")
      run.args[i] = fs::absolute(run.args[i]);
  run.input = std::string();
  run.timeLimit = std::chrono::hours(6);
  const sandbox::RunResult result = box.Run(run);
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  if (!result.error.empty()) {
    std::fprintf(stderr, "fleet_sim: %s\n", result.error.c_str());
    return 2;
  }
  if (result.exited) return result.exitStatus;
  std::fprintf(stderr, "fleet_sim: killed by signal %d\n", result.termSignal);
  return 2;
}
