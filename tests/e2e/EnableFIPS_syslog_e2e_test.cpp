// End-to-end tests of the audit trail: the real binary sends a burst of ten
// thousand warnings to a real rsyslogd, started by the test on a socket of
// its own that the sandbox binds over /dev/log, and to a /dev/log that nobody
// reads. A live log receives every record in order; a log that has stopped
// costs the run about a second, and standard error says how much was lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::SyslogRecord;
using testsupport::ReadFile;
using namespace e2e;  // NOLINT: the shared constants, helpers and fixture.

const char kRsyslogd[] = "/usr/sbin/rsyslogd";
const int kWarnings = 10000;

// The arguments of a run that warns kWarnings times (words without "=") and
// restarts nothing; without a policy file it asks nothing.
std::vector<std::string> BogusArguments() {
  std::vector<std::string> args = {"--no-restart"};
  for (int i = 0; i < kWarnings; ++i) args.push_back("x" + std::to_string(i));
  return args;
}

// A real rsyslogd in the foreground, reading a socket of its own in dir
// (without rate limiting) and writing every daemon.* record, as it was
// received, as one line of a file.
class Rsyslogd {
 public:
  explicit Rsyslogd(const std::string& dir) : dir_(dir) {
    std::ofstream(dir + "/rsyslog.conf")
        << "global(workDirectory=\"" << dir << "\")\n"
        << "module(load=\"imuxsock\" SysSock.Name=\"" << socket()
        << "\" SysSock.RateLimit.Interval=\"0\" SysSock.Use=\"on\")\n"
        << "template(name=\"received\" type=\"string\" string=\"%rawmsg%\\n\")\n"
        << "daemon.* action(type=\"omfile\" file=\"" << output() << "\" template=\"received\")\n";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string conf = dir + "/rsyslog.conf", pidFile = dir + "/rsyslogd.pid",
                        log = dir + "/rsyslogd.out";
      if (!freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(126);
      execl(kRsyslogd, "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(), nullptr);
      _exit(127);
    }
    if (pid_ < 0) {
      error_ = "fork failed";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(socket())) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "rsyslogd ended at start: " + ReadFile(dir + "/rsyslogd.out");
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "rsyslogd made no socket within 20 seconds";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Rsyslogd() { Stop(); }
  Rsyslogd(const Rsyslogd&) = delete;
  Rsyslogd& operator=(const Rsyslogd&) = delete;

  const std::string& error() const { return error_; }
  std::string socket() const { return dir_ + "/log.sock"; }

  // Waits until the file holds count lines (or gains none for five
  // seconds), stops the daemon by its pid, and returns the lines.
  std::vector<std::string> StopAfter(size_t count) {
    size_t lines = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t now = Lines(ReadFile(output())).size();
      if (now >= count) break;
      if (now != lines) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      lines = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return Lines(ReadFile(output()));
  }

 private:
  std::string output() const { return dir_ + "/out.log"; }

  // The daemon writes out what it holds before it ends.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  std::string dir_;
  pid_t pid_ = -1;
  std::string error_;
};

class SyslogE2eTest : public EnableFipsTest {
 protected:
  RunOptions Options(sandbox::SystemLog log) const {
    RunOptions options;
    options.program = ENABLEFIPS_PATH;
    options.args = BogusArguments();
    options.systemLog = log;
    return options;
  }
};

// The same burst goes once to the sandbox's own socket, which it reads as
// fast as it comes, and once to rsyslogd: the daemon receives every record,
// in the same order, and standard error mentions no loss.
TEST_F(SyslogE2eTest, ARealSyslogDaemonReceivesEveryRecordOfABurst) {
  if (!fs::exists(kRsyslogd))
    SANDBOX_SKIP(std::string(kRsyslogd) + " is not installed (apt-get install rsyslog)");
  RunResult sent = RunChecked(Options(sandbox::SystemLog::kRead));
  ASSERT_EQ(sent.records.size(), kWarnings + 1u);
  EXPECT_EQ(Summary(sent.records).back(), "daemon.notice main: user has enabled FIPS mode");

  fs::remove(box_.OptPath(kPolicyFile));  // So that the second run asks nothing either.
  testsupport::TempDir dir;
  Rsyslogd daemon(dir.path());
  ASSERT_EQ(daemon.error(), "");
  RunOptions options = Options(sandbox::SystemLog::kExternalSocket);
  options.systemLogSocket = daemon.socket();
  RunResult r = RunChecked(options);
  const std::vector<std::string> received = daemon.StopAfter(sent.records.size());

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kEnabled);
  EXPECT_EQ(r.err, sent.err);
  ASSERT_EQ(received.size(), sent.records.size());
  for (size_t i = 0; i < received.size(); ++i) {
    const SyslogRecord got = sandbox::ParseSyslogRecord(received[i]);
    ASSERT_EQ(got.priority, sent.records[i].priority) << i << ": " << received[i];
    ASSERT_EQ(got.ident, "voraredozira") << i << ": " << received[i];
    ASSERT_EQ(got.pid, r.pid) << i << ": " << received[i];
    ASSERT_EQ(got.text, sent.records[i].text) << i;
  }
}

// A /dev/log whose queue is full and never read: the first record waits a
// second, the rest are dropped at once (ten thousand waits would outlast the
// limit), the run does all its work, and the last line of standard error
// counts every record.
TEST_F(SyslogE2eTest, ALogThatReadsNothingCostsAboutASecondAndIsCounted) {
  RunOptions options = Options(sandbox::SystemLog::kDatagramNobodyReads);
  options.timeLimit = std::chrono::seconds(20);

  RunResult r = RunChecked(options);

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kEnabled);
  EXPECT_TRUE(r.records.empty());
  const std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), kWarnings + 1u) << r.error;
  EXPECT_EQ(err.front(),
            "EnableFIPS: warning: ignoring invalid argument x0. Arguments in the form "
            "policy_abbreviation=value expected");
  EXPECT_EQ(err.back(),
            "EnableFIPS: warning: 10001 records could not be delivered to the system log");
  EXPECT_NE(Policy().find("<FipsMode>true</FipsMode>"), std::string::npos);
}

}  // namespace
