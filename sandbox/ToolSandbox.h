#ifndef SANDBOX_TOOLSANDBOX_H_
#define SANDBOX_TOOLSANDBOX_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/SyslogRecord.h"

namespace sandbox {

// What /dev/log is during a run.
enum class SystemLog {
  kRead,                 // A datagram socket that the sandbox reads: the records come back.
  kDatagramNobodyReads,  // A datagram socket whose queue is already full and never read.
  kStream,               // A stream socket that the sandbox accepts and reads.
  kStreamBacklogFull,    // A stream socket whose backlog is full and never accepted.
  kMissing,              // No /dev/log at all.
  kExternalSocket,       // RunOptions::systemLogSocket, a socket of the caller's (a real daemon's).
};

// What standard output is during a run (standard error is always captured).
enum class StandardOutput {
  kCaptured,    // A pipe that the sandbox reads: RunResult::out.
  kClosed,      // Descriptor 1 closed.
  kReaderGone,  // A pipe whose reading end was closed before the run.
  kDevFull,     // /dev/full: every write fails with ENOSPC.
};

// What a run does inside the sandbox.
struct RunOptions {
  std::string program;            // Path of the binary to run, unchanged.
  std::vector<std::string> args;  // Its arguments after argv[0] (argv[0] is program).
  // A command that runs the program, such as a memory checker with its
  // options: when set, its first element (a path, reachable by uid) is
  // executed with the rest of it, then program and args, as arguments.
  std::vector<std::string> wrapper;
  // Bytes on standard input, followed by end of input; nullopt runs the
  // program with descriptor 0 closed. At most PIPE_BUF (4 KiB).
  std::optional<std::string> input = std::string();
  // Real and effective user id of the program (the group ids follow the user
  // database). 0 runs it as root; any other id needs CanSwitchUser().
  uid_t uid = 0;
  // Runs inside the namespaces, as root, after /opt, /etc and /dev are in
  // place and before the program starts: may change /etc, /opt or mount
  // more. It runs in a child process; a standard-library exception that
  // escapes it (std::filesystem's, say) fails the run with its text.
  std::function<void()> prepare;
  // Runs inside the namespaces, as root, once the program and every process
  // it started have ended; what it returns comes back in the result's
  // inspection. For what a run leaves on mounts that vanish with the
  // namespaces, such as a small tmpfs that prepare mounted.
  std::function<std::string()> inspect;

  SystemLog systemLog = SystemLog::kRead;
  // With SystemLog::kExternalSocket: the machine's path of the socket bound
  // over /dev/log; the sandbox neither reads it nor keeps it.
  std::string systemLogSocket;
  StandardOutput output = StandardOutput::kCaptured;
  // When set, standard input is this path inside the sandbox opened
  // read-only (a directory, say) instead of input.
  std::string inputPath;
  // Keeps standard input open after input until the run ends, so that a
  // program reading more waits (until a signal ends it, say).
  bool inputStaysOpen = false;
  // Resource limits set just before the program starts: (RLIMIT_..., value)
  // as soft and hard limit.
  std::vector<std::pair<int, rlim_t>> limits;
  // "NAME=value" entries that replace or join the program's environment.
  std::vector<std::string> environment;
  // A signal sent to the program once, when standard output has shown
  // signalAfterOutput, or when something is created in the directory
  // signalOnCreateIn (below /opt, as OptPath takes it; it must exist before
  // the run, and what prepare creates there counts too).
  int signal = 0;
  std::string signalAfterOutput;
  std::string signalOnCreateIn;
  // A run that has not ended by then is killed and fails with an error.
  std::chrono::seconds timeLimit{60};
};

// How a run ended. When error is set the program did not run (or did not
// finish) and only error, namespacesForbidden and what was captured are set.
struct RunResult {
  std::string error;                 // Why the sandbox failed; empty on success.
  bool namespacesForbidden = false;  // The machine refused the namespaces.
  pid_t pid = 0;                     // The program's process id (also the init script's).
  bool exited = false;               // Ended by exit; else killed by termSignal.
  int exitStatus = -1;               // 0-255 when exited.
  int termSignal = 0;
  std::string out;  // Standard output.
  std::string err;  // Standard error.
  // In the order received: one per datagram, or per NUL-ended record of a
  // stream (raw then ends in its NUL).
  std::vector<SyslogRecord> records;
  std::string inspection;  // What RunOptions::inspect returned.
};

// A throwaway place in which a program runs against the real fixed paths
// /opt, /etc and /dev without touching the machine. Each Run forks a child
// that enters a private mount namespace (and a user namespace mapping the
// caller to root when the caller is not root) in which:
//   - /opt is a bind mount of this sandbox's own directory, so what the
//     program writes there stays readable through OptPath() after the run and
//     carries over to later runs of the same sandbox;
//   - /var/lib and /run are bind mounts of two more directories of the
//     sandbox's, empty at first, kept like /opt (VarLibPath(), RunPath()), so
//     that the program's state and locks never reach the machine's;
//   - /etc is an overlay over the machine's /etc whose changes vanish with
//     the run; /etc/init.d starts as an empty directory and /etc/rc.d is
//     absent, so no init script of the machine shows through. (In a user
//     namespace only /etc's own entries and what the run creates can be
//     changed, not what lies deeper in the machine's directories.);
//   - /dev is a fresh tmpfs holding null, zero, full and urandom (bound to the
//     machine's) and log, bound to a datagram socket of this sandbox that is
//     read while the program runs (or what RunOptions::systemLog asks for).
// Standard output and error are captured through pipes. Not copyable; the
// destructor removes the directory with everything the runs left in it.
class ToolSandbox {
 public:
  ToolSandbox();  // Creates the directory and the socket; see error().
  ~ToolSandbox();
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  // Why the sandbox could not be created; empty when it is usable.
  const std::string& error() const { return error_; }

  // The machine's path of pathBelowOpt ("qelvo/quorvalink/x" for
  // /opt/qelvo/quorvalink/x as the program sees it); the directory itself
  // when empty.
  std::string OptPath(const std::string& pathBelowOpt = std::string()) const;
  // The same for /var/lib and /run as the program sees them.
  std::string VarLibPath(const std::string& pathBelowVarLib = std::string()) const;
  std::string RunPath(const std::string& pathBelowRun = std::string()) const;

  // Runs the program and waits for it (killing it after a minute). Never
  // throws; failures of the sandbox itself come back in the result's error.
  RunResult Run(const RunOptions& options);

  // Why no run can enter private namespaces on this machine, or empty when
  // runs can; tested once by a throwaway child and remembered.
  static const std::string& NamespacesUnavailable();
  // True when a run may use a non-zero uid: only a caller that is root
  // outside any user namespace of ours can switch to an unmapped user.
  static bool CanSwitchUser();

 private:
  std::string root_;    // The sandbox's directory on the machine.
  int logSocket_ = -1;  // Bound to root_/log.sock.
  std::string error_;
};

}  // namespace sandbox

#endif  // SANDBOX_TOOLSANDBOX_H_
