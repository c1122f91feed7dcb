#include "vpn/tools/EnableFIPS/PolicyLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

using std::chrono::milliseconds;
using Status = CPolicyLock::Status;
namespace fs = std::filesystem;

class PolicyLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/policy-lock-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    dir_ = root_ + "/qelvo/quorvalink/";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Acquires dir_ with wait, recording the holders that waiting was told.
  Status Acquire(CPolicyLock& lock, milliseconds wait) {
    return lock.Acquire(dir_, wait, [this](pid_t holder) { told_.push_back(holder); });
  }

  std::string root_;
  std::string dir_;
  std::vector<pid_t> told_;
};

TEST_F(PolicyLockTest, OneHolderAtATimeAndTheWaiterIsToldWho) {
  CPolicyLock first;
  // The directory does not exist yet: it is created as the writer would.
  ASSERT_EQ(Status::kLocked, Acquire(first, milliseconds(0)));
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(told_.empty());

  {
    CPolicyLock second;  // Another open of the directory: excluded like another process.
    EXPECT_EQ(Status::kTimedOut, Acquire(second, milliseconds(0)));
    EXPECT_TRUE(told_.empty()) << "a try without a wait tells no one";
    EXPECT_EQ(Status::kTimedOut, Acquire(second, milliseconds(100)));
    EXPECT_EQ(std::vector<pid_t>{getpid()}, told_);
  }
}

TEST_F(PolicyLockTest, ReleasedWhenItsHolderGoes) {
  {
    CPolicyLock first;
    ASSERT_EQ(Status::kLocked, Acquire(first, milliseconds(0)));
  }
  CPolicyLock second;
  EXPECT_EQ(Status::kLocked, Acquire(second, milliseconds(0)));
}

TEST_F(PolicyLockTest, NothingToLockWhereNoDirectoryCanBe) {
  ASSERT_TRUE(testsupport::WriteFile(root_ + "/qelvo", "a file where a directory belongs\n"));
  CPolicyLock lock;
  EXPECT_EQ(Status::kNoDirectory, Acquire(lock, milliseconds(0)));
  EXPECT_EQ(ENOTDIR, lock.error());
}

// The lock outlives an exec of its holder until the program it became ends,
// and that program has no descriptor of it (a daemon it starts could not hold
// the lock on).
TEST_F(PolicyLockTest, KeptThroughAnExecUntilTheProgramEnds) {
  int started[2];
  ASSERT_EQ(0, pipe2(started, O_CLOEXEC));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CPolicyLock lock;
    if (lock.Acquire(dir_, milliseconds(0), nullptr) != Status::kLocked || !lock.KeepThroughExec())
      _exit(2);
    execl("/bin/sleep", "sleep", "0.5", static_cast<char*>(nullptr));
    _exit(3);
  }
  close(started[1]);
  char byte;
  // End of file: the child's copy closed at its exec (or it died).
  while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(started[0]);

  const std::string fdDir = "/proc/" + std::to_string(child) + "/fd";
  for (const auto& entry : fs::directory_iterator(fdDir)) {
    std::error_code ignored;
    EXPECT_NE(fs::canonical(dir_), fs::read_symlink(entry.path(), ignored))
        << "the program after the exec holds the locked directory open";
  }
  CPolicyLock waiter;
  EXPECT_EQ(Status::kTimedOut, Acquire(waiter, milliseconds(50)));
  EXPECT_EQ(std::vector<pid_t>{child}, told_);

  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  // The keeper ends as soon as it sees the program end; a generous bound.
  EXPECT_EQ(Status::kLocked, Acquire(waiter, milliseconds(10000)));
}

}  // namespace
