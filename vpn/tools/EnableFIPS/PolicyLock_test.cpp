#include "vpn/tools/EnableFIPS/PolicyLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

using std::chrono::milliseconds;
using Status = CPolicyLock::Status;
namespace fs = std::filesystem;

const uid_t kNobody = 65534;

class PolicyLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/policy-lock-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    dir_ = root_ + "/enablefips";
    path_ = dir_ + "/lock";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Acquires path_ with wait, recording the holders that waiting was told.
  Status Acquire(CPolicyLock& lock, milliseconds wait) {
    return lock.Acquire(path_, wait,
                        [this](const CPolicyLock::Holder& holder) { told_.push_back(holder); });
  }

  // Starts a process that takes the lock, runs then when set, and holds the
  // lock until EndHolder. Returns once the lock is held; its pid, or -1.
  pid_t StartHolder(const std::function<void(CPolicyLock&)>& then = nullptr) {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(hold[1]);
      CPolicyLock lock;
      if (lock.Acquire(path_, milliseconds(0), nullptr) != Status::kLocked) _exit(2);
      close(ready[1]);
      if (then) then(lock);
      char byte;
      while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    release_ = hold[1];
    char byte;
    // End of file: the holder has the lock (or died).
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return child;
  }
  // Lets the holder go and reaps it; its exit status.
  int EndHolder(pid_t holder) {
    close(release_);
    int status = 0;
    waitpid(holder, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string root_;
  std::string dir_;
  std::string path_;
  int release_ = -1;
  std::vector<CPolicyLock::Holder> told_;
};

TEST_F(PolicyLockTest, OneHolderAtATimeAndTheWaiterIsToldWho) {
  const pid_t holder = StartHolder();
  ASSERT_GT(holder, 0);
  // Created for root alone, with the holder's record.
  struct stat info;
  ASSERT_EQ(0, stat(dir_.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 07777);
  ASSERT_EQ(0, stat(path_.c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  EXPECT_EQ(testsupport::ReadFile(path_), std::to_string(holder) + "\n");

  CPolicyLock second;
  EXPECT_EQ(Status::kTimedOut, Acquire(second, milliseconds(0)));
  EXPECT_TRUE(told_.empty()) << "a try without a wait tells no one";
  EXPECT_EQ(Status::kTimedOut, Acquire(second, milliseconds(100)));
  ASSERT_EQ(1u, told_.size());
  EXPECT_EQ(holder, told_[0].pid);
  EXPECT_TRUE(told_[0].isRun);

  // Released when its holder goes.
  EXPECT_EQ(0, EndHolder(holder));
  EXPECT_EQ(Status::kLocked, Acquire(second, milliseconds(0)));
  EXPECT_EQ(testsupport::ReadFile(path_), std::to_string(getpid()) + "\n");
}

// A holder that is not a run of this program (it left no record, and it is
// another program) is named as what it is.
TEST_F(PolicyLockTest, AnotherProgramHoldingItIsNotCalledARun) {
  const pid_t holder = StartHolder([this](CPolicyLock& lock) {
    if (truncate(path_.c_str(), 0) != 0 || !lock.KeepThroughExec()) _exit(3);
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(4);
  });
  ASSERT_GT(holder, 0);
  // The exec has happened once the program's name shows.
  const std::string comm = "/proc/" + std::to_string(holder) + "/comm";
  for (int i = 0; i < 500 && testsupport::ReadFile(comm) != "sleep\n"; ++i) usleep(10000);

  CPolicyLock waiter;
  EXPECT_EQ(Status::kTimedOut, Acquire(waiter, milliseconds(50)));
  ASSERT_EQ(1u, told_.size());
  EXPECT_EQ(holder, told_[0].pid);
  EXPECT_FALSE(told_[0].isRun);
  EXPECT_EQ("sleep", told_[0].command);
  kill(holder, SIGKILL);
  EndHolder(holder);
}

// Whatever someone other than root left at the lock's place is refused,
// unopened and unchanged.
TEST_F(PolicyLockTest, APlaceThatIsNotRootsAloneIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    const char* name;
    std::function<void(const std::string& dir, const std::string& path)> make;
    std::string problem;  // After the lock's directory or path.
    bool aboutDirectory;
  };
  const std::string elsewhere = "/tmp/policy-lock-elsewhere-target";
  const std::vector<Case> cases = {
      {"directory is a link",
       [&](const std::string& dir, const std::string&) {
         fs::create_directory(dir + ".real");
         fs::create_directory_symlink(dir + ".real", dir);
       },
       " is a symbolic link", true},
      {"directory is a file",
       [](const std::string& dir, const std::string&) { testsupport::WriteFile(dir, ""); },
       " is not a directory", true},
      {"directory is someone else's",
       [](const std::string& dir, const std::string&) {
         fs::create_directory(dir);
         if (chown(dir.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
       },
       " is owned by uid 65534, not by uid 0", true},
      {"directory is writable by all",
       [](const std::string& dir, const std::string&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms(01777));
       },
       " is writable by others (mode 1777)", true},
      {"directory is writable by its group",
       [](const std::string& dir, const std::string&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms(0770));
       },
       " is writable by others (mode 0770)", true},
      {"file is a link",
       [&](const std::string& dir, const std::string& path) {
         fs::create_directory(dir);
         fs::create_symlink(elsewhere, path);
       },
       " is a symbolic link", false},
      {"file is a pipe",
       [](const std::string& dir, const std::string& path) {
         fs::create_directory(dir);
         if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
       },
       " is not a regular file", false},
      {"file is a directory",
       [](const std::string&, const std::string& path) { fs::create_directories(path); },
       " is not a regular file", false},
      {"file is someone else's",
       [](const std::string& dir, const std::string& path) {
         fs::create_directory(dir);
         testsupport::WriteFile(path, "");
         if (chown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
       },
       " is owned by uid 65534, not by uid 0", false},
      {"file may be read by others",
       [](const std::string& dir, const std::string& path) {
         fs::create_directory(dir);
         testsupport::WriteFile(path, "");
         fs::permissions(path, fs::perms(0644));
       },
       " may be opened by others (mode 0644)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::remove_all(dir_ + ".real");
    c.make(dir_, path_);
    CPolicyLock lock;
    EXPECT_EQ(Status::kUnsafe, Acquire(lock, milliseconds(0)));
    EXPECT_EQ((c.aboutDirectory ? dir_ : path_) + c.problem, lock.problem());
    EXPECT_FALSE(fs::exists(elsewhere)) << "a link was followed";
    EXPECT_FALSE(fs::exists(dir_ + ".real/lock")) << "a link was followed";
  }
}

TEST_F(PolicyLockTest, AMissingParentIsAFailureNotACreation) {
  CPolicyLock lock;
  EXPECT_EQ(Status::kFailed,
            lock.Acquire(root_ + "/absent/enablefips/lock", milliseconds(0), nullptr));
  EXPECT_EQ(ENOENT, lock.error());
  EXPECT_FALSE(fs::exists(root_ + "/absent"));
}

// The lock outlives an exec of its holder for exactly as long as the program
// it became: that program has no helper child (one that reaps any child
// waits for nothing), and a daemon it starts, which inherits the descriptor,
// does not hold the lock once the program has ended.
TEST_F(PolicyLockTest, KeptThroughAnExecUntilTheProgramEnds) {
  const std::string daemonPid = root_ + "/daemon.pid";
  int started[2];
  ASSERT_EQ(0, pipe2(started, O_CLOEXEC));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CPolicyLock lock;
    if (lock.Acquire(path_, milliseconds(0), nullptr) != Status::kLocked || !lock.KeepThroughExec())
      _exit(2);
    // Starts a daemon that outlives it, reaps every child it has (none but
    // the daemon's parent, which it waits for), then sleeps a little.
    const std::string script =
        "import os, sys, time\n"
        "if os.fork() == 0:\n"
        "    os.setsid()\n"
        "    if os.fork() == 0:\n"
        "        open(sys.argv[1], 'w').write(str(os.getpid()))\n"
        "        time.sleep(30)\n"
        "    os._exit(0)\n"
        "try:\n"
        "    while True: os.wait()\n"
        "except ChildProcessError:\n"
        "    pass\n"
        "time.sleep(0.3)\n";
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), daemonPid.c_str(),
          static_cast<char*>(nullptr));
    _exit(3);
  }
  close(started[1]);
  char byte;
  // End of file: the child's copy closed at its exec (or it died).
  while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(started[0]);

  CPolicyLock waiter;
  EXPECT_EQ(Status::kTimedOut, Acquire(waiter, milliseconds(50)));
  ASSERT_EQ(1u, told_.size());
  EXPECT_EQ(child, told_[0].pid);
  EXPECT_TRUE(told_[0].isRun) << "the program the run became is still the run";

  // Bounded: a program that waits for a helper of ours would never end.
  int status = 0;
  pid_t reaped = 0;
  for (int i = 0; i < 1000 && (reaped = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
  if (reaped == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the program that reaps every child never ended";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  const pid_t daemon = std::stoi("0" + testsupport::ReadFile(daemonPid));
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(0, kill(daemon, 0)) << "the daemon should still run";
  // Free at once, though the daemon still has the descriptor.
  EXPECT_EQ(Status::kLocked, Acquire(waiter, milliseconds(0)));
  kill(daemon, SIGKILL);
}

}  // namespace
