// The door into one simulated machine of the fleet. A machine is a directory
// MACHINE whose bin/EnableFIPS and bin/python3 (and, on a machine reached
// over SSH, bin/sshd) are symbolic links to this program: run through one, it
// takes MACHINE from the path it was run by (argv[0], the link itself, not
// its target), enters a mount namespace of its own and makes the machine's
// directories the fixed paths there:
//   MACHINE/etc, usr, var as overlays' upper directories over /etc, /usr
//                     and /var (sshd only: the machine's own users, sudoers,
//                     installed packages and package database; their work
//                     directories are below MACHINE/work),
//   MACHINE/init.d  over /etc/init.d  (the agent's init script),
//   MACHINE/run     over /run         (the tool's lock; when the machine has one),
//   MACHINE/log.sock over /dev/log    (only when the machine has one),
//   MACHINE/tool-state over /var/lib/enablefips (both made when missing),
//   MACHINE/opt     over /opt         (last, and with the mounts below it),
// then executes the real program, EnableFIPS, the Python interpreter or
// sshd, with the same arguments; whatever sshd starts stays in that view. Ansible's module
// therefore reads and the tool writes the machine's own files. It must run as root inside a
// namespace whose mounts are private already (fleet_sim runs the whole fleet in the sandbox), so
// nothing of the real machine is touched. Exits 126 when the machine cannot be entered.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kCannotEnter = 126;

int Fail(const std::string& what) {
  std::fprintf(stderr, "fleet_machine: %s: %s\n", what.c_str(), std::strerror(errno));
  return kCannotEnter;
}

bool Bind(const std::string& from, const char* to) {
  return mount(from.c_str(), to, nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// An overlay over the directory to whose changes land in MACHINE/<to>.
bool Overlay(const std::string& machine, const std::string& to) {
  const std::string options =
      "lowerdir=" + to + ",upperdir=" + machine + to + ",workdir=" + machine + "/work" + to;
  return mount("overlay", to.c_str(), "overlay", 0, options.c_str()) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 1 || std::strchr(argv[0], '/') == nullptr) {
    errno = EINVAL;
    return Fail("run me by the path of a machine's bin/ link");
  }
  std::string self = argv[0];
  if (self[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return Fail("getcwd");
    self = std::string(cwd) + "/" + self;
  }
  const size_t slash = self.rfind('/');
  const std::string name = self.substr(slash + 1);
  const std::string bin = self.substr(0, slash);
  const std::string machine = bin.substr(0, bin.rfind('/'));

  const char* program = nullptr;
  if (name == "EnableFIPS")
    program = ENABLEFIPS_PATH;
  else if (name == "python3")
    program = "/usr/bin/python3";
  else if (name == "sshd")
    program = "/usr/sbin/sshd";
  else {
    errno = ENOENT;
    return Fail("no program is called " + name);
  }

  if (unshare(CLONE_NEWNS) != 0) return Fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail("making the mounts private");
  if (name == "sshd")
    for (const char* dir : {"/etc", "/usr", "/var"})
      if (!Overlay(machine, dir)) return Fail(std::string("an overlay over ") + dir);
  if (!Bind(machine + "/init.d", "/etc/init.d")) return Fail("binding " + machine + "/init.d");
  struct stat info;
  const std::string run = machine + "/run";
  if (stat(run.c_str(), &info) == 0 && !Bind(run, "/run")) return Fail("binding " + run);
  const std::string log = machine + "/log.sock";
  if (lstat(log.c_str(), &info) == 0 && !Bind(log, "/dev/log")) return Fail("binding " + log);
  // The tool's own state (its record and previous policy) stays with the
  // machine, apart from the collection's state directory that the play names;
  // the rest of /var/lib (a machine's package database) stays as it is.
  const std::string toolState = machine + "/tool-state";
  if ((mkdir(toolState.c_str(), 0755) != 0 && errno != EEXIST) ||
      (mkdir("/var/lib/enablefips", 0755) != 0 && errno != EEXIST) ||
      !Bind(toolState, "/var/lib/enablefips"))
    return Fail("binding " + toolState);
  if (!Bind(machine + "/opt", "/opt")) return Fail("binding " + machine + "/opt");

  // argv[0] becomes the real program's path: the interpreter finds its own
  // library from it, and the tool does not care.
  argv[0] = const_cast<char*>(program);
  execv(program, argv);
  return Fail(std::string("executing ") + program);
}
