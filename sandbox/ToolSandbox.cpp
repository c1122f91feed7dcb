#include "sandbox/ToolSandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sandbox/ChildSetup.h"
#include "sandbox/Fd.h"
#include "sandbox/LogEndpoint.h"
#include "sandbox/PrivateMounts.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInput = PIPE_BUF;  // What a pipe takes without a reader.

// A close-on-exec pipe whose ends are numbered 3 or higher, so that moving
// them onto 0, 1 and 2 in the child never overwrites one another.
bool MakePipe(Fd& readEnd, Fd& writeEnd, std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = Errno("pipe2");
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i] < 3) {
      int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      close(fds[i]);
      fds[i] = moved;
    }
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    *why = Errno("moving a pipe above the standard descriptors");
    return false;
  }
  return true;
}

// Reads what is there; false once the pipe has reached its end.
bool Drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

// The pipes between the sandbox and one run: the program's standard
// streams, the child's failure report and the inspector's findings.
struct RunPipes {
  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, reportRead, reportWrite, inspectRead,
      inspectWrite;

  // Makes the pipes that options need and puts RunOptions::input into
  // standard input's; false with why.
  bool Open(const RunOptions& options, std::string* why) {
    if (!MakePipe(outRead, outWrite, why) || !MakePipe(errRead, errWrite, why) ||
        !MakePipe(reportRead, reportWrite, why))
      return false;
    if (options.inspect && !MakePipe(inspectRead, inspectWrite, why)) return false;
    if (options.input) {
      if (options.input->size() > kMaxInput) {
        *why = "standard input over " + std::to_string(kMaxInput) + " bytes";
        return false;
      }
      if (!MakePipe(inRead, inWrite, why)) return false;
      // Fits in the pipe's buffer, so this never waits for the reader.
      if (!options.input->empty() &&
          write(inWrite.get(), options.input->data(), options.input->size()) !=
              static_cast<ssize_t>(options.input->size())) {
        *why = Errno("writing standard input");
        return false;
      }
      if (!options.inputStaysOpen) inWrite.reset();
    }
    // Standard output that nobody will read: the reading end goes now.
    if (options.output == StandardOutput::kReaderGone) outRead.reset();
    return true;
  }

  // Once the child has its copies: the parent keeps only its own ends, so
  // that each pipe ends when the child's side has gone.
  void CloseChildEnds() {
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    reportWrite.reset();
    inspectWrite.reset();
  }
};

// An inotify descriptor that becomes readable when something is created in
// RunOptions::signalOnCreateIn; none without a signal to send so. False with
// why.
bool WatchForSignal(const RunOptions& options, const std::string& dir, Fd* watch,
                    std::string* why) {
  if (options.signal == 0 || options.signalOnCreateIn.empty()) return true;
  watch->reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch->get() < 0 ||
      inotify_add_watch(watch->get(), dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    *why = Errno("watching " + dir);
    return false;
  }
  return true;
}

// How the pump ended a run.
struct PumpEnd {
  int status = 0;       // The program's wait status.
  bool killed = false;  // By the pump, at the time limit.
  std::string report;   // The child's failure report, if any.
};

// The I/O pump: collects the program's output, the child's report, the
// inspection and the log while the program runs, sends RunOptions::signal
// when it is due, and kills the program at the time limit. Returns once the
// program has ended and every pipe is closed (or it was killed).
PumpEnd Pump(const RunOptions& options, pid_t pid, RunPipes& pipes, int watchFd, LogEndpoint& log,
             RunResult* result) {
  PumpEnd end;
  bool outOpen = options.output == StandardOutput::kCaptured, errOpen = true, reportOpen = true,
       reaped = false, signalled = options.signal == 0;
  bool inspectOpen = static_cast<bool>(options.inspect);
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  while (!reaped || outOpen || errOpen || reportOpen || inspectOpen) {
    pollfd fds[] = {{outOpen ? pipes.outRead.get() : -1, POLLIN, 0},
                    {errOpen ? pipes.errRead.get() : -1, POLLIN, 0},
                    {reportOpen ? pipes.reportRead.get() : -1, POLLIN, 0},
                    {log.pollFd(), POLLIN, 0},
                    {inspectOpen ? pipes.inspectRead.get() : -1, POLLIN, 0},
                    {signalled ? -1 : watchFd, POLLIN, 0}};
    poll(fds, 6, 20);
    if (fds[0].revents) outOpen = Drain(pipes.outRead.get(), result->out);
    if (fds[1].revents) errOpen = Drain(pipes.errRead.get(), result->err);
    if (fds[2].revents) reportOpen = Drain(pipes.reportRead.get(), end.report);
    if (fds[4].revents) inspectOpen = Drain(pipes.inspectRead.get(), result->inspection);
    log.ReadAvailable();
    if (!signalled && (fds[5].revents != 0 ||
                       (!options.signalAfterOutput.empty() &&
                        result->out.find(options.signalAfterOutput) != std::string::npos))) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (!reaped && waitpid(pid, &end.status, WNOHANG) == pid) reaped = true;
    if (!end.killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      end.killed = true;
    }
    if (end.killed && reaped) break;  // Whatever still holds the pipes is not waited for.
  }
  return end;
}

}  // namespace

ToolSandbox::ToolSandbox() {
  char dir[] = "/tmp/enablefips-sandbox.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    error_ = Errno("creating the sandbox directory");
    return;
  }
  root_ = dir;
  for (const char* sub : {"/opt", "/var-lib", "/run", "/scratch"}) {
    const std::string path = root_ + sub;
    // chmod as well, so that the mode does not depend on the umask.
    if (mkdir(path.c_str(), 0755) != 0 || chmod(path.c_str(), 0755) != 0) {
      error_ = Errno("creating " + path);
      return;
    }
  }

  const std::string socketPath = root_ + "/log.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    error_ = "socket path too long: " + socketPath;
    return;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  logSocket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (logSocket_ < 0 ||
      bind(logSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = Errno("binding the log socket");
    return;
  }
  // Anyone may send, so that a run as another user is heard too.
  if (chmod(socketPath.c_str(), 0666) != 0) {
    error_ = Errno("chmod " + socketPath);
    return;
  }
  int size = 1 << 20;
  setsockopt(logSocket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

ToolSandbox::~ToolSandbox() {
  if (logSocket_ >= 0) close(logSocket_);
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

std::string ToolSandbox::OptPath(const std::string& pathBelowOpt) const {
  return pathBelowOpt.empty() ? root_ + "/opt" : root_ + "/opt/" + pathBelowOpt;
}

std::string ToolSandbox::VarLibPath(const std::string& pathBelowVarLib) const {
  return pathBelowVarLib.empty() ? root_ + "/var-lib" : root_ + "/var-lib/" + pathBelowVarLib;
}

std::string ToolSandbox::RunPath(const std::string& pathBelowRun) const {
  return pathBelowRun.empty() ? root_ + "/run" : root_ + "/run/" + pathBelowRun;
}

RunResult ToolSandbox::Run(const RunOptions& options) {
  RunResult result;
  if (!error_.empty()) {
    result.error = error_;
    return result;
  }
  LogEndpoint log(options, logSocket_, root_);
  RunPipes pipes;
  Fd watch;
  if (!log.Open(&result.error) ||
      !WatchForSignal(options, OptPath(options.signalOnCreateIn), &watch, &result.error) ||
      !pipes.Open(options, &result.error))
    return result;
  Fd program(open(options.program.c_str(), O_RDONLY | O_CLOEXEC));
  if (program.get() < 0) {
    result.error = Errno("opening " + options.program);
    return result;
  }

  std::vector<std::string> argStrings = options.wrapper;
  argStrings.push_back(options.program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  ChildPlan plan;
  plan.root = root_;
  plan.programFd = program.get();
  plan.options = &options;
  plan.stdinFd = options.input ? pipes.inRead.get() : -1;
  plan.stdoutFd = pipes.outWrite.get();
  plan.stderrFd = pipes.errWrite.get();
  plan.reportFd = pipes.reportWrite.get();
  plan.inspectFd = pipes.inspectWrite.get();
  for (std::string& arg : argStrings) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  plan.logSocket = log.path();
  const passwd* user = getpwuid(options.uid);
  plan.gid = user != nullptr ? user->pw_gid : static_cast<gid_t>(options.uid);

  pid_t pid = fork();
  if (pid < 0) {
    result.error = Errno("fork");
    return result;
  }
  if (pid == 0) RunChild(plan);
  result.pid = pid;
  pipes.CloseChildEnds();

  const PumpEnd end = Pump(options, pid, pipes, watch.get(), log, &result);
  result.records = log.Finish();
  if (!end.report.empty()) {
    result.namespacesForbidden = end.report[0] == kReportForbidden;
    result.error = end.report.substr(1);
  } else if (end.killed) {
    result.error = "the run did not end within " + std::to_string(options.timeLimit.count()) +
                   " seconds and was killed";
  }
  result.exited = WIFEXITED(end.status);
  result.exitStatus = result.exited ? WEXITSTATUS(end.status) : -1;
  result.termSignal = WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0;
  return result;
}

const std::string& ToolSandbox::NamespacesUnavailable() {
  static const std::string reason = [] {
    Fd reportRead, reportWrite;
    std::string why;
    if (!MakePipe(reportRead, reportWrite, &why)) return why;
    pid_t pid = fork();
    if (pid < 0) return Errno("fork");
    if (pid == 0) {
      if (!EnterPrivateMountNamespace(&why)) {
        ssize_t ignored = write(reportWrite.get(), why.data(), why.size());
        (void)ignored;
        _exit(1);
      }
      _exit(0);
    }
    reportWrite.reset();
    std::string report;
    while (Drain(reportRead.get(), report)) {
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return report.empty() ? std::string("the namespace probe failed") : report;
  }();
  return reason;
}

bool ToolSandbox::CanSwitchUser() {
  if (geteuid() != 0) return false;
  // Root of a user namespace (a test program's own, say) maps only some
  // users; the machine's root maps every id to itself.
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 1, outside = 1, count = 0;
  return !(map >> inside >> outside >> count) ||
         (inside == 0 && outside == 0 && count == 4294967295UL);
}

}  // namespace sandbox
