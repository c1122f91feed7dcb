// The fleet's plan, and its faults as a run of the tool meets them: built in
// the sandbox (as root, with the real tool holding the lock through
// fleet_machine), observed from outside the machines, then repaired.
#include "tests/fleet/Fleet.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "sandbox/Fd.h"
#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using fleet::Fault;
using fleet::Machine;

// Only faults that occur get an entry, so comparing two maps also shows any unexpected kind.
std::map<Fault, int> Count(const std::vector<Machine>& machines) {
  std::map<Fault, int> counts;
  for (const Machine& m : machines) ++counts[m.fault];
  return counts;
}

// With 7 machines each share rounds to 0 and is raised to 1, leaving one drifted. With 1000 the
// shares give 50, 30, 30, 20, 20 and 50, 200 in all, leaving 800 drifted.
TEST(PlanFleetTest, HasEveryFaultAtItsShareAndAtLeastOnce) {
  struct Case {
    int machines;
    std::map<Fault, int> expected;
  } cases[] = {
      {7,
       {{Fault::kDrifted, 1},
        {Fault::kConverged, 1},
        {Fault::kInitNotExecutable, 1},
        {Fault::kFullDisk, 1},
        {Fault::kPolicyIsDirectory, 1},
        {Fault::kSyslogStopped, 1},
        {Fault::kLockHeld, 1}}},
      {1000,
       {{Fault::kDrifted, 800},
        {Fault::kConverged, 50},
        {Fault::kInitNotExecutable, 50},
        {Fault::kFullDisk, 30},
        {Fault::kPolicyIsDirectory, 30},
        {Fault::kSyslogStopped, 20},
        {Fault::kLockHeld, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machines);
    const std::vector<Machine> plan = fleet::PlanFleet("/f", c.machines, 7);
    EXPECT_EQ(Count(plan), c.expected);
    std::set<std::string> names;
    for (const Machine& m : plan) {
      names.insert(m.name);
      EXPECT_EQ(m.root, "/f/" + m.name);
      // The run that holds the lock asks before overwriting a policy.
      if (m.fault == Fault::kLockHeld) {
        // Guaranteed by PlanFleet moving kNoFile to kFipsOff for the lock-holding machines.
        EXPECT_NE(m.drift, fleet::Drift::kNoFile);
      }
    }
    EXPECT_EQ(names.size(), plan.size());
  }
}

TEST(PlanFleetTest, SeedDecidesWhichMachinesAreFaulty) {
  const auto faults = [](uint32_t seed) {
    std::vector<Fault> faults;
    for (const Machine& m : fleet::PlanFleet("/f", 200, seed)) faults.push_back(m.fault);
    return faults;
  };
  EXPECT_EQ(faults(1), faults(1));
  // For 200 machines, another seed is expected to spread the faults differently.
  EXPECT_NE(faults(1), faults(2));
}

TEST(PlanFleetTest, SshReachesOneMachineOfEachFaultFirstAlternatingSudo) {
  struct Case {
    int machines, ssh;
    size_t faultsOverSsh;  // Distinct faults among the machines reached over SSH.
  } cases[] = {{7, 0, 0}, {7, 7, 7}, {50, 3, 3}, {1000, 12, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.machines) + " machines, " + std::to_string(c.ssh) + " over SSH");
    const std::vector<Machine> plan = fleet::PlanFleet("/f", c.machines, 7, c.ssh);
    // Reaching a machine over SSH may change only its access and port, never its fault.
    EXPECT_EQ(Count(plan), Count(fleet::PlanFleet("/f", c.machines, 7))) << "SSH moved a fault";
    std::set<Fault> faults;
    std::set<int> ports;
    std::vector<fleet::Access> accesses;
    for (const Machine& m : plan) {
      if (m.access == fleet::Access::kLocal) {
        EXPECT_EQ(m.port, 0);
        continue;
      }
      faults.insert(m.fault);
      ports.insert(m.port);
      EXPECT_GE(m.port, fleet::kFirstSshPort);
      accesses.push_back(m.access);
    }
    EXPECT_EQ(accesses.size(), static_cast<size_t>(c.ssh));
    EXPECT_EQ(ports.size(), accesses.size());
    EXPECT_EQ(faults.size(), c.faultsOverSsh);
    const auto password =
        std::count(accesses.begin(), accesses.end(), fleet::Access::kSudoPassword);
    // kSudo comes first, so an odd count rounds down: 7 over SSH gives 3 that ask, 12 gives 6.
    EXPECT_EQ(password, c.ssh / 2) << "every other machine's sudo asks for a password";
  }
}

// What a run of the tool would meet on a machine, as one line.
std::string Observe(const Machine& m) {
  std::string line = m.name + " " + fleet::FaultName(m.fault) + ":";
  struct stat info;
  if (stat(m.policyFile().c_str(), &info) != 0)
    line += " policy=none";
  else if (S_ISDIR(info.st_mode))
    line += " policy=directory";
  else
    line += " policy=" + testsupport::ReadFile(m.policyFile()).substr(0, 1);
  line += access((m.root + "/init.d/halvorend").c_str(), X_OK) == 0 ? " script=runs"
                                                                    : " script=refused";

  sandbox::Fd lock(open((m.runDir() + "/enablefips/lock").c_str(), O_RDONLY | O_CLOEXEC));
  struct flock query = {};
  query.l_type = F_WRLCK;
  // F_GETLK reports a conflicting fcntl lock held by another process; if the lock file cannot be
  // opened, fcntl fails on -1 and the lock reads as free.
  const bool held = fcntl(lock.get(), F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  line += held ? " lock=held" : " lock=free";

  const std::string probe = m.installDir() + "/probe";
  const std::string block(4096, 'x');
  // A 4096-byte write fails on the full 64k tmpfs; the probe is removed at once, so later
  // observations see the same room.
  line += testsupport::WriteFile(probe, block) ? " disk=room" : " disk=full";
  unlink(probe.c_str());

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (m.root + "/log.sock").c_str());
  sandbox::Fd log(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // No log.sock means no connect, reported as the machine's own syslog; a full queue makes the
  // non-blocking send fail.
  if (connect(log.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    line += " syslog=machine's";
  else
    line += send(log.get(), "x", 1, MSG_DONTWAIT) == 1 ? " syslog=reads" : " syslog=full";
  return line;
}

// Runs in the sandbox: builds seven machines, one of each kind, and writes
// what a run would meet on each, before and after the repair, to /opt/seen.
void BuildObserveRepair() {
  std::string why;
  fs::create_directories("/dev/shm");
  // The machines live below a fresh tmpfs at /dev/shm, mode 1777 like the usual one.
  if (!sandbox::MountTmpfs("/dev/shm", "mode=1777", &why)) throw std::runtime_error(why);
  fleet::Documents documents;
  documents.wanted = "W\n";
  for (fleet::Drift drift :
       {fleet::Drift::kFipsOff, fleet::Drift::kOtherPolicies, fleet::Drift::kOtherServers})
    documents.drifted[drift] = "D\n";
  // Seven machines give one of each kind, as the plan test above checks for seed 7 and the counts
  // guarantee for any seed.
  std::vector<Machine> plan = fleet::PlanFleet("/dev/shm/fleet", 7, 3);
  for (Machine& m : plan)  // A policy on every machine, so each shows its fault alone.
    if (m.drift == fleet::Drift::kNoFile) m.drift = fleet::Drift::kFipsOff;
  fleet::Fleet machines(plan, FLEET_MACHINE_PATH, FAKE_INITSCRIPT_PATH);
  if (!machines.Create(documents, &why)) throw std::runtime_error(why);
  std::string seen;
  for (const Machine& m : machines.machines()) seen += "before " + Observe(m) + "\n";
  if (!machines.Repair(&why)) throw std::runtime_error(why);
  for (const Machine& m : machines.machines()) seen += "after " + Observe(m) + "\n";
  testsupport::WriteFile("/opt/seen", seen);
}

// Runs in the sandbox: builds a machine whose sudo asks no password and one
// whose sudo asks one, both over SSH, and writes what the controller meets
// through ssh on each to /opt/seen, then whether the login exists outside.
void BuildSshMachines() {
  std::string why;
  fs::create_directories("/dev/shm");
  if (!sandbox::MountTmpfs("/dev/shm", "mode=1777", &why) || !fleet::EnterPrivateNetwork(&why))
    throw std::runtime_error(why);
  fleet::Documents documents;
  documents.wanted = "W\n";
  documents.drifted[fleet::Drift::kFipsOff] = "D\n";
  // Two over SSH: one kSudo and one kSudoPassword. The local machines are removed, so only these
  // two are built.
  std::vector<Machine> plan = fleet::PlanFleet("/dev/shm/fleet", 7, 3, 2);
  plan.erase(std::remove_if(plan.begin(), plan.end(),
                            [](const Machine& m) { return m.access == fleet::Access::kLocal; }),
             plan.end());
  // Both become plain drifted machines with the "D" policy, so only their access differs.
  for (Machine& m : plan) {
    m.fault = Fault::kDrifted;
    m.drift = fleet::Drift::kFipsOff;
  }
  fleet::Fleet machines(plan, FLEET_MACHINE_PATH, FAKE_INITSCRIPT_PATH);
  if (!machines.Create(documents, &why)) throw std::runtime_error(why);
  // What the login is, whether sudo asks, root through sudo with the
  // password, and the machine's own files and package database as root.
  const std::string command =
      std::string("id -un; sudo -n true 2>/dev/null && echo sudo=free || echo sudo=asks; ") +
      "echo " + fleet::kSshPassword + " | sudo -S -p '' sh -c '" +
      "id -u; cat /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml; test -x /etc/init.d/halvorend "
      "&& echo script; touch /var/lib/dpkg/probe /usr/probe /etc/probe && echo wrote'";
  std::string seen;
  // Moves the kSudo machine to the front of plan, so the output order is fixed whatever order
  // PlanFleet chose; plan and machines.machines() hold the machines in the same order.
  for (const Machine& m : machines.machines()) {
    if (m.access != fleet::Access::kSudo) continue;
    std::swap(plan.front(), plan[&m - &machines.machines()[0]]);  // sudo without password first
  }
  for (const Machine& m : plan) {
    // BatchMode forbids prompts, and the strict check against the file Create wrote makes a wrong
    // host key fail the connection.
    const std::string said = testsupport::RunCommand(
        "/usr/bin/ssh -n -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
        machines.knownHosts() + " -i " + machines.clientKey() + " -p " + std::to_string(m.port) +
        " " + fleet::kSshUser + "@127.0.0.1 \"" + command + "\"");
    seen += std::string(fleet::AccessName(m.access)) + ": " + said;
    // Checked from the sandbox's own view: "inside only" means the root write stayed within the
    // machine's own layers.
    for (const char* probe : {"/var/lib/dpkg/probe", "/usr/probe", "/etc/probe"})
      seen += std::string(probe) + (fs::exists(probe) ? " outside\n" : " inside only\n");
  }
  seen += std::string("login outside: ") + (getpwnam(fleet::kSshUser) ? "yes" : "no") + "\n";
  testsupport::WriteFile("/opt/seen", seen);
}

class FleetTest : public ::testing::Test {
 protected:
  // Skips the whole fixture when private namespaces cannot be made.
  void SetUp() override {
    if (!sandbox::ToolSandbox::NamespacesUnavailable().empty())
      SANDBOX_SKIP("the machine does not allow private namespaces: " +
                   sandbox::ToolSandbox::NamespacesUnavailable());
  }

  // Runs build in a sandbox of its own as the machine's root and returns
  // what it left in /opt/seen; a failed run fails the test.
  std::string Seen(std::function<void()> build,
                   std::chrono::seconds timeLimit = std::chrono::seconds(60)) {
    sandbox::ToolSandbox box;
    EXPECT_EQ(box.error(), "");
    sandbox::RunOptions options;
    // The program is only /bin/true; the work happens in prepare, and the result is read back from
    // the sandbox's /opt/seen.
    options.program = "/bin/true";
    options.prepare = std::move(build);
    options.timeLimit = timeLimit;
    const sandbox::RunResult result = box.Run(options);
    EXPECT_EQ(result.error, "");
    return testsupport::ReadFile(box.OptPath("seen"));
  }
};

TEST_F(FleetTest, EachFaultMeetsARunAndRepairUndoesIt) {
  // This program runs in a user namespace of its own (PrivateOptMain) where
  // every user is root; the machines' overlays need the machine's root.
  if (!sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP("the simulated machines need root outside a user namespace");
  std::map<std::string, std::string> before, after;
  std::istringstream lines(Seen(BuildObserveRepair));
  for (std::string line; std::getline(lines, line);) {
    // Example: "after m0003 install directory full: policy=D ..." gives when "after" and kind
    // "install directory full". The kind contains spaces, so only the colon ends it.
    const size_t name = line.find(' ') + 1, colon = line.find(':');
    const std::string when = line.substr(0, name - 1);
    const std::string kind =
        line.substr(line.find(' ', name) + 1, colon - line.find(' ', name) - 1);
    (when == "before" ? before : after)[kind] = line.substr(colon + 2);
  }
  const std::string healthy = "script=runs lock=free disk=room syslog=machine's";
  const std::map<std::string, std::string> expectedBefore = {
      {"drifted", "policy=D " + healthy},
      {"already converged", "policy=W " + healthy},
      {"init script not executable",
       "policy=D script=refused lock=free disk=room syslog=machine's"},
      {"install directory full", "policy=D script=runs lock=free disk=full syslog=machine's"},
      {"policy file is a directory", "policy=directory " + healthy},
      {"syslog stopped reading", "policy=D script=runs lock=free disk=room syslog=full"},
      {"another run holds the lock", "policy=D script=runs lock=held disk=room syslog=machine's"},
  };
  EXPECT_EQ(before, expectedBefore);
  // After the repair the directory is gone and no policy file remains, the converged machine keeps
  // W, and every other machine keeps D.
  std::map<std::string, std::string> expectedAfter;
  for (const auto& [kind, line] : expectedBefore)
    expectedAfter[kind] = (kind == "already converged"            ? "policy=W "
                           : kind == "policy file is a directory" ? "policy=none "
                                                                  : "policy=D ") +
                          healthy;
  EXPECT_EQ(after, expectedAfter);
}

TEST_F(FleetTest, SshMachineAdmitsItsLoginAndSudoMakesItRootInsideItsOwnView) {
  if (!sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP("the simulated machines need root outside a user namespace");
  const std::string seen = Seen(BuildSshMachines, std::chrono::seconds(120));
  // Inside, sudo gives uid 0, the policy reads D, the script is executable and the probes are
  // written.
  const std::string inside = "0\nD\nscript\nwrote\n";
  const std::string probes =
      "/var/lib/dpkg/probe inside only\n/usr/probe inside only\n/etc/probe inside only\n";
  EXPECT_EQ(seen, std::string("ssh, sudo: ") + fleet::kSshUser + "\nsudo=free\n" + inside + probes +
                      "ssh, sudo with password: " + fleet::kSshUser + "\nsudo=asks\n" + inside +
                      probes + "login outside: no\n");
}

// What Inspect reads: the policy, restarts against the write, temporary
// files left behind and an owed restart.
TEST_F(FleetTest, InspectSeesRestartsLeftoversAndOwedRestarts) {
  SKIP_WITHOUT_PRIVATE_OPT();
  // Defaults: kDrifted with kNoFile and local access, so Create writes no policy file and makes no
  // controller.
  Machine m;
  m.name = "m0001";
  m.root = "/opt/inspect";
  fleet::Fleet machines({m}, FLEET_MACHINE_PATH, FAKE_INITSCRIPT_PATH);
  fleet::Documents documents;
  documents.wanted = "W\n";
  std::string why;
  ASSERT_TRUE(machines.Create(documents, &why)) << why;

  fleet::Inspection seen = machines.Inspect(m);
  EXPECT_FALSE(seen.policyIsFile);
  EXPECT_EQ(seen.restarts, 0);
  EXPECT_FALSE(seen.restartedAfterWrite());
  EXPECT_FALSE(seen.restartOwed);

  ASSERT_TRUE(testsupport::WriteFile(m.restartRecord(), "- 1 2 3 -\n"));
  ASSERT_TRUE(testsupport::WriteFile(m.policyFile(), "W\n"));
  // File times move in clock ticks: the restart goes a second back.
  struct stat written;
  ASSERT_EQ(stat(m.policyFile().c_str(), &written), 0);
  // The restart record's times are set a second before the policy's, so one restart exists but
  // does not follow the write.
  const timespec earlier[2] = {{written.st_mtim.tv_sec - 1, 0}, {written.st_mtim.tv_sec - 1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, m.restartRecord().c_str(), earlier, 0), 0);
  seen = machines.Inspect(m);
  EXPECT_TRUE(seen.policyIsFile);
  EXPECT_EQ(seen.policy, "W\n");
  EXPECT_EQ(seen.restarts, 1);
  EXPECT_FALSE(seen.restartedAfterWrite()) << "the restart came before the write";

  // Over SSH the module keeps its marker beside the tool's own state.
  fs::create_directories(m.toolStateDir());
  // Other files of the tool's state do not mean a restart is owed; only the restart-owed marker
  // does.
  ASSERT_TRUE(testsupport::WriteFile(m.toolStateDir() + "/previous.xml", "P\n"));
  EXPECT_FALSE(machines.Inspect(m).restartOwed) << "the tool's state is no owed restart";
  ASSERT_TRUE(testsupport::WriteFile(m.toolStateDir() + "/restart-owed", "{}\n"));
  EXPECT_TRUE(machines.Inspect(m).restartOwed);
  fs::remove(m.toolStateDir() + "/restart-owed");

  // Rewriting the record gives it a current modification time, at or after the policy's, and two
  // lines count as two restarts.
  ASSERT_TRUE(testsupport::WriteFile(m.restartRecord(), "- 1 2 3 -\n- 4 5 6 -\n"));
  ASSERT_TRUE(testsupport::WriteFile(m.installDir() + "/.QuorvalinkLocalPolicy.xml.a1B2c3", ""));
  ASSERT_TRUE(testsupport::WriteFile(m.installDir() + "/QuorvalinkLocalPolicy.xml.bak", ""));
  // Any entry in the state directory makes a restart owed.
  ASSERT_TRUE(testsupport::WriteFile(m.stateDir() + "/restart", ""));
  seen = machines.Inspect(m);
  EXPECT_EQ(seen.restarts, 2);
  EXPECT_TRUE(seen.restartedAfterWrite());
  EXPECT_THAT(seen.leftovers, ::testing::ElementsAre(".QuorvalinkLocalPolicy.xml.a1B2c3"));
  EXPECT_TRUE(seen.restartOwed);
}

}  // namespace
