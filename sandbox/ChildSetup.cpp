#include "sandbox/ChildSetup.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "sandbox/Fd.h"
#include "sandbox/PrivateMounts.h"

extern char** environ;

namespace sandbox {
namespace {

constexpr int kChildSetupFailed = 127;

[[noreturn]] void ChildFail(const ChildPlan& plan, char kind, const std::string& why) {
  std::string report = kind + why;
  ssize_t ignored = write(plan.reportFd, report.data(), report.size());
  (void)ignored;
  _exit(kChildSetupFailed);
}

bool Bind(const std::string& source, const std::string& target, unsigned long flags,
          std::string* why) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | flags, nullptr) != 0) {
    *why = Errno("binding " + source + " over " + target);
    return false;
  }
  return true;
}

// An empty regular file to mount something over.
bool MakeMountPoint(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = Errno("creating " + path);
    return false;
  }
  close(fd);
  return true;
}

// Replaces /opt, /var/lib, /run, /etc and /dev as the class comment describes. Runs in the
// child, inside its private namespaces; inUserNamespace when they include a
// user namespace.
bool BuildMounts(const std::string& root, bool inUserNamespace, const std::string& logSocket,
                 std::string* why) {
  const std::string scratch = root + "/scratch";
  if (!MountTmpfs(scratch, "mode=0755", why)) return false;
  const std::string upper = scratch + "/etc-upper", work = scratch + "/etc-work",
                    dev = scratch + "/dev";
  for (const std::string& dir : {upper, work, dev}) {
    if (mkdir(dir.c_str(), 0755) != 0) {
      *why = Errno("creating " + dir);
      return false;
    }
  }

  // Whiteouts hide the machine's init directories. Removing them through the
  // overlay instead would fail in a user namespace, which may not change
  // directories of the machine's root.
  for (const char* hidden : {"/init.d", "/rc.d"}) {
    const std::string whiteout = upper + hidden;
    if (mknod(whiteout.c_str(), S_IFCHR, makedev(0, 0)) != 0) {
      *why = Errno("creating the whiteout " + whiteout);
      return false;
    }
  }
  // A user namespace cannot set trusted.* attributes, which the overlay
  // needs for a directory created over a whiteout; user.* ones serve there.
  const std::string overlay = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work +
                              (inUserNamespace ? ",userxattr" : "");
  if (mount("overlay", "/etc", "overlay", 0, overlay.c_str()) != 0) {
    *why = Errno("mounting an overlay over /etc");
    return false;
  }
  if (mkdir("/etc/init.d", 0755) != 0 || chmod("/etc/init.d", 0755) != 0) {
    *why = Errno("creating /etc/init.d");
    return false;
  }
  if (!Bind(root + "/opt", "/opt", 0, why) || !Bind(root + "/var-lib", "/var/lib", 0, why) ||
      !Bind(root + "/run", "/run", 0, why))
    return false;

  for (const char* node : {"null", "zero", "full", "urandom"}) {
    if (!MakeMountPoint(dev + "/" + node, why) ||
        !Bind(std::string("/dev/") + node, dev + "/" + node, 0, why))
      return false;
  }
  if (!logSocket.empty() &&
      (!MakeMountPoint(dev + "/log", why) || !Bind(logSocket, dev + "/log", 0, why)))
    return false;
  // Recursive, or the bind would hide the mounts of the nodes inside it.
  return Bind(dev, "/dev", MS_REC, why);
}

// Forks the process that runs RunOptions::inspect inside the namespaces. It
// waits for the end of a pipe whose other end the program (and whatever it
// starts) inherits, so it runs once they have all ended.
void StartInspector(const ChildPlan& plan) {
  int alive[2];
  if (pipe2(alive, O_CLOEXEC) != 0) ChildFail(plan, kReportFailed, Errno("pipe2"));
  pid_t inspector = fork();
  if (inspector < 0) ChildFail(plan, kReportFailed, Errno("fork"));
  if (inspector == 0) {
    close(alive[1]);
    // Only the program's ends of the run's pipes may keep them open.
    for (int fd : {plan.stdinFd, plan.stdoutFd, plan.stderrFd, plan.reportFd})
      if (fd >= 0) close(fd);
    char byte;
    while (read(alive[0], &byte, 1) != 0 && errno == EINTR) {
    }
    std::string found;
    try {
      found = plan.options->inspect();
    } catch (const std::exception& e) {
      found = std::string("inspecting the run: ") + e.what();
    }
    for (size_t done = 0; done < found.size();) {
      ssize_t n = write(plan.inspectFd, found.data() + done, found.size() - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(alive[0]);
  close(plan.inspectFd);
  // Above the standard descriptors and kept across the exec.
  if (fcntl(alive[1], F_DUPFD, 3) < 0) ChildFail(plan, kReportFailed, Errno("fcntl"));
  close(alive[1]);
}

// Opens path onto descriptor fd; false with errno on failure.
bool OpenOnto(const std::string& path, int flags, int fd) {
  int opened = open(path.c_str(), flags);
  if (opened < 0) return false;
  if (opened == fd) return true;
  const bool moved = dup2(opened, fd) >= 0;
  close(opened);
  return moved;
}

// The child's environment as prepare left it, with the options' entries
// replacing those of the same name.
std::vector<std::string> ProgramEnvironment(const RunOptions& options) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    bool replaced = false;
    for (const std::string& own : options.environment)
      replaced |= own.substr(0, own.find('=') + 1) == variable.substr(0, variable.find('=') + 1);
    if (!replaced) variables.push_back(variable);
  }
  variables.insert(variables.end(), options.environment.begin(), options.environment.end());
  return variables;
}
}  // namespace

[[noreturn]] void RunChild(const ChildPlan& plan) {
  std::string why;
  const bool inUserNamespace = geteuid() != 0;  // EnterPrivateMountNamespace's own test.
  if (!EnterPrivateMountNamespace(&why)) ChildFail(plan, kReportForbidden, why);
  if (!BuildMounts(plan.root, inUserNamespace, plan.logSocket, &why))
    ChildFail(plan, kReportFailed, why);
  if (plan.options->prepare) {
    try {
      plan.options->prepare();
    } catch (const std::exception& e) {
      ChildFail(plan, kReportFailed, std::string("preparing the run: ") + e.what());
    } catch (...) {
      ChildFail(plan, kReportFailed, "preparing the run: unknown exception");
    }
  }
  if (chdir("/") != 0) ChildFail(plan, kReportFailed, Errno("chdir /"));
  // Descriptors that the test process inherited (from its runner, say) do
  // not reach the program, so that it starts with 0, 1 and 2 alone.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.options->inspect) StartInspector(plan);

  const RunOptions& options = *plan.options;
  if (!options.inputPath.empty()) {
    if (!OpenOnto(options.inputPath, O_RDONLY, 0))
      ChildFail(plan, kReportFailed, Errno("opening " + options.inputPath));
  } else if (plan.stdinFd < 0) {
    close(0);
  } else if (dup2(plan.stdinFd, 0) < 0) {
    ChildFail(plan, kReportFailed, Errno("dup2 standard input"));
  }
  bool outputReady = true;
  switch (options.output) {
    case StandardOutput::kClosed:
      close(1);
      break;
    case StandardOutput::kDevFull:
      outputReady = OpenOnto("/dev/full", O_WRONLY, 1);
      break;
    default:
      outputReady = dup2(plan.stdoutFd, 1) >= 0;
  }
  if (!outputReady || dup2(plan.stderrFd, 2) < 0)
    ChildFail(plan, kReportFailed, Errno("setting up standard output"));

  const uid_t uid = plan.options->uid;
  if (uid != 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(plan.gid, plan.gid, plan.gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      ChildFail(plan, kReportFailed, Errno("switching to uid " + std::to_string(uid)));
  }
  std::vector<std::string> variables = ProgramEnvironment(options);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  for (const auto& limit : options.limits) {
    const rlimit value = {limit.second, limit.second};
    if (setrlimit(limit.first, &value) != 0) ChildFail(plan, kReportFailed, Errno("setrlimit"));
  }
  if (!plan.options->wrapper.empty()) {
    // By path: a wrapper may be a script, which fexecve of a close-on-exec
    // descriptor cannot start.
    execve(plan.options->wrapper[0].c_str(), plan.argv.data(), envp.data());
    ChildFail(plan, kReportFailed, Errno("executing " + plan.options->wrapper[0]));
  }
  // By descriptor: the program's directory need not be reachable by the uid.
  fexecve(plan.programFd, plan.argv.data(), envp.data());
  ChildFail(plan, kReportFailed, Errno("executing " + plan.options->program));
}

}  // namespace sandbox
