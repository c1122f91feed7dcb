#ifndef TESTS_FLEET_FLEET_H_
#define TESTS_FLEET_FLEET_H_

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fleet {

// What is wrong with a simulated machine when the rollout arrives.
enum class Fault {
  kDrifted,            // Nothing: its policy differs (see Drift) and a run mends it.
  kConverged,          // Nothing: it already holds the wanted policy.
  kInitNotExecutable,  // The agent's init script lacks its execute bits.
  kFullDisk,           // The install directory is a small tmpfs, full.
  kPolicyIsDirectory,  // A directory stands at the policy file's path.
  kSyslogStopped,      // /dev/log is a datagram socket whose full queue nobody reads.
  kLockHeld,           // Another run of the tool holds the lock, waiting at its question.
};
const Fault kAllFaults[] = {Fault::kDrifted,  Fault::kConverged,         Fault::kInitNotExecutable,
                            Fault::kFullDisk, Fault::kPolicyIsDirectory, Fault::kSyslogStopped,
                            Fault::kLockHeld};
const char* FaultName(Fault fault);
// True for the faults that keep a run of the tool from converging the machine.
bool FaultStopsConvergence(Fault fault);

// How a machine's policy differs from the wanted one before the rollout.
enum class Drift { kFipsOff, kOtherPolicies, kOtherServers, kNoFile };

// How Ansible reaches a machine: its local connection as root, or SSH on the
// machine's own port as kSshUser, who becomes root through sudo with or
// without a password.
enum class Access { kLocal, kSudo, kSudoPassword };
const char* AccessName(Access access);

// The login of the machines reached over SSH, who exists in those machines'
// own /etc only, and the password that sudo asks of it where it asks one.
constexpr char kSshUser[] = "fleetadmin";
constexpr int kSshUserId = 4711;
constexpr char kSshPassword[] = "sudo-on-the-fleet";

// One simulated machine: a directory with bin/, init.d/, opt/, run/ (where
// the tool keeps its lock) and the state directory that Ansible's module
// keeps below var/lib/enablefips. A machine reached over SSH also has etc/, usr/ and var/ as the
// upper layers of its own /etc, /usr and /var, ssh/ with its sshd's configuration, and home/, its
// login's home.
struct Machine {
  std::string name;  // The inventory's host name: m0001, m0002...
  std::string root;  // Its directory on this machine.
  Fault fault = Fault::kDrifted;
  Drift drift = Drift::kNoFile;
  Access access = Access::kLocal;
  int port = 0;                  // Its sshd's port on 127.0.0.1 when reached over SSH.
  bool installsPackage = false;  // The role installs the package from the controller.

  std::string bin() const { return root + "/bin"; }
  std::string executable() const { return root + "/bin/EnableFIPS"; }
  std::string python() const { return root + "/bin/python3"; }
  std::string sshd() const { return root + "/bin/sshd"; }
  std::string home() const { return root + "/home"; }
  std::string stateDir() const { return root + "/var/lib/enablefips"; }
  // The tool's own state (its record of the last write and the policy that
  // write replaced), which fleet_machine binds over the machine's
  // /var/lib/enablefips.
  std::string toolStateDir() const { return root + "/tool-state"; }
  std::string runDir() const { return root + "/run"; }
  std::string installDir() const { return root + "/opt/qelvo/quorvalink"; }
  std::string policyFile() const { return installDir() + "/QuorvalinkLocalPolicy.xml"; }
  // Appended to by the stand-in init script at each restart, one line each.
  std::string restartRecord() const { return root + "/opt/fake-initscript.runs"; }
};

// What a machine holds, as read from outside Ansible.
struct Inspection {
  bool policyIsFile = false;
  std::string policy;  // The policy file's bytes when it is a file.
  timespec policyTime{};
  int restarts = 0;                    // Lines of the restart record.
  timespec restartTime{};              // The restart record's last change.
  std::vector<std::string> leftovers;  // Temporary files of the policy's in the install directory.
  bool restartOwed =
      false;  // The module's state directory holds something, or the tool's its marker.

  // True when the agent restarted at or after the policy's last write.
  bool restartedAfterWrite() const;
};

// The documents a machine may hold, rendered by the real tool.
struct Documents {
  std::string wanted;
  std::map<Drift, std::string> drifted;  // Every Drift but kNoFile.
};

// The plan of n machines below root: at least one machine of each fault
// whatever n, otherwise the shares 5% init script not executable, 3% full
// disk, 3% policy is a directory, 2% syslog stopped, 2% lock held, 5%
// converged, the rest drifted; the faults are spread and the drifts chosen
// from seed, the same for the same n and seed. ssh machines (at most n) are
// reached over SSH: one of each fault first, as far as ssh goes, then the
// first others; they alternate between sudo without and with a password and
// listen on ports from kFirstSshPort on.
std::vector<Machine> PlanFleet(const std::string& root, int n, uint32_t seed, int ssh = 0);
constexpr int kFirstSshPort = 2201;

// Gives the calling process a network namespace of its own with its loopback
// up, so that the machines' sshd ports meet no other program's. False with why.
bool EnterPrivateNetwork(std::string* why);

// Builds, inspects and repairs the machines of a plan. Holds what keeps the
// faults alive (the syslog sockets, the runs holding the lock) and the sshd
// of each machine reached over SSH; the destructor releases them. The
// controller's SSH key and known hosts file are made in a directory
// "controller" beside the machines. Not copyable.
class Fleet {
 public:
  // launcher: fleet_machine; initScript: the stand-in for the agent's init
  // script. Both are absolute paths.
  Fleet(std::vector<Machine> machines, std::string launcher, std::string initScript);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  const std::vector<Machine>& machines() const { return machines_; }
  // The controller's private key, whose public half every machine reached
  // over SSH accepts, and the known hosts file holding those machines' host
  // keys; both exist once Create has succeeded.
  std::string clientKey() const { return controller_ + "/id_ed25519"; }
  std::string knownHosts() const { return controller_ + "/known_hosts"; }

  // Creates every machine with its drift and its fault. Must run inside a
  // private mount namespace (the full disks are tmpfs mounts), and in a
  // private network namespace when a machine is reached over SSH; each sshd
  // accepts connections when Create returns. False with why.
  bool Create(const Documents& documents, std::string* why);
  Inspection Inspect(const Machine& machine) const;
  // Undoes every fault: the script gets its execute bits, the disk its room,
  // the directory goes, syslog reads again, the waiting runs are answered.
  bool Repair(std::string* why);

 private:
  struct Held;  // What one faulty machine keeps open.
  bool CreateMachine(const Machine& machine, const Documents& documents, std::string* why);
  bool HoldLock(const Machine& machine, std::string* why);
  bool StopSyslog(const Machine& machine, std::string* why);
  bool CreateController(std::string* why);
  bool StartSshd(const Machine& machine, std::string* why);

  std::vector<Machine> machines_;
  std::string launcher_, initScript_, controller_;
  std::vector<std::unique_ptr<Held>> held_;
  std::vector<pid_t> sshds_;
};

}  // namespace fleet

#endif  // TESTS_FLEET_FLEET_H_
