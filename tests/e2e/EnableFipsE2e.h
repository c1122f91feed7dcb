#ifndef TESTS_E2E_ENABLEFIPSE2E_H_
#define TESTS_E2E_ENABLEFIPSE2E_H_

// What the end-to-end test files share: the tool's texts and paths, record
// summaries, the fake init script's installation, a holder of the policy
// lock, and the fixture that runs
// the real binary in the sandbox and checks that every record is the tool's.
// Needs ENABLEFIPS_PATH, FAKE_INITSCRIPT_PATH and STATUS_SCHEMA_PATH defined
// by the build.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace e2e {

// Paths below /opt, as OptPath() takes them.
const char kPolicyFile[] = "qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const char kDaemon[] = "qelvo/quorvalink/bin/halvorend";
const char kScriptArgs[] = "fake-initscript.args";
const char kScriptStatus[] = "fake-initscript.status";
// One line per restart of the stand-in init script; see fake_initscript.cpp.
const char kScriptRuns[] = "fake-initscript.runs";
const int kScriptExitStatus = 7;

const char kToolModule[] = "vpn/tools/EnableFIPS/EnableFIPS";
const char kEnabled[] = "FIPS Mode has Successfully been Enabled\n";
const char kDisabled[] =
    "FIPS Mode has now been disabled. Please rerun the tool without a fm=false argument if you "
    "wish to enable FIPS.\n";
const char kQuestion[] =
    "Local policies have already been configured on this computer. Do you wish to continue and "
    "overwrite them?[y/N] ";
const char kNoPrivileges[] = "Sorry, you do not have the necessary privileges to run this tool\n";
// The same refusal on standard error.
const char kNoPrivilegesError[] =
    "EnableFIPS: error: only root may change the local policy or restart the VPN agent; nothing "
    "was changed\n";
const char kGenerationError[] = "An Error Occurred While Generating the Local Policy File\n";
const char kRestarting[] = "Restarting the VPN Agent process...\n";
const char kNoInitScript[] =
    "Could not locate the agent init path. The VPN Agent daemon will not be restarted. Please "
    "restart your system to propgate the changes.\n";
const char kRestartFailed[] = "Agent Restart Failed\n";
const char kScriptOutput[] = "fake init script ran\n";

// A policy file from an earlier configuration, with a policy that a new run
// without arguments must not carry over.
const char kOldPolicy[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvalinkLocalPolicy>\n"
    "<BypassDownloader>true</BypassDownloader>\n<FipsMode>false</FipsMode>\n"
    "</QuorvalinkLocalPolicy>\n";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "priority function: message" for each record, e.g.
// "daemon.notice main: user has enabled FIPS mode".
inline std::vector<std::string> Summary(const std::vector<sandbox::SyslogRecord>& records) {
  std::vector<std::string> lines;
  for (const sandbox::SyslogRecord& r : records)
    lines.push_back(r.priorityName() + " " + r.function() + ": " + r.message());
  return lines;
}

// Prepare steps; they run inside the sandbox as root (see sandbox::RunOptions).

// Copies the fake init script into dir as halvorend with the given mode.
inline void InstallScript(const std::string& dir,
                          std::filesystem::perms mode = std::filesystem::perms(0755)) {
  std::filesystem::create_directories(dir);
  const std::string script = dir + "/halvorend";
  std::filesystem::copy_file(FAKE_INITSCRIPT_PATH, script,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(script, mode);
}

// Below /opt: the process id of a holder that StartHolder started.
const char kHolderPid[] = "holder.pid";

const char kLockDirectory[] = "/run/enablefips";
const char kLockFile[] = "/run/enablefips/lock";

// Inside the sandbox: forks a process that runs as user (root when 0), does
// what act does (which says what it did, one line per attempt), writes that
// to /opt/holder.report and its process id to /opt/holder.pid, and keeps
// whatever it holds until the process that started it (the run about to
// start) has ended. Returns once act is done.
inline void StartHolder(uid_t user, const std::function<std::string()>& act) {
  const pid_t run = getpid();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  const pid_t holder = fork();
  if (holder < 0) throw std::runtime_error("fork");
  if (holder == 0) {
    const int self = static_cast<int>(syscall(SYS_pidfd_open, run, 0));
    const int report = open("/opt/holder.report", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string pid = std::to_string(getpid());
    if (!testsupport::WriteFile("/opt/holder.pid", pid) || self < 0 || report < 0) _exit(1);
    if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                      setresuid(user, user, user) != 0))
      _exit(1);
    const std::string done = act();
    if (write(report, done.data(), done.size()) < 0) _exit(1);
    // Nothing the sandbox waits on stays open here; what act opened stays.
    for (int fd : {0, 1, 2, report, ready[1]}) close(fd);
    pollfd ended = {self, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  char byte;
  // End of file once the holder has closed its copy: act is done.
  while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
}

// "what: held" or "what: " and why not, for the holder's report.
inline std::string Attempt(const std::string& what, bool ok) {
  return what + ": " + (ok ? "held" : std::strerror(errno)) + "\n";
}

// Takes the policy lock as a run does: its directory and file made for
// root alone, a record lock, and the run's process id in the file.
inline std::string LockAsARun() {
  mkdir(kLockDirectory, 0700);
  const int fd = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  const std::string pid = std::to_string(getpid()) + "\n";
  return Attempt("lock", fd >= 0 && fcntl(fd, F_SETLKW, &whole) == 0 &&
                             pwrite(fd, pid.data(), pid.size(), 0) >= 0);
}

// Inside the sandbox: another run of the tool holds the policy lock until
// the run about to start has ended; /opt/holder.pid names it.
inline void HoldTheLock() { StartHolder(0, LockAsARun); }

inline void RemoveInitDirs() {
  std::filesystem::remove_all("/etc/init.d");
  std::filesystem::remove_all("/etc/rc.d");
}

// What the machine's own paths that the tool uses look like, to prove that
// a case left them alone.
inline std::string MachineState() {
  std::ostringstream state;
  for (const char* path :
       {"/opt", "/opt/qelvo", "/etc/init.d", "/etc/rc.d", "/etc/rc.d/init.d", "/dev/log"}) {
    struct stat info;
    if (lstat(path, &info) != 0) {
      state << path << " absent\n";
      continue;
    }
    state << path << " mode " << info.st_mode << " mtime " << info.st_mtim.tv_sec << "."
          << info.st_mtim.tv_nsec << "\n";
  }
  return state.str();
}

// What the shipped JSON Schema (STATUS_SCHEMA_PATH) finds wrong with json, a
// --status --format=json output, as python3-jsonschema reports it; empty when
// it is valid.
inline std::string StatusSchemaErrors(const std::string& json) {
  return testsupport::JsonSchemaErrors(STATUS_SCHEMA_PATH, json);
}

class EnableFipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox::ToolSandbox::NamespacesUnavailable().empty())
      SANDBOX_SKIP("the machine does not allow private namespaces: " +
                   sandbox::ToolSandbox::NamespacesUnavailable());
    ASSERT_EQ(box_.error(), "");
    machineBefore_ = MachineState();
  }

  void TearDown() override {
    if (!machineBefore_.empty()) {
      EXPECT_EQ(MachineState(), machineBefore_);
    }
  }

  // Runs the tool; every record must come from it: facility daemon, its
  // ident and process id, and the tool's own reports name its module. With
  // json, "--format=json" comes first and the run's messages to the user
  // are on standard error too (RunChecked).
  sandbox::RunResult Run(const std::vector<std::string>& args,
                         std::optional<std::string> input = std::string(),
                         std::function<void()> prepare = nullptr, uid_t uid = 0,
                         bool json = false) {
    sandbox::RunOptions options;
    options.program = ENABLEFIPS_PATH;
    if (json) options.args = {"--format=json"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = std::move(input);
    options.prepare = std::move(prepare);
    options.uid = uid;
    return RunChecked(options, json);
  }

  // Runs options in the sandbox with the checks of Run. With
  // userLinesOnError (--format=json) the run's messages to the user are on
  // standard error too, beside the tool's own lines, which then go unchecked.
  sandbox::RunResult RunChecked(const sandbox::RunOptions& options, bool userLinesOnError = false) {
    sandbox::RunResult result = box_.Run(options);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.exited) << "signal " << result.termSignal << "\n" << result.err;
    // Standard error carries only the tool's own lines: its warnings and
    // errors, its usage faults and the note that no agent was restarted.
    for (const std::string& line : Lines(result.err)) {
      EXPECT_TRUE(userLinesOnError || line.rfind("EnableFIPS: ", 0) == 0 ||
                  line == "Try 'EnableFIPS --help' for more information.")
          << result.err;
    }
    for (const sandbox::SyslogRecord& r : result.records) {
      EXPECT_EQ(r.facility(), LOG_DAEMON) << r.raw;
      EXPECT_EQ(r.ident, "voraredozira") << r.raw;
      EXPECT_EQ(r.pid, result.pid) << r.raw;
      if (r.function() == "main" || r.function() == "restartAgent") {
        EXPECT_EQ(r.file(), kToolModule) << r.raw;
      }
    }
    return result;
  }

  std::string Policy() const { return testsupport::ReadFile(box_.OptPath(kPolicyFile)); }

  // The daemon's executable and the fake init script's exit status.
  void InstallDaemon() {
    testsupport::WriteFile(box_.OptPath(kDaemon), "daemon\n");
    testsupport::WriteFile(box_.OptPath(kScriptStatus), std::to_string(kScriptExitStatus) + "\n");
  }

  sandbox::ToolSandbox box_;
  std::string machineBefore_;
};

}  // namespace e2e

#endif  // TESTS_E2E_ENABLEFIPSE2E_H_
