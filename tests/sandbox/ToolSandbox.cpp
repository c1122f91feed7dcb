#include "tests/sandbox/ToolSandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "tests/sandbox/PrivateMounts.h"

extern char** environ;

namespace sandbox {
namespace {

namespace fs = std::filesystem;

// First byte of a child's failure report: which kind of failure follows.
constexpr char kReportForbidden = 'F';
constexpr char kReportFailed = 'E';
constexpr int kChildSetupFailed = 127;
constexpr size_t kMaxInput = PIPE_BUF;  // What a pipe takes without a reader.

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    *why = Errno("moving a pipe above the standard descriptors");
    return false;
  }
  return true;
}

// Everything the child needs, prepared before fork so that the child only
// mounts, copies descriptors and executes.
struct ChildPlan {
  std::string root;
  int programFd = -1;
  std::vector<char*> argv;
  const RunOptions* options = nullptr;
  gid_t gid = 0;
  int stdinFd = -1;  // -1: close descriptor 0.
  int stdoutFd = -1;
  int stderrFd = -1;
  int reportFd = -1;
  int inspectFd = -1;     // Where the inspector writes; -1 without RunOptions::inspect.
  std::string logSocket;  // Bound over /dev/log; empty: no /dev/log.
};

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

// Replaces /opt, /etc and /dev as the class comment describes. Runs in the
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
  if (!Bind(root + "/opt", "/opt", 0, why)) return false;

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

// Reads what is there; false once the pipe has reached its end.
bool Drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

// Reads what a non-blocking descriptor holds now.
void ReadAvailable(int fd, std::string& into) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
}

void ReceiveRecords(int socketFd, std::vector<SyslogRecord>* records) {
  char buf[8192];
  for (;;) {
    ssize_t n = recv(socketFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (records != nullptr) records->push_back(ParseSyslogRecord(std::string(buf, n)));
  }
}

const char* const kLevelNames[] = {"emerg",   "alert",  "crit", "err",
                                   "warning", "notice", "info", "debug"};

std::string FacilityName(int facility) {
  static const std::pair<int, const char*> kNames[] = {
      {LOG_KERN, "kern"},     {LOG_USER, "user"},         {LOG_MAIL, "mail"},
      {LOG_DAEMON, "daemon"}, {LOG_AUTH, "auth"},         {LOG_SYSLOG, "syslog"},
      {LOG_LPR, "lpr"},       {LOG_NEWS, "news"},         {LOG_UUCP, "uucp"},
      {LOG_CRON, "cron"},     {LOG_AUTHPRIV, "authpriv"}, {LOG_FTP, "ftp"},
      {LOG_LOCAL0, "local0"}, {LOG_LOCAL1, "local1"},     {LOG_LOCAL2, "local2"},
      {LOG_LOCAL3, "local3"}, {LOG_LOCAL4, "local4"},     {LOG_LOCAL5, "local5"},
      {LOG_LOCAL6, "local6"}, {LOG_LOCAL7, "local7"}};
  for (const auto& name : kNames)
    if (name.first == facility) return name.second;
  return "facility" + std::to_string(facility >> 3);
}

// Splits "Function: F File: M Line: N REST"; false when text has no such header.
bool SplitHeader(const std::string& text, std::string* function, std::string* file,
                 std::string* rest) {
  static const std::string kFunction = "Function: ", kFile = " File: ", kLine = " Line: ";
  if (text.compare(0, kFunction.size(), kFunction) != 0) return false;
  size_t filePos = text.find(kFile, kFunction.size());
  if (filePos == std::string::npos) return false;
  size_t linePos = text.find(kLine, filePos + kFile.size());
  if (linePos == std::string::npos) return false;
  size_t digits = linePos + kLine.size();
  size_t end = text.find_first_not_of("-0123456789", digits);
  if (end == digits || end == std::string::npos || text[end] != ' ') return false;
  if (function) *function = text.substr(kFunction.size(), filePos - kFunction.size());
  if (file) *file = text.substr(filePos + kFile.size(), linePos - filePos - kFile.size());
  if (rest) *rest = text.substr(end + 1);
  return true;
}

// Binds a socket of type at path (replacing what is there), open to every
// user; a stream one listens with backlog. -1 with why on failure.
int BindLogSocket(const std::string& path, int type, int backlog, std::string* why) {
  unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *why = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0666) != 0 || (type == SOCK_STREAM && listen(fd, backlog) != 0)) {
    *why = Errno("binding a log socket at " + path);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Connects to the socket at path of type and, for a datagram one, sends
// until its queue is full; for a stream one, connects until its backlog is
// full. The connections are kept in fillers so that what they hold stays.
bool FillLogSocket(const std::string& path, int type, std::vector<std::unique_ptr<Fd>>* fillers,
                   std::string* why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int connections = 0; connections < 1000; ++connections) {
    auto filler = std::make_unique<Fd>(socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connect(filler->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (type == SOCK_STREAM && errno == EAGAIN) return true;  // The backlog is full.
      *why = Errno("connecting to " + path);
      return false;
    }
    if (type == SOCK_DGRAM) {
      for (int sent = 0; sent < 100000; ++sent) {
        if (send(filler->get(), "filler", 6, MSG_DONTWAIT) != 6) {
          if (errno != EAGAIN) break;
          fillers->push_back(std::move(filler));
          return true;
        }
      }
      *why = Errno("filling " + path);
      return false;
    }
    fillers->push_back(std::move(filler));
  }
  *why = "the backlog of " + path + " never filled";
  return false;
}

// Splits what a stream /dev/log received into records, each ending in its
// NUL (a last one without it is kept as it is).
void ParseStreamRecords(const std::string& bytes, std::vector<SyslogRecord>* records) {
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    records->push_back(ParseSyslogRecord(bytes.substr(start, end - start)));
    start = end;
  }
}

}  // namespace

int SyslogRecord::facility() const { return priority < 0 ? -1 : (priority & LOG_FACMASK); }

int SyslogRecord::level() const { return priority < 0 ? -1 : (priority & LOG_PRIMASK); }

std::string SyslogRecord::priorityName() const {
  if (priority < 0) return "?";
  return FacilityName(facility()) + "." + kLevelNames[level()];
}

std::string SyslogRecord::function() const {
  std::string function;
  return SplitHeader(text, &function, nullptr, nullptr) ? function : std::string();
}

std::string SyslogRecord::file() const {
  std::string file;
  return SplitHeader(text, nullptr, &file, nullptr) ? file : std::string();
}

std::string SyslogRecord::message() const {
  std::string rest;
  return SplitHeader(text, nullptr, nullptr, &rest) ? rest : text;
}

SyslogRecord ParseSyslogRecord(const std::string& datagram) {
  SyslogRecord record;
  record.raw = datagram;
  std::string d = datagram;
  if (!d.empty() && d.back() == '\0') d.pop_back();

  size_t pos = 0;
  if (d.size() > 2 && d[0] == '<') {
    size_t close = d.find('>');
    if (close != std::string::npos && close > 1 && d.find_first_not_of("0123456789", 1) == close) {
      record.priority = std::atoi(d.c_str() + 1);
      pos = close + 1;
    }
  }
  // The time stamp "Mmm dd hh:mm:ss ".
  if (d.size() >= pos + 16 && d[pos + 3] == ' ' && d[pos + 6] == ' ' && d[pos + 9] == ':' &&
      d[pos + 12] == ':' && d[pos + 15] == ' ')
    pos += 16;

  size_t colon = d.find(": ", pos);
  if (colon == std::string::npos) {
    record.text = d.substr(pos);
    return record;
  }
  std::string tag = d.substr(pos, colon - pos);
  record.text = d.substr(colon + 2);
  size_t open = tag.rfind('[');
  if (!tag.empty() && tag.back() == ']' && open != std::string::npos) {
    record.ident = tag.substr(0, open);
    record.pid = std::atoi(tag.c_str() + open + 1);
  } else {
    record.ident = tag;
  }
  return record;
}

ToolSandbox::ToolSandbox() {
  char dir[] = "/tmp/enablefips-sandbox.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    error_ = Errno("creating the sandbox directory");
    return;
  }
  root_ = dir;
  for (const char* sub : {"/opt", "/scratch"}) {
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

RunResult ToolSandbox::Run(const RunOptions& options) {
  RunResult result;
  if (!error_.empty()) {
    result.error = error_;
    return result;
  }
  ReceiveRecords(logSocket_, nullptr);  // Nothing of an earlier run counts.

  // The /dev/log of this run; runLog is the socket when it is not logSocket_.
  std::string logPath = root_ + "/log.sock";
  Fd runLog;
  std::vector<std::unique_ptr<Fd>> logFillers, logConnections;
  std::vector<std::string> streamBytes;
  switch (options.systemLog) {
    case SystemLog::kRead:
      break;
    case SystemLog::kMissing:
      logPath.clear();
      break;
    case SystemLog::kExternalSocket:
      logPath = options.systemLogSocket;
      if (logPath.empty()) {
        result.error = "SystemLog::kExternalSocket without a systemLogSocket";
        return result;
      }
      break;
    case SystemLog::kDatagramNobodyReads:
    case SystemLog::kStream:
    case SystemLog::kStreamBacklogFull: {
      const int type =
          options.systemLog == SystemLog::kDatagramNobodyReads ? SOCK_DGRAM : SOCK_STREAM;
      logPath = root_ + "/log-run.sock";
      const int backlog = options.systemLog == SystemLog::kStream ? 64 : 0;
      runLog.Reset(BindLogSocket(logPath, type, backlog, &result.error));
      if (runLog.get() < 0) return result;
      if (options.systemLog != SystemLog::kStream &&
          !FillLogSocket(logPath, type, &logFillers, &result.error))
        return result;
      break;
    }
  }
  const bool readsLog = options.systemLog == SystemLog::kRead;
  const bool readsStream = options.systemLog == SystemLog::kStream;

  // Signals on creation in a directory below /opt, watched from here.
  Fd watch;
  if (options.signal != 0 && !options.signalOnCreateIn.empty()) {
    watch.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() < 0 || inotify_add_watch(watch.get(), OptPath(options.signalOnCreateIn).c_str(),
                                             IN_CREATE | IN_MOVED_TO) < 0) {
      result.error = Errno("watching " + OptPath(options.signalOnCreateIn));
      return result;
    }
  }

  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, reportRead, reportWrite, inspectRead,
      inspectWrite;
  if (!MakePipe(outRead, outWrite, &result.error) || !MakePipe(errRead, errWrite, &result.error) ||
      !MakePipe(reportRead, reportWrite, &result.error))
    return result;
  if (options.inspect && !MakePipe(inspectRead, inspectWrite, &result.error)) return result;
  if (options.input) {
    if (options.input->size() > kMaxInput) {
      result.error = "standard input over " + std::to_string(kMaxInput) + " bytes";
      return result;
    }
    if (!MakePipe(inRead, inWrite, &result.error)) return result;
    // Fits in the pipe's buffer, so this never waits for the reader.
    if (!options.input->empty() &&
        write(inWrite.get(), options.input->data(), options.input->size()) !=
            static_cast<ssize_t>(options.input->size())) {
      result.error = Errno("writing standard input");
      return result;
    }
    if (!options.inputStaysOpen) inWrite.Reset();
  }
  // Standard output that nobody will read: the reading end goes now.
  if (options.output == StandardOutput::kReaderGone) outRead.Reset();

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
  plan.stdinFd = options.input ? inRead.get() : -1;
  plan.stdoutFd = outWrite.get();
  plan.stderrFd = errWrite.get();
  plan.reportFd = reportWrite.get();
  plan.inspectFd = inspectWrite.get();
  for (std::string& arg : argStrings) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  plan.logSocket = logPath;
  const passwd* user = getpwuid(options.uid);
  plan.gid = user != nullptr ? user->pw_gid : static_cast<gid_t>(options.uid);

  pid_t pid = fork();
  if (pid < 0) {
    result.error = Errno("fork");
    return result;
  }
  if (pid == 0) RunChild(plan);
  result.pid = pid;
  inRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  reportWrite.Reset();
  inspectWrite.Reset();

  std::string report;
  bool outOpen = options.output == StandardOutput::kCaptured, errOpen = true, reportOpen = true,
       reaped = false, killed = false, signalled = options.signal == 0;
  bool inspectOpen = static_cast<bool>(options.inspect);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  while (!reaped || outOpen || errOpen || reportOpen || inspectOpen) {
    pollfd fds[] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                    {errOpen ? errRead.get() : -1, POLLIN, 0},
                    {reportOpen ? reportRead.get() : -1, POLLIN, 0},
                    {readsLog ? logSocket_ : runLog.get(), POLLIN, 0},
                    {inspectOpen ? inspectRead.get() : -1, POLLIN, 0},
                    {signalled ? -1 : watch.get(), POLLIN, 0}};
    poll(fds, 6, 20);
    if (fds[0].revents) outOpen = Drain(outRead.get(), result.out);
    if (fds[1].revents) errOpen = Drain(errRead.get(), result.err);
    if (fds[2].revents) reportOpen = Drain(reportRead.get(), report);
    if (fds[4].revents) inspectOpen = Drain(inspectRead.get(), result.inspection);
    // Read while the program runs: syslog() blocks once the queue is full.
    if (readsLog) ReceiveRecords(logSocket_, &result.records);
    if (readsStream) {
      for (int c;
           (c = accept4(runLog.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        logConnections.push_back(std::make_unique<Fd>(c));
        streamBytes.emplace_back();
      }
      for (size_t i = 0; i < logConnections.size(); ++i)
        ReadAvailable(logConnections[i]->get(), streamBytes[i]);
    }
    if (!signalled && (fds[5].revents != 0 ||
                       (!options.signalAfterOutput.empty() &&
                        result.out.find(options.signalAfterOutput) != std::string::npos))) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (killed && reaped) break;  // Whatever still holds the pipes is not waited for.
  }
  if (readsLog) ReceiveRecords(logSocket_, &result.records);
  for (size_t i = 0; i < logConnections.size(); ++i) {
    ReadAvailable(logConnections[i]->get(), streamBytes[i]);
    ParseStreamRecords(streamBytes[i], &result.records);
  }

  if (!report.empty()) {
    result.namespacesForbidden = report[0] == kReportForbidden;
    result.error = report.substr(1);
  } else if (killed) {
    result.error = "the run did not end within " + std::to_string(options.timeLimit.count()) +
                   " seconds and was killed";
  }
  result.exited = WIFEXITED(status);
  result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
  result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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
    reportWrite.Reset();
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

bool ToolSandbox::CanSwitchUser() { return geteuid() == 0; }

}  // namespace sandbox
