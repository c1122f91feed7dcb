/*
 * Builds the simulated machines of a fleet plan as directory trees, gives each its fault, and
 * later reads and undoes those faults. PlanFleet decides from a seed which machine gets which
 * fault, drift and access. Create makes the controller's SSH key once if any machine is reached
 * over SSH, then CreateMachine lays out each machine, writes its policy, starts its sshd and
 * applies its fault last. Faults that need a live resource (a filled syslog socket, a waiting run)
 * keep it in a Held owned by held_, and sshd pids sit in sshds_. Repair releases the Held entries
 * before it fixes files, and the destructors stop whatever still runs.
 */
#include "tests/fleet/Fleet.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include "sandbox/Fd.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace fleet {

namespace fs = std::filesystem;
using sandbox::Fd;

namespace {

// HoldLock reads the waiting run's standard output until this exact text appears.
const char kQuestion[] = "overwrite them?[y/N] ";
// Inspect counts every install directory entry starting with this prefix as a leftover, so a
// backup named without the leading dot does not count.
const char kTemporaryPrefix[] = ".QuorvalinkLocalPolicy.xml.";
// The collection's marker of an owed agent restart, in its state directory.
const char kRestartMarker[] = "restart-owed";

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Compares nanoseconds only when the seconds are equal, and equal times count as later: {5, 100}
// against {5, 100} gives true, {5, 99} against {5, 100} false.
bool Later(const timespec& a, const timespec& b) {  // a at or after b
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Writes to path until the file system is full.
bool FillDisk(const std::string& path, std::string* why) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    *why = Errno("creating " + path);
    return false;
  }
  // A short final write still returns a positive count, so the loop ends only when a write fails
  // outright; only ENOSPC counts as success, and any other errno fails with why.
  const std::string block(4096, 'x');
  for (;;) {
    if (write(fd.get(), block.data(), block.size()) < 0) {
      if (errno == ENOSPC) return true;
      *why = Errno("filling " + path);
      return false;
    }
  }
}

// Makes a new key pair without a passphrase at path and path.pub.
bool MakeKey(const std::string& path, const std::string& comment, std::string* why) {
  // Any output at all counts as failure, along with a missing .pub file; the empty -N gives no
  // passphrase and stdin from /dev/null keeps ssh-keygen from prompting.
  const std::string said = testsupport::RunCommand("/usr/bin/ssh-keygen -q -t ed25519 -N '' -C " +
                                                   comment + " -f " + path + " </dev/null");
  if (!said.empty() || !fs::exists(path + ".pub")) {
    *why = "ssh-keygen for " + path + ": " + said;
    return false;
  }
  return true;
}

// True once something accepts connections on 127.0.0.1:port.
bool Accepts(int port) {
  // A failed socket leaves the descriptor negative and the && skips connect; Fd closes the socket
  // on return, so repeated probes leave nothing open.
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd.get() >= 0 &&
         connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The files of a machine reached over SSH that differ from the controller's
// /etc, below the upper layer etc: its login in the user database, sudo for
// it (with or without a password), and sudo's PAM stack without the session
// records, which would block the login on a machine whose syslog stopped
// reading (sudo's own log is off for the same reason).
bool WriteSshEtc(const Machine& m, std::string* why) {
  const std::string etc = m.root + "/etc";
  const std::string user = kSshUser, id = std::to_string(kSshUserId);
  struct crypt_data data {};
  // The salt is fixed, so every machine gets the same shadow line; crypt_r may report failure
  // either as null or as a string starting with '*', and both are caught.
  const char* hash = crypt_r(kSshPassword, "$6$fleetsimulation$", &data);
  if (hash == nullptr || hash[0] == '*') {
    *why = Errno("hashing the login's password");
    return false;
  }
  // Only kSudo gets NOPASSWD; kSudoPassword falls to a rule where sudo asks. kLocal never reaches
  // here, because only StartSshd calls this.
  const std::string sudoers = "Defaults:" + user + " !use_pty, !syslog, !lecture\n" + user +
                              " ALL=(ALL:ALL) " + (m.access == Access::kSudo ? "NOPASSWD: " : "") +
                              "ALL\n";
  // passwd, group and shadow start from the controller's own files and append the login, so root
  // and the other users still exist inside the machine's view.
  const std::pair<std::string, std::string> files[] = {
      {"passwd", testsupport::ReadFile("/etc/passwd") + user + ":x:" + id + ":" + id +
                     ":fleet administrator:" + m.home() + ":/bin/sh\n"},
      {"group", testsupport::ReadFile("/etc/group") + user + ":x:" + id + ":\n"},
      {"shadow",
       testsupport::ReadFile("/etc/shadow") + user + ":" + hash + ":20000:0:99999:7:::\n"},
      {"sudoers.d/" + user, sudoers},
      {"pam.d/sudo",
       "auth required pam_unix.so\naccount required pam_permit.so\n"
       "session required pam_permit.so\n"},
  };
  std::error_code error;
  for (const std::string& dir : {etc + "/sudoers.d", etc + "/pam.d"})
    fs::create_directories(dir, error);
  // error is checked before each write, so a failed directory creation fails the first write.
  for (const auto& [name, text] : files)
    if (error || !testsupport::WriteFile(etc + "/" + name, text)) {
      *why = "writing " + etc + "/" + name;
      return false;
    }
  // shadow gets 0640 and the sudoers file 0440, because sudo checks the modes of the files it
  // reads. chown then covers only the etc directory itself, not the files below it.
  fs::permissions(etc + "/shadow", fs::perms(0640), error);
  fs::permissions(etc + "/sudoers.d/" + user, fs::perms(0440), error);
  if (error || chown(etc.c_str(), 0, 0) != 0) {
    *why = "setting the modes below " + etc;
    return false;
  }
  return true;
}

}  // namespace

const char* AccessName(Access access) {
  switch (access) {
    case Access::kLocal:
      return "local";
    case Access::kSudo:
      return "ssh, sudo";
    case Access::kSudoPassword:
      return "ssh, sudo with password";
  }
  return "?";
}

// A new network namespace has only a loopback interface, and it starts down; without the steps
// below no sshd could listen on 127.0.0.1.
bool EnterPrivateNetwork(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = Errno("a network namespace");
    return false;
  }
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (fd.get() < 0 || ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
    *why = Errno("reading the loopback's flags");
    return false;
  }
  // A read, modify and write of the flags, so the loopback's other flags stay as they were.
  request.ifr_flags |= IFF_UP;
  if (ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) {
    *why = Errno("bringing the loopback up");
    return false;
  }
  return true;
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kDrifted:
      return "drifted";
    case Fault::kConverged:
      return "already converged";
    case Fault::kInitNotExecutable:
      return "init script not executable";
    case Fault::kFullDisk:
      return "install directory full";
    case Fault::kPolicyIsDirectory:
      return "policy file is a directory";
    case Fault::kSyslogStopped:
      return "syslog stopped reading";
    case Fault::kLockHeld:
      return "another run holds the lock";
  }
  return "?";
}

// kSyslogStopped, kDrifted and kConverged give false: a run still converges those machines.
bool FaultStopsConvergence(Fault fault) {
  return fault == Fault::kInitNotExecutable || fault == Fault::kFullDisk ||
         fault == Fault::kPolicyIsDirectory || fault == Fault::kLockHeld;
}

// Needs at least one restart line, because restartTime stays zero without a record. Example:
// restarts 1, restartTime {10, 0} and policyTime {10, 0} give true, since equal times count.
bool Inspection::restartedAfterWrite() const {
  return restarts > 0 && Later(restartTime, policyTime);
}

std::vector<Machine> PlanFleet(const std::string& root, int n, uint32_t seed, int ssh) {
  // Percent shares in order of assignment; kDrifted is not listed, so every machine left over
  // keeps the default kDrifted.
  const std::pair<Fault, int> shares[] = {
      {Fault::kInitNotExecutable, 5}, {Fault::kFullDisk, 3}, {Fault::kPolicyIsDirectory, 3},
      {Fault::kSyslogStopped, 2},     {Fault::kLockHeld, 2}, {Fault::kConverged, 5},
  };
  // The shuffle and the drift draws take values from this one engine in a fixed order, so the same
  // n and seed give the same plan.
  std::mt19937 random(seed);
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);

  std::vector<Machine> machines(n);
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%04d", i + 1);
    machines[i].name = name;
    machines[i].root = root + "/" + name;
    // Draws one of the four Drift values for each machine, after the shuffle, whatever fault it
    // gets later.
    machines[i].drift = static_cast<Drift>(random() % 4);
  }
  size_t next = 0;
  for (const auto& [fault, percent] : shares) {
    // Example: n=1000 at 5% gives 50, and n=7 at 5% gives 0, raised to 1. The check on next stops
    // once every machine has a fault, so with n=5 kConverged and kDrifted get none.
    const int count = std::max(1, n * percent / 100);
    for (int k = 0; k < count && next < order.size(); ++k) machines[order[next++]].fault = fault;
  }
  // A run that waits at the overwrite question needs a policy to overwrite.
  for (Machine& m : machines)
    if (m.fault == Fault::kLockHeld && m.drift == Drift::kNoFile) m.drift = Drift::kFipsOff;

  // Holds pointers into machines, which stay valid because the vector is not resized after this.
  std::vector<Machine*> reached;  // Over SSH, in the order chosen.
  const auto reach = [&](Machine& m) {
    // Skips machines already reached and stops at ssh. Access alternates by how many were reached
    // before: for ssh=3 it is kSudo, kSudoPassword, kSudo.
    if (m.access != Access::kLocal || static_cast<int>(reached.size()) >= ssh) return;
    m.access = reached.size() % 2 == 0 ? Access::kSudo : Access::kSudoPassword;
    reached.push_back(&m);
  };
  // First pass, in kAllFaults order: the lowest-index machine of each fault, with break keeping it
  // to one; faults that no machine has are passed over. The second pass fills the rest by index.
  for (Fault fault : kAllFaults)
    for (Machine& m : machines)
      if (m.fault == fault) {
        reach(m);
        break;
      }
  for (Machine& m : machines) reach(m);
  for (Machine& m : machines)
    if (m.access != Access::kLocal) m.port = kFirstSshPort + static_cast<int>(&m - &machines[0]);
  return machines;
}

// A syslog socket that stopped reading, or a run of the tool waiting at its
// question with the lock held.
struct Fleet::Held {
  // Set only after a successful bind, so Release unlinks only a path this Held bound.
  std::string socketPath;
  std::string errorsPath;  // The waiting run's standard error.
  // socket is the bound end that is never read; filler is the connected sender that filled its
  // queue.
  Fd socket, filler;
  pid_t run = -1;
  Fd answer, output;  // The waiting run's standard input and output.

  // Answers the waiting run "n" and waits for it; closes the sockets.
  bool Release(std::string* why) {
    // Each resource is cleared once released, so a second call (the destructor's after Repair's)
    // does nothing and returns true.
    bool ok = true;
    if (run > 0) {
      // The run receives "n" as its answer and then end of input. It must exit with status 0, or
      // the release fails with its standard error.
      if (write(answer.get(), "n\n", 2) != 2) ok = false;
      answer.reset();
      output.reset();
      int status = 0;
      // Fails on a waitpid error, a death by signal or a non-zero exit.
      if (waitpid(run, &status, 0) != run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "the run holding the lock ended with wait status " + std::to_string(status) + ": " +
               testsupport::ReadFile(errorsPath);
        ok = false;
      }
      run = -1;
    }
    if (!socketPath.empty()) {
      unlink(socketPath.c_str());
      socketPath.clear();
    }
    socket.reset();
    filler.reset();
    return ok;
  }
  ~Held() {
    std::string ignored;
    // SIGTERM comes first, so a run never answered does not hold up the destructor in waitpid; the
    // failure Release then reports is discarded.
    if (run > 0) kill(run, SIGTERM);
    Release(&ignored);
  }
};

Fleet::Fleet(std::vector<Machine> machines, std::string launcher, std::string initScript)
    : machines_(std::move(machines)),
      launcher_(std::move(launcher)),
      initScript_(std::move(initScript)) {}

Fleet::~Fleet() {
  // All sshds are signalled before any is waited for, so they stop together rather than one after
  // another.
  for (pid_t pid : sshds_) kill(pid, SIGTERM);
  for (pid_t pid : sshds_) waitpid(pid, nullptr, 0);
}

bool Fleet::Create(const Documents& documents, std::string* why) {
  if (machines_.empty()) return true;
  // Every machine is taken to lie in the same directory as the first, with the controller
  // directory beside them.
  controller_ = fs::path(machines_.front().root).parent_path() / "controller";
  // The controller is made once and before any machine, because StartSshd copies its public key
  // into each machine's authorized_keys.
  for (const Machine& m : machines_)
    if (m.access != Access::kLocal) {
      if (!CreateController(why)) return false;
      break;
    }
  for (const Machine& m : machines_)
    if (!CreateMachine(m, documents, why)) return false;
  return true;
}

bool Fleet::CreateController(std::string* why) {
  std::error_code error;
  fs::create_directories(controller_, error);
  if (error) {
    *why = "creating " + controller_ + ": " + error.message();
    return false;
  }
  // Old keys are removed because ssh-keygen asks before overwriting, and with stdin from /dev/null
  // that question would fail. The known hosts file starts empty, and StartSshd appends one line
  // per machine.
  fs::remove(clientKey(), error);
  fs::remove(clientKey() + ".pub", error);
  return testsupport::WriteFile(knownHosts(), "") && MakeKey(clientKey(), "controller", why);
}

bool Fleet::StartSshd(const Machine& m, std::string* why) {
  const std::string ssh = m.root + "/ssh";
  std::error_code error;
  for (const std::string& dir :
       {ssh, m.home(), m.root + "/usr", m.root + "/var", m.root + "/run/sshd", m.root + "/work/etc",
        m.root + "/work/usr", m.root + "/work/var"})
    fs::create_directories(dir, error);
  // The home must belong to the login's uid with mode 0700; the fallback message at the failure
  // below assumes why was empty on entry, since WriteSshEtc sets its own.
  if (error || chown(m.home().c_str(), kSshUserId, kSshUserId) != 0 ||
      chmod(m.home().c_str(), 0700) != 0 || !WriteSshEtc(m, why)) {
    if (why->empty()) *why = "creating the login's home " + m.home();
    return false;
  }
  // The sshd that is executed below is this link to the launcher under the machine's bin.
  fs::create_symlink(launcher_, m.sshd(), error);
  if (error || !MakeKey(ssh + "/host_key", m.name, why)) {
    if (why->empty()) *why = "linking " + m.sshd() + ": " + error.message();
    return false;
  }
  const std::string port = std::to_string(m.port);
  // Only public key logins for kSshUser; MaxStartups and MaxSessions are raised so that many
  // parallel connections from the controller are not dropped.
  const std::string config =
      "Port " + port + "\nListenAddress 127.0.0.1\nHostKey " + ssh +
      "/host_key\nPidFile none\nUsePAM no\n"
      // The machine's paths lie below /dev/shm, which everybody may write.
      "StrictModes no\nAuthorizedKeysFile " +
      ssh + "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n" +
      "PermitRootLogin no\nAllowUsers " + kSshUser +
      "\nMaxStartups 64:30:128\nMaxSessions 64\nLogLevel ERROR\nPrintMotd no\n"
      "Subsystem sftp /usr/lib/openssh/sftp-server\n";
  const std::string hostKey = testsupport::ReadFile(ssh + "/host_key.pub");
  std::ofstream known(knownHosts(), std::ios::app);
  // ssh records hosts on a non-default port as [host]:port, so the controller's strict host key
  // check matches this line.
  known << "[127.0.0.1]:" << port << " " << hostKey;
  known.close();
  if (!testsupport::WriteFile(ssh + "/sshd_config", config) ||
      !testsupport::WriteFile(ssh + "/authorized_keys",
                              testsupport::ReadFile(clientKey() + ".pub")) ||
      hostKey.empty() || !known) {
    *why = "writing the SSH files of " + m.name;
    return false;
  }

  const std::string log = m.root + "/sshd.log";
  const std::string program = m.sshd();
  const std::string configPath = ssh + "/sshd_config";
  // The strings are built before fork, so the child only opens, duplicates, executes and exits. -D
  // keeps sshd in the foreground, so this pid is the sshd itself; -e sends its log to stderr,
  // which is sshd.log.
  const pid_t pid = fork();
  if (pid < 0) {
    *why = Errno("fork");
    return false;
  }
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execl(program.c_str(), program.c_str(), "-D", "-e", "-f", configPath.c_str(), nullptr);
    _exit(127);
  }
  sshds_.push_back(pid);
  // Up to 200 probes, 50 ms apart, about ten seconds in all. A child that has already exited is
  // reaped and its pid dropped from sshds_, so the destructor does not signal it.
  for (int tries = 0; tries < 200; ++tries) {
    if (Accepts(m.port)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      sshds_.pop_back();
      break;
    }
    usleep(50 * 1000);
  }
  *why = "the sshd of " + m.name + " does not accept connections on port " + port + ": " +
         testsupport::ReadFile(log);
  return false;
}

bool Fleet::CreateMachine(const Machine& m, const Documents& documents, std::string* why) {
  std::error_code error;
  for (const std::string& dir :
       {m.bin(), m.root + "/init.d", m.installDir(), m.stateDir(), m.runDir()})
    fs::create_directories(dir, error);
  if (error) {
    *why = "creating " + m.root + ": " + error.message();
    return false;
  }
  // The tmpfs is mounted before anything is written to the install directory, since the mount
  // hides whatever lay below it.
  if (m.fault == Fault::kFullDisk &&
      mount("tmpfs", m.installDir().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    *why = Errno("mounting a tmpfs at " + m.installDir());
    return false;
  }
  fs::create_symlink(launcher_, m.executable(), error);
  if (!error) fs::create_symlink(launcher_, m.python(), error);
  const std::string script = m.root + "/init.d/halvorend";
  // This machine gets a copy rather than a link, because changing the mode through a link would
  // change the one script every machine shares.
  if (!error && m.fault == Fault::kInitNotExecutable) {
    fs::copy_file(initScript_, script, error);
    if (!error) fs::permissions(script, fs::perms(0644), error);
  } else if (!error) {
    fs::create_symlink(initScript_, script, error);
  }
  fs::create_directories(m.installDir() + "/bin", error);
  if (error || !testsupport::WriteFile(m.installDir() + "/bin/halvorend", "daemon\n")) {
    *why = "creating " + m.root + ": " + (error ? error.message() : "cannot write");
    return false;
  }

  // kConverged gets the wanted policy whatever its drift; kNoFile gets no file. at() throws
  // std::out_of_range for a drift missing from documents.drifted, and an empty document writes no
  // file.
  std::string policy;
  if (m.fault == Fault::kConverged)
    policy = documents.wanted;
  else if (m.drift != Drift::kNoFile)
    policy = documents.drifted.at(m.drift);
  if (!policy.empty() && !testsupport::WriteFile(m.policyFile(), policy)) {
    *why = "writing " + m.policyFile();
    return false;
  }
  if (m.access != Access::kLocal && !StartSshd(m, why)) return false;

  // Each fault is applied only after the policy is written and the sshd started; for kFullDisk
  // this means the policy is already in the 64k tmpfs before the filler takes the rest.
  switch (m.fault) {
    case Fault::kFullDisk:
      return FillDisk(m.installDir() + "/filler", why);
    case Fault::kPolicyIsDirectory:
      fs::remove(m.policyFile(), error);
      fs::create_directories(m.policyFile(), error);
      // A file inside keeps the directory non-empty.
      if (error || !testsupport::WriteFile(m.policyFile() + "/inside", "x\n")) {
        *why = "making " + m.policyFile() + " a directory";
        return false;
      }
      return true;
    case Fault::kSyslogStopped:
      return StopSyslog(m, why);
    case Fault::kLockHeld:
      return HoldLock(m, why);
    default:
      return true;
  }
}

bool Fleet::StopSyslog(const Machine& m, std::string* why) {
  auto held = std::make_unique<Held>();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = m.root + "/log.sock";
  // sun_path must also hold the terminating NUL copied below, so a path of exactly its size is
  // refused.
  if (path.size() >= sizeof address.sun_path) {
    *why = "socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  held->socket.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  held->filler.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&address);
  if (held->socket.get() < 0 || held->filler.get() < 0 ||
      bind(held->socket.get(), to, sizeof address) != 0 ||
      connect(held->filler.get(), to, sizeof address) != 0) {
    *why = Errno("binding " + path);
    return false;
  }
  held->socketPath = path;
  // Its queue filled once, the socket refuses every record until read.
  for (int sent = 0;; ++sent) {
    if (send(held->filler.get(), "filler", 6, MSG_DONTWAIT) == 6) continue;
    if (errno == EAGAIN) break;
    *why = Errno("filling " + path);
    return false;
  }
  // Kept only on success; on failure the Held is destroyed on return, closing both sockets.
  held_.push_back(std::move(held));
  return true;
}

bool Fleet::HoldLock(const Machine& m, std::string* why) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the executed tool; the descriptors dup2 creates
  // as 0, 1 and 2 do not inherit that flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *why = Errno("pipe");
    return false;
  }
  auto held = std::make_unique<Held>();
  held->answer.reset(in[1]);
  held->output.reset(out[0]);
  Fd childIn(in[0]), childOut(out[1]);
  const std::string executable = m.executable();
  const std::string errors = m.root + "/holder.err";
  const pid_t pid = fork();
  if (pid < 0) {
    *why = Errno("fork");
    return false;
  }
  if (pid == 0) {
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (dup2(childIn.get(), 0) < 0 || dup2(childOut.get(), 1) < 0 || dup2(err, 2) < 0) _exit(127);
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  held->run = pid;
  held->errorsPath = errors;
  // The parent closes the child's ends, so that if the run dies, read returns 0 at once instead of
  // blocking until the deadline.
  childIn.reset();
  childOut.reset();
  // It holds the lock once it asks.
  std::string said;
  // One 30-second deadline covers the whole wait, and poll's timeout is recomputed each round. A
  // timeout, end of output or read error fails with what the run said so far; the Held destructor
  // then stops the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (said.find(kQuestion) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{held->output.get(), POLLIN, 0};
    char buffer[512];
    ssize_t got = 0;
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        (got = read(held->output.get(), buffer, sizeof buffer)) <= 0) {
      *why = "the run meant to hold the lock of " + m.name + " never asked: " + said;
      return false;
    }
    said.append(buffer, got);
  }
  held_.push_back(std::move(held));
  return true;
}

Inspection Fleet::Inspect(const Machine& m) const {
  Inspection seen;
  struct stat info;
  // stat follows links, and only a regular file counts, so a directory at the path leaves
  // policyIsFile false and policyTime zero.
  if (stat(m.policyFile().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    seen.policyIsFile = true;
    seen.policy = testsupport::ReadFile(m.policyFile());
    seen.policyTime = info.st_mtim;
  }
  if (stat(m.restartRecord().c_str(), &info) == 0) {
    seen.restartTime = info.st_mtim;
    const std::string record = testsupport::ReadFile(m.restartRecord());
    // Each restart is one line, so counting newlines counts restarts; restartTime is the record's
    // last modification.
    seen.restarts = static_cast<int>(std::count(record.begin(), record.end(), '\n'));
  }
  std::error_code error;
  // With an error code, a missing install directory yields no entries instead of throwing; rfind
  // from position 0 is a starts-with test.
  for (const auto& entry : fs::directory_iterator(m.installDir(), error)) {
    const std::string name = entry.path().filename();
    if (name.rfind(kTemporaryPrefix, 0) == 0) seen.leftovers.push_back(name);
  }
  // The play names a state directory of the collection's on a local machine;
  // over SSH the module keeps its marker in the tool's own, its default.
  seen.restartOwed = (fs::exists(m.stateDir(), error) && !fs::is_empty(m.stateDir(), error)) ||
                     fs::exists(m.toolStateDir() + "/" + kRestartMarker, error);
  return seen;
}

bool Fleet::Repair(std::string* why) {
  // Runs are answered and sockets closed before the files are fixed. The first failure returns at
  // once, leaving held_ uncleared for the destructor.
  for (std::unique_ptr<Held>& held : held_)
    if (!held->Release(why)) return false;
  held_.clear();
  std::error_code error;
  for (const Machine& m : machines_) {
    // kSyslogStopped and kLockHeld have nothing on disk to undo; kPolicyIsDirectory ends with no
    // policy file at all.
    switch (m.fault) {
      case Fault::kInitNotExecutable:
        fs::permissions(m.root + "/init.d/halvorend", fs::perms(0755), error);
        break;
      case Fault::kFullDisk:
        fs::remove(m.installDir() + "/filler", error);
        break;
      case Fault::kPolicyIsDirectory:
        fs::remove_all(m.policyFile(), error);
        break;
      default:
        break;
    }
    if (error) {
      *why = "repairing " + m.name + ": " + error.message();
      return false;
    }
  }
  return true;
}

}  // namespace fleet
