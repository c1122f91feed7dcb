// End-to-end tests of runs of EnableFIPS at the same time: thirty runs
// started at once against one install directory, and runs that meet the
// policy lock held by another process. The real binary in the sandbox, with
// the stand-in init script recording when each restart ran and which policy
// it found.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::SyslogRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::WriteFile;

const int kRuns = 30;
const char kHolderPid[] = "holder.pid";
const char kWaitingStart[] = "EnableFIPS: waiting for another run of EnableFIPS";

// One line of the stand-in init script's record of restarts.
struct Restart {
  std::string run;
  pid_t pid = 0;
  long long start = 0;
  long long end = 0;
  std::string server;
};

std::vector<Restart> Restarts(const std::string& text) {
  std::vector<Restart> restarts;
  for (const std::string& line : Lines(text)) {
    std::istringstream fields(line);
    Restart r;
    fields >> r.run >> r.pid >> r.start >> r.end >> r.server;
    restarts.push_back(r);
  }
  return restarts;
}

class ConcurrencyTest : public EnableFipsTest {
 protected:
  // Runs options in the sandbox; its records may come from many processes,
  // each of them the tool's.
  RunResult RunMany(RunOptions options) {
    RunResult r = box_.Run(options);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.exited) << r.err;
    for (const SyslogRecord& record : r.records) {
      EXPECT_EQ(record.facility(), LOG_DAEMON) << record.raw;
      EXPECT_EQ(record.ident, "voraredozira") << record.raw;
    }
    return r;
  }
};

// Thirty runs at once, alternating FIPS mode on and off, each with a server
// of its own: each tells the truth about its own arguments, reads back its
// own document, and restarts the agent on it, one restart after another.
TEST_F(ConcurrencyTest, ThirtyRunsAtOnceEachTellTheTruthAboutTheirOwnPolicy) {
  InstallDaemon();
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c",
                  "mkdir -p /opt/runs\n"
                  "i=0\n"
                  "while [ $i -lt " +
                      std::to_string(kRuns) +
                      " ]; do\n"
                      "  fm=true; [ $((i % 2)) = 1 ] && fm=false\n"
                      "  (RUN=$i \"$0\" --yes fm=$fm upal=run$i </dev/null >/opt/runs/$i.out "
                      "2>/opt/runs/$i.err; echo $? >/opt/runs/$i.status) &\n"
                      "  i=$((i + 1))\n"
                      "done\n"
                      "wait\n",
                  ENABLEFIPS_PATH};
  options.prepare = [] { InstallScript("/etc/init.d"); };
  options.timeLimit = std::chrono::seconds(120);

  RunResult r = RunMany(options);
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  std::map<pid_t, std::string> outcomeByPid;  // From the records.
  for (const SyslogRecord& record : r.records)
    if (record.function() == "main") outcomeByPid[record.pid] += record.message();

  const std::vector<Restart> restarts = Restarts(ReadFile(box_.OptPath(kScriptRuns)));
  ASSERT_EQ(restarts.size(), static_cast<size_t>(kRuns));
  std::map<std::string, Restart> restartOf;
  for (const Restart& restart : restarts) restartOf[restart.run] = restart;

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const bool enabled = i % 2 == 0;
    const std::string run = std::to_string(i);
    EXPECT_EQ(ReadFile(box_.OptPath("runs/" + run + ".status")),
              std::to_string(kScriptExitStatus) + "\n");
    EXPECT_EQ(ReadFile(box_.OptPath("runs/" + run + ".out")),
              std::string(enabled ? kEnabled : kDisabled) + kRestarting + kScriptOutput);
    for (const std::string& line : Lines(ReadFile(box_.OptPath("runs/" + run + ".err"))))
      EXPECT_EQ(line.rfind(kWaitingStart, 0), 0u) << line;
    // The agent restarted on this run's own document, and the run's record
    // tells what it read back.
    ASSERT_EQ(restartOf.count(run), 1u);
    EXPECT_EQ(restartOf[run].server, "run" + run);
    EXPECT_EQ(outcomeByPid[restartOf[run].pid],
              enabled ? "user has enabled FIPS mode" : "user has disabled FIPS mode");
  }

  // One restart after another.
  std::vector<Restart> byStart = restarts;
  std::sort(byStart.begin(), byStart.end(),
            [](const Restart& a, const Restart& b) { return a.start < b.start; });
  for (size_t i = 1; i < byStart.size(); ++i)
    EXPECT_GE(byStart[i].start, byStart[i - 1].end)
        << "runs " << byStart[i - 1].run << " and " << byStart[i].run << " restarted at once";

  // The file is whole: the last run's document.
  const std::string last = byStart.back().run;
  const std::string policy = Policy();
  EXPECT_THAT(policy, HasSubstr("<ServerName>run" + last + "</ServerName>"));
  EXPECT_THAT(policy, HasSubstr(std::stoi(last) % 2 == 0 ? "<FipsMode>true</FipsMode>"
                                                         : "<FipsMode>false</FipsMode>"));
}

// Inside the sandbox: starts a process that takes the policy lock, writes its
// process id to /opt/holder.pid and holds the lock until the process that
// started it (the run about to start) has ended.
void HoldTheLock() {
  const pid_t run = getpid();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  const pid_t holder = fork();
  if (holder < 0) throw std::runtime_error("fork");
  if (holder == 0) {
    const int self = static_cast<int>(syscall(SYS_pidfd_open, run, 0));
    const int dir = open("/opt/qelvo/quorvalink", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (self < 0 || dir < 0 || flock(dir, LOCK_EX) != 0) _exit(1);
    const std::string pid = std::to_string(getpid());
    const int file = open("/opt/holder.pid", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || write(file, pid.data(), pid.size()) < 0) _exit(1);
    close(file);
    // Nothing the sandbox waits on stays open here.
    for (int fd = 0; fd < 1024; ++fd)
      if (fd != self && fd != dir) close(fd);
    pollfd ended = {self, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  char byte;
  // End of file once the holder has closed its copy: the lock is held.
  while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
}

// With the lock held elsewhere, a run that would write waits ten seconds,
// then fails having touched nothing; --status and the previews (--dry-run,
// --check, --diff) neither wait nor care.
TEST_F(ConcurrencyTest, ARunThatCannotGetTheLockTouchesNothing) {
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  InstallDaemon();
  const auto prepare = [] {
    InstallScript("/etc/init.d");
    HoldTheLock();
  };

  RunResult r = Run({"--yes", "bd=true"}, std::string("y\n"), prepare);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  const std::string holder = ReadFile(box_.OptPath(kHolderPid));
  EXPECT_EQ(r.err, "EnableFIPS: waiting for another run of EnableFIPS (pid " + holder +
                       ") to finish...\n"
                       "EnableFIPS: error: another run of EnableFIPS holds the local policy; "
                       "nothing was written\n");
  EXPECT_THAT(Summary(r.records),
              ElementsAre("daemon.err LockPolicy: another run of EnableFIPS holds the local "
                          "policy; nothing was written"));
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_FALSE(fs::exists(box_.OptPath(kScriptArgs)));

  RunResult status = Run({"--status"}, std::nullopt, prepare);
  EXPECT_EQ(status.exitStatus, 1);
  EXPECT_EQ(status.out,
            "FIPS mode: disabled\nPolicy file: not written by EnableFIPS\nfm=false\nbd=true\n");
  EXPECT_EQ(status.err, "");

  RunResult preview = Run({"--dry-run", "bd=true"}, std::nullopt, prepare);
  EXPECT_EQ(preview.exitStatus, 0);
  EXPECT_THAT(preview.out, HasSubstr("<BypassDownloader>true</BypassDownloader>"));
  EXPECT_EQ(preview.err, "");

  RunResult check = Run({"--check", "bd=true"}, std::nullopt, prepare);
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "");
  RunResult diff = Run({"--diff", "bd=true"}, std::nullopt, prepare);
  EXPECT_EQ(diff.exitStatus, 1);
  EXPECT_THAT(diff.out, HasSubstr("\n-<FipsMode>false</FipsMode>\n+<FipsMode>true</FipsMode>\n"));
  EXPECT_EQ(diff.err, "");
  EXPECT_EQ(Policy(), kOldPolicy);
}

}  // namespace
}  // namespace e2e
