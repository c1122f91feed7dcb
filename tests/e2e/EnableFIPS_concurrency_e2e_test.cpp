// End-to-end tests of runs of EnableFIPS at the same time: thirty runs
// started at once against one install directory; runs that meet the policy
// lock held by another run or another program, or what another user did to
// hold it; lock places that are not root's alone; an init script that reaps
// every child. The real binary in the sandbox, with the stand-in init script
// recording when each restart ran and which policy it found.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

// A user other than root can open and lock everything it can read, make
// anything where it can write, and put links wherever it may: none of it
// holds or delays the lock of root's runs, whichever way they write.
TEST_F(ConcurrencyTest, NoOtherUserCanHoldOrDelayTheLock) {
  if (!sandbox::ToolSandbox::CanSwitchUser()) GTEST_SKIP() << "needs root to run as another user";
  const uid_t kNobody = 65534;
  struct Way {
    const char* name;
    std::function<void()> asRoot;  // Before the user acts.
    std::function<std::string()> asUser;
    std::string report;
  };
  const auto openAndLock = [](const char* what, const char* path, int flags, int operation) {
    const int fd = open(path, flags);
    return Attempt(what, fd >= 0 && flock(fd, operation | LOCK_NB) == 0);
  };
  const std::vector<Way> ways = {
      {"shared flock on the install directory", nullptr,
       [&] {
         return openAndLock("flock -s", "/opt/qelvo/quorvalink", O_RDONLY | O_DIRECTORY, LOCK_SH);
       },
       "flock -s: held\n"},
      {"exclusive flock on the install directory", nullptr,
       [&] {
         return openAndLock("flock -x", "/opt/qelvo/quorvalink", O_RDONLY | O_DIRECTORY, LOCK_EX);
       },
       "flock -x: held\n"},
      {"record lock on the policy file", nullptr,
       [] {
         const int fd = open("/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml", O_RDONLY);
         struct flock whole = {};
         whole.l_type = F_RDLCK;
         return Attempt("lockf", fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0);
       },
       "lockf: held\n"},
      {"the lock's directory made first, or a link there", [] { fs::remove_all(kLockDirectory); },
       [] {
         return Attempt("mkdir", mkdir(kLockDirectory, 0777) == 0) +
                Attempt("symlink", symlink("/opt/qelvo/quorvalink", kLockDirectory) == 0);
       },
       "mkdir: Permission denied\nsymlink: Permission denied\n"},
      {"the lock file opened",
       [] {
         mkdir(kLockDirectory, 0700);
         close(open(kLockFile, O_RDWR | O_CREAT, 0600));
       },
       [&] {
         return openAndLock("open", kLockFile, O_RDONLY, LOCK_SH) +
                Attempt("link", link(kLockFile, "/opt/qelvo/quorvalink/lock") == 0);
       },
       "open: Permission denied\nlink: Permission denied\n"},
  };
  struct Writing {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
  };
  const std::vector<Writing> runs = {
      {{"--yes"}, "", kScriptExitStatus, std::string(kEnabled) + kRestarting + kScriptOutput},
      {{},
       "y\n",
       kScriptExitStatus,
       std::string(kQuestion) + kEnabled + kRestarting + kScriptOutput},
      {{"--strict", "--yes", "--no-restart"}, "", 0, kEnabled},
  };
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  InstallDaemon();
  for (const Way& way : ways) {
    for (const Writing& run : runs) {
      SCOPED_TRACE(std::string(way.name) + ", run with " + ::testing::PrintToString(run.args));
      RunResult r = Run(run.args, run.input, [&] {
        InstallScript("/etc/init.d");
        if (way.asRoot) way.asRoot();
        StartHolder(kNobody, way.asUser);
      });
      EXPECT_EQ(ReadFile(box_.OptPath("holder.report")), way.report);
      EXPECT_EQ(r.exitStatus, run.status);
      EXPECT_EQ(r.out, run.out);
      EXPECT_EQ(r.err, "");
    }
  }
  // Nothing of the lock's is left beside the policy.
  std::vector<std::string> installed;
  for (const auto& entry : fs::directory_iterator(box_.OptPath("qelvo/quorvalink")))
    installed.push_back(entry.path().filename());
  std::sort(installed.begin(), installed.end());
  EXPECT_THAT(installed, ElementsAre("QuorvalinkLocalPolicy.xml", "bin"));
}

// A lock's place that is not root's alone was made by someone else, or
// points somewhere else: the run refuses it, says why, and touches nothing.
TEST_F(ConcurrencyTest, ALockPlaceThatIsNotRootsAloneIsRefused) {
  if (!sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP("not root on the machine, so files cannot be given to another user");
  struct Case {
    std::function<void()> make;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {[] {
         fs::create_directory("/opt/elsewhere");
         fs::create_directory_symlink("/opt/elsewhere", kLockDirectory);
       },
       "/run/enablefips is a symbolic link"},
      {[] {
         mkdir(kLockDirectory, 0700);
         if (chown(kLockDirectory, 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       "/run/enablefips is owned by uid 65534, not by uid 0"},
      {[] {
         mkdir(kLockDirectory, 0700);
         fs::create_symlink("/opt/elsewhere-lock", kLockFile);
       },
       "/run/enablefips/lock is a symbolic link"},
  };
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  InstallDaemon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    RunResult r = Run({"--yes", "bd=true"}, std::string(), [&] {
      InstallScript("/etc/init.d");
      fs::remove_all(kLockDirectory);
      c.make();
    });
    const std::string error =
        "refusing the lock /run/enablefips/lock: " + c.problem + "; nothing was written";
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "EnableFIPS: error: " + error + "\n");
    EXPECT_THAT(Summary(r.records), ElementsAre("daemon.err LockPolicy: " + error));
    EXPECT_EQ(Policy(), kOldPolicy);
    EXPECT_FALSE(fs::exists(box_.OptPath(kScriptArgs)));
    EXPECT_FALSE(fs::exists(box_.OptPath("elsewhere/lock")));
    EXPECT_FALSE(fs::exists(box_.OptPath("elsewhere-lock")));
  }
}

// A holder that is no run of the tool is named as what it is.
TEST_F(ConcurrencyTest, AHolderThatIsNoRunIsNamedAsItself) {
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  RunResult r = Run({"--yes", "bd=true"}, std::string(), [] {
    StartHolder(0, [] {
      prctl(PR_SET_NAME, "lockholder");
      const std::string locked = LockAsARun();
      // No record: this is not a run.
      return locked + Attempt("truncate", truncate(kLockFile, 0) == 0);
    });
  });
  const std::string holder = ReadFile(box_.OptPath(kHolderPid));
  EXPECT_EQ(ReadFile(box_.OptPath("holder.report")), "lock: held\ntruncate: held\n");
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.err, "EnableFIPS: waiting for lockholder (pid " + holder +
                       "), which holds /run/enablefips/lock...\n"
                       "EnableFIPS: error: lockholder (pid " +
                       holder + ") holds /run/enablefips/lock; nothing was written\n");
  EXPECT_EQ(Policy(), kOldPolicy);
}

// An init script that waits for every child it has (as a supervisor or
// os.wait() does) finds none of the tool's: it ends as it would alone, and
// the lock ends with it.
TEST_F(ConcurrencyTest, AnInitScriptThatReapsEveryChildEndsAndTheNextRunDoesNotWait) {
  InstallDaemon();
  RunOptions options;
  options.program = ENABLEFIPS_PATH;
  options.args = {"--yes"};
  options.prepare = [] {
    fs::create_directories("/etc/init.d");
    WriteFile("/etc/init.d/halvorend",
              "#!/usr/bin/python3\n"
              "import os\n"
              "try:\n"
              "    while True:\n"
              "        os.wait()\n"
              "except ChildProcessError:\n"
              "    pass\n"
              "print('reaped every child')\n");
    fs::permissions("/etc/init.d/halvorend", fs::perms(0755));
  };
  options.timeLimit = std::chrono::seconds(20);
  for (const char* run : {"first", "next"}) {
    SCOPED_TRACE(run);
    RunResult r = RunChecked(options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string(kEnabled) + kRestarting + "reaped every child\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace e2e
