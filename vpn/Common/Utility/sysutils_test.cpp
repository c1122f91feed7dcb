/*
 * Exercises the sysutils functions through gtest: the time helpers, the path helpers, timeval
 * arithmetic, the select wrapper that survives signals, and the text-file readers and rewriters.
 * Fixtures own their resources for one test each: TempDir gives a scratch directory, ZrtSelectTest
 * a pipe and a SIGUSR1 handler, and FileSizeLimit a lowered RLIMIT_FSIZE. LogCapture records what
 * each call logs, so tests check the result and also the exact message, severity and logging
 * function. Several text-file tests then list the directory to show that a rewrite, whether it
 * failed or not, leaves only the expected names behind.
 */
#include "vpn/Common/Utility/sysutils.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "tests/support/FaultyFileCalls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

using testsupport::FunctionOf;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Shorthand for LONG_MAX, the bound at which TimevalAddSaturating stops a's seconds in the cases
// below.
const long kMax = LONG_MAX;

// ---- Time ----

TEST(TimeTest, TimeNowNeedsAnOutput) {
  // A null output is refused before the clock is read. tm_year counts from 1900, so the last check
  // shows that a plausible current year was written over the zeroed struct.
  EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNow(nullptr));
  struct tm now = {};
  EXPECT_EQ(0u, TimeNow(&now));
  EXPECT_GE(now.tm_year, 120);
}

TEST(TimeTest, TimeNowToStringFormatsTheLocalTime) {
  LogCapture cap;
  char buffer[128];
  // "%H:%M:%S" always gives eight characters, two digits per field with colons at indexes 2 and 5.
  // A success logs nothing.
  EXPECT_EQ(0u, TimeNowToString("%H:%M:%S", buffer, sizeof(buffer)));
  EXPECT_EQ(8u, std::strlen(buffer));
  EXPECT_EQ(':', buffer[2]);
  EXPECT_TRUE(cap.records().empty());
}

TEST(TimeTest, TimeNowToStringRejectsBadArgumentsSilently) {
  LogCapture cap;
  char buffer[8];
  // Each bad argument returns BAD_PARAMETER and, unlike the overflow case below, leaves no log
  // record.
  EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNowToString("%H", nullptr, 8));
  EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNowToString(nullptr, buffer, 8));
  EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNowToString("%H", buffer, 0));
  EXPECT_TRUE(cap.records().empty());
}

TEST(TimeTest, TimeNowToStringThatDoesNotFitLeavesEmptyTextAndLogsTheFormat) {
  // The eight-character time cannot fit in four bytes, and the empty format gives a zero-length
  // result. strftime returns 0 for both, so both end as UNEXPECTED. The message has that 0 as its
  // return code and the format text as its description.
  for (const char* format : {"%H:%M:%S", ""}) {
    LogCapture cap;
    // Seeded with text so the check below shows that the function itself empties the buffer.
    char buffer[4] = "xyz";
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, TimeNowToString(format, buffer, sizeof(buffer))) << format;
    EXPECT_STREQ("", buffer);
    ASSERT_EQ(1u, cap.records().size());
    EXPECT_EQ('E', cap.records()[0].severity);
    EXPECT_EQ("TimeNowToString", FunctionOf(cap.records()[0]));
    EXPECT_EQ("Invoked Function: _tcsftime\nReturn Code: 0 (0x00000000)\nDescription: " +
                  std::string(format) + "\n",
              cap.messages()[0]);
  }
}

TEST(TimeTest, ClockFunctionsFollowTheSystemClock) {
  timeval before;
  gettimeofday(&before, nullptr);
  uint32_t tick = GetTickCountMs();
  time_t seconds = GetTimeSeconds();
  timeval current;
  GetCurrentTimeval(&current);
  // Derived the way GetTickCountMs is: seconds*1000 + microseconds/1000 in 64 bits, then cut to 32
  // bits. For example, 5,000,000 s and 250,000 us give 5,000,000,250 ms, which wraps to
  // 705,032,954.
  uint32_t expectedTick =
      static_cast<uint32_t>(static_cast<uint64_t>(before.tv_sec) * 1000 + before.tv_usec / 1000);
  // Unsigned subtraction keeps this right across a wrap. tick is read after before, so the
  // difference stays a small positive number even if the 32-bit value rolled over between the two
  // readings.
  EXPECT_LT(tick - expectedTick, 60000u);  // Same clock, wrapped the same way.
  EXPECT_GE(seconds, before.tv_sec - 1);   // time() may read a coarser clock.
  EXPECT_GE(TimevalCompare(current, before), 0);
  // No signal arrives during the sleep, so usleep reports 0.
  EXPECT_EQ(0, SleepMs(1));
  EXPECT_EQ(0, SleepMs(-5));  // A negative time does not become a huge one.
}

// ---- Files by path ----

TEST(FilesByPathTest, FileExistsStatAndDeleteFileByPath) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.PathTo("f");
  WriteFile(file, "abc");
  struct stat info;
  EXPECT_FALSE(FileExistsStat(nullptr, &info));
  ASSERT_TRUE(FileExistsStat(file.c_str(), &info));
  // st_size shows that the successful stat filled info: three bytes were written.
  EXPECT_EQ(3, info.st_size);
  EXPECT_EQ(EINVAL, DeleteFileByPath(nullptr));
  EXPECT_EQ(0, DeleteFileByPath(file.c_str()));
  EXPECT_FALSE(FileExistsStat(file.c_str(), &info));
  // Deleting a second time reports ENOENT in the return value, which here is unlink's errno.
  EXPECT_EQ(ENOENT, DeleteFileByPath(file.c_str()));
}

// Gives each test a fresh temporary root. IsDirectory follows links through stat and then checks
// S_ISDIR.
class CreateDirectoryPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    root_ = dir_.path();
  }
  static bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  TempDir dir_;
  std::string root_;
};

TEST_F(CreateDirectoryPathTest, CreatesEveryMissingComponent) {
  // Doubled and trailing slashes still succeed and produce the nested a/b/c directories.
  EXPECT_TRUE(createDirectoryPath(root_ + "/a/b//c/"));
  EXPECT_TRUE(IsDirectory(root_ + "/a/b/c"));
  EXPECT_TRUE(createDirectoryPath(root_ + "/a/b/c"));  // All there already.
  // The root alone has nothing to create and is already a directory.
  EXPECT_TRUE(createDirectoryPath("/"));
}

// Under a umask of 000 a new directory must still not be writable by all.
TEST_F(CreateDirectoryPathTest, NewDirectoriesAreRwxRXRXLessTheUmask) {
  // Each mask is set just around the call and restored at once, so later tests run under the
  // process's own umask. 0755 & ~022 stays 0755, 0755 & ~077 is 0700, and mask 0 gives exactly
  // 0755, never 0777.
  for (mode_t mask : {0, 022, 077}) {
    const mode_t previous = umask(mask);
    const std::string path = root_ + "/m" + std::to_string(mask);
    EXPECT_TRUE(createDirectoryPath(path + "/sub"));
    umask(previous);
    for (const std::string& made : {path, path + "/sub"}) {
      struct stat info;
      ASSERT_EQ(stat(made.c_str(), &info), 0);
      // Both the intermediate and the leaf directory are checked, so the mode holds for every
      // component created.
      EXPECT_EQ(info.st_mode & 07777, 0755 & ~mask) << made;
    }
  }
}

TEST_F(CreateDirectoryPathTest, RefusesRelativeEmptyAndNonDirectoryPaths) {
  // The empty and relative paths fail. A regular file fails both as the target and as a parent.
  EXPECT_FALSE(createDirectoryPath(""));
  EXPECT_FALSE(createDirectoryPath("relative/dir"));
  WriteFile(root_ + "/file", "x");
  EXPECT_FALSE(createDirectoryPath(root_ + "/file"));
  EXPECT_FALSE(createDirectoryPath(root_ + "/file/below"));
  // Components made before a failing mkdir stay.
  EXPECT_FALSE(createDirectoryPath(root_ + "/made/" + std::string(300, 'n') + "/x"));
  EXPECT_TRUE(IsDirectory(root_ + "/made"));
}

// A failing mkdir fails the creation, also one that says the directory
// exists when nothing is there; the components made before it stay.
TEST_F(CreateDirectoryPathTest, AFailingCallFailsTheCreation) {
  // Both cases fail the call for y while x is created first, as the assertions show. An injected
  // EEXIST for a directory that is not there still has to fail the creation.
  const struct {
    const char* call;
    int error;
  } cases[] = {{"mkdir", EACCES}, {"mkdir", EEXIST}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error));
    testsupport::FaultyFileCalls calls;
    calls.failCall = c.call;
    calls.failAt = 2;
    calls.failErrno = c.error;
    EXPECT_FALSE(createDirectoryPath(root_ + "/x/y/z", calls));
    EXPECT_TRUE(IsDirectory(root_ + "/x"));
    EXPECT_FALSE(IsDirectory(root_ + "/x/y"));
    // Removes x so the next case starts from the same root. rmdir works because y was never made.
    rmdir((root_ + "/x").c_str());
  }
}

// ---- Time arithmetic ----

TEST(TimevalTest, AddSaturating) {
  // Worked cases: 400,000 + 600,000 us carries one second, so 1 + 5 + 1 gives 7.0. 999,999 +
  // 999,999 = 1,999,998 carries one and leaves 999,998. At the top the carried second is dropped
  // while the microseconds keep their own sum, so kMax.500000 + 0.600000 gives kMax.100000.
  struct Case {
    timeval a, b, expected;
  } cases[] = {
      {{1, 400000}, {5, 600000}, {7, 0}},
      {{1, 999999}, {0, 999999}, {2, 999998}},
      {{0, 0}, {0, 0}, {0, 0}},
      {{kMax, 0}, {1, 0}, {kMax, 0}},
      {{kMax, 500000}, {0, 600000}, {kMax, 100000}},
      {{kMax - 1, 500000}, {0, 500000}, {kMax, 0}},
      {{kMax - 2, 500000}, {0, 500000}, {kMax - 1, 0}},
      {{0, 0}, {kMax, 999999}, {kMax, 999999}},
      {{5, 0}, {kMax - 4, 0}, {kMax, 0}},
      // Negative seconds never overflow on the way and clamp at both ends.
      {{-5, 0}, {kMax, 0}, {kMax - 5, 0}},
      {{-1, 500000}, {kMax, 500000}, {kMax, 0}},
      {{-10, 0}, {3, 0}, {-7, 0}},
      {{LONG_MIN, 0}, {-1, 0}, {LONG_MIN, 0}},
      {{kMax, 0}, {-10, 0}, {kMax - 10, 0}},
  };
  for (const Case& c : cases) {
    // A copy, so each case starts from its own input. The failure text prints both second values
    // to name the case.
    timeval a = c.a;
    TimevalAddSaturating(a, c.b);
    EXPECT_EQ(c.expected.tv_sec, a.tv_sec) << c.a.tv_sec << " + " << c.b.tv_sec;
    EXPECT_EQ(c.expected.tv_usec, a.tv_usec) << c.a.tv_sec << " + " << c.b.tv_sec;
  }
}

TEST(TimevalTest, CompareAndSubtractClamped) {
  // Subtraction borrows a second when b has more microseconds: 3.200000 - 1.500000 = 1.700000. A
  // difference past the range stops at the top, so kMax - (-1) gives kMax.0, and 0.000001 -
  // LONG_MIN.000002 gives the largest timeval, kMax.999999.
  struct Case {
    timeval a, b;
    int compare;
    timeval difference;
  } cases[] = {
      {{3, 200000}, {1, 500000}, 1, {1, 700000}},
      {{3, 500000}, {1, 200000}, 1, {2, 300000}},
      {{2, 5}, {2, 5}, 0, {0, 0}},
      {{1, 0}, {2, 0}, -1, {0, 0}},
      {{2, 1}, {2, 2}, -1, {0, 0}},
      {{kMax, 0}, {-1, 0}, 1, {kMax, 0}},
      {{0, 1}, {LONG_MIN, 2}, 1, {kMax, 999999}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.compare, TimevalCompare(c.a, c.b)) << c.a.tv_sec << " vs " << c.b.tv_sec;
    // Swapping the operands must negate the result: 1 becomes -1 and 0 stays 0.
    EXPECT_EQ(-c.compare, TimevalCompare(c.b, c.a)) << c.a.tv_sec << " vs " << c.b.tv_sec;
    timeval a = c.a;
    TimevalSubtractClamped(a, c.b);
    EXPECT_EQ(c.difference.tv_sec, a.tv_sec) << c.a.tv_sec << " - " << c.b.tv_sec;
    EXPECT_EQ(c.difference.tv_usec, a.tv_usec) << c.a.tv_sec << " - " << c.b.tv_sec;
  }
}

// ---- zrt_select ----

volatile sig_atomic_t g_interruptions = 0;
// Milliseconds the handler sleeps after it counts. A signal handler reads it, so like
// g_interruptions it is volatile sig_atomic_t.
volatile sig_atomic_t g_handlerDelayMs = 0;

// Counts each SIGUSR1. When a delay is set, it stays in the handler until the deadline can pass,
// so select's retry finds no time left.
void CountInterruption(int) {
  ++g_interruptions;
  if (g_handlerDelayMs > 0) {
    // Milliseconds become nanoseconds, so 100 ms is 100,000,000 ns. tv_nsec must stay below one
    // second, which limits the delay to under 1000 ms.
    timespec delay = {0, g_handlerDelayMs * 1000000L};
    nanosleep(&delay, nullptr);
  }
}

// A pipe, and SIGUSR1 installed without SA_RESTART so that it interrupts
// select, for the lifetime of the fixture.
class ZrtSelectTest : public ::testing::Test {
 protected:
  // The previous SIGUSR1 action is saved so TearDown can restore it for later tests.
  void SetUp() override {
    ASSERT_EQ(0, pipe(fds_));
    struct sigaction action = {};
    action.sa_handler = CountInterruption;
    sigemptyset(&action.sa_mask);
    // With no flags, an interrupted select returns -1 with EINTR, which is the path zrt_select
    // retries.
    action.sa_flags = 0;
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous_));
    g_interruptions = 0;
    g_handlerDelayMs = 0;
  }
  void TearDown() override {
    sigaction(SIGUSR1, &previous_, nullptr);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Returns a fresh set holding only the read end, because select rewrites the set it is given.
  fd_set ReadSet() const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds_[0], &set);
    return set;
  }
  // pipe fills index 0 with the read end and index 1 with the write end.
  int fds_[2] = {-1, -1};
  struct sigaction previous_ = {};
};

TEST_F(ZrtSelectTest, ReadyDescriptorIsReported) {
  // One byte makes the read end ready at once. The unchanged timeout afterwards shows that the
  // caller's value is not used up.
  ASSERT_EQ(1, write(fds_[1], "x", 1));
  fd_set set = ReadSet();
  timeval timeout = {1, 0};
  EXPECT_EQ(1, zrt_select(fds_[0] + 1, &set, nullptr, nullptr, &timeout));
  EXPECT_TRUE(FD_ISSET(fds_[0], &set));
  EXPECT_EQ(1, timeout.tv_sec);
  EXPECT_EQ(0, timeout.tv_usec);
}

TEST_F(ZrtSelectTest, SignalsDoNotEndTheWait) {
  struct Case {
    int signalAfterMs;
    int handlerDelayMs;  // A delay past the deadline ends the wait at once.
    timeval timeout;
  } cases[] = {{20, 0, {0, 200000}}, {10, 100, {0, 50000}}};
  for (const Case& c : cases) {
    LogCapture cap;
    g_interruptions = 0;
    g_handlerDelayMs = c.handlerDelayMs;
    // pthread_kill aims the signal at this thread, the one blocked in select. A process-wide kill
    // could be taken by the signaller thread instead.
    pthread_t waiter = pthread_self();
    std::thread signaller([&] {
      SleepMs(c.signalAfterMs);
      pthread_kill(waiter, SIGUSR1);
    });
    fd_set set = ReadSet();
    timeval timeout = c.timeout;
    int result = zrt_select(fds_[0] + 1, &set, nullptr, nullptr, &timeout);
    signaller.join();
    // One interruption, a time-out result, an untouched timeout and no log record: EINTR is
    // neither an error nor the end of the wait.
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, g_interruptions);
    EXPECT_EQ(c.timeout.tv_sec, timeout.tv_sec);
    EXPECT_EQ(c.timeout.tv_usec, timeout.tv_usec);
    EXPECT_TRUE(cap.records().empty());
  }
}

// Without a deadline the retry after the signal keeps waiting. Only the byte written 20 ms later
// ends it, with one ready descriptor.
TEST_F(ZrtSelectTest, NullTimeoutWaitsThroughSignalsUntilReady) {
  pthread_t waiter = pthread_self();
  std::thread helper([&] {
    SleepMs(20);
    pthread_kill(waiter, SIGUSR1);
    SleepMs(20);
    EXPECT_EQ(1, write(fds_[1], "x", 1));
  });
  fd_set set = ReadSet();
  EXPECT_EQ(1, zrt_select(fds_[0] + 1, &set, nullptr, nullptr, nullptr));
  helper.join();
  EXPECT_EQ(1, g_interruptions);
}

TEST_F(ZrtSelectTest, FailureIsLoggedWithErrno) {
  LogCapture cap;
  // dup and then close gives a descriptor number that is no longer open, so select fails with
  // EBADF. The zero timeout means no wait either way.
  int closedFd = dup(fds_[0]);
  ASSERT_GE(closedFd, 0);
  close(closedFd);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(closedFd, &set);
  timeval timeout = {0, 0};
  EXPECT_EQ(-1, zrt_select(closedFd + 1, &set, nullptr, nullptr, &timeout));
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ("zrt_select", FunctionOf(cap.records()[0]));
  EXPECT_EQ('E', cap.records()[0].severity);
  EXPECT_EQ("zrt_select failed with errno: " + std::to_string(EBADF), cap.messages()[0]);
}

// ---- Text files ----

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string File(const std::string& bytes) {
    // Each call writes to a new name, f1, f2 and so on in creation order. This is why the Entries
    // expectations name f1 and f2.
    std::string path = dir_.PathTo("f" + std::to_string(++files_));
    WriteFile(path, bytes);
    return path;
  }
  // A path whose open fails (ENOTDIR) and one that opens but cannot be read.
  std::string Unopenable() { return File("x") + "/below"; }
  // Opening a directory for reading succeeds, so tests reach the "inspect all lines" messages
  // instead of the open failures.
  std::string Unreadable() { return dir_.path(); }
  // The names in the directory: a rewrite leaves no temporary file behind.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    DIR* dir = opendir(dir_.path().c_str());
    // Entries are read only when opendir succeeded. A failed open gives an empty set, so the later
    // comparisons fail.
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    if (dir != nullptr) closedir(dir);
    return names;
  }

  TempDir dir_;
  int files_ = 0;
};

// Lowers the limit on file sizes for its lifetime, so that writes past it
// fail with EFBIG (SIGXFSZ ignored) while reads go on as before.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered, and the destructor puts back the saved pair. SIGXFSZ is
  // ignored before the limit drops, so no oversized write can kill the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_;
  sighandler_t previous_;
};

TEST_F(TextFileTest, FileExists) {
  LogCapture cap;
  // An empty file is still a regular file. A missing name and a directory are false without a
  // record.
  EXPECT_TRUE(fileExists(File("")));
  EXPECT_FALSE(fileExists(dir_.PathTo("missing")));
  EXPECT_FALSE(fileExists(dir_.path()));
  EXPECT_TRUE(cap.records().empty());

  // ENOTDIR does not mean the file is missing, so it is the one case logged, with the stat error
  // in full.
  const std::string below = Unopenable();
  EXPECT_FALSE(fileExists(below));
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ("fileExists", FunctionOf(cap.records()[0]));
  EXPECT_EQ('E', cap.records()[0].severity);
  EXPECT_EQ("Invoked Function: _tstat\nReturn Code: 20 (0x00000014)\nDescription: unknown\nFile: " +
                below + "\nError: " + std::strerror(ENOTDIR),
            cap.messages()[0]);
}

TEST_F(TextFileTest, FileExistsIsFalseForASocket) {
  // A socket's type field shares the regular-file bit.
  const std::string path = dir_.PathTo("sock");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The copy leaves room for the terminating NUL, which the zeroed address supplies.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  EXPECT_FALSE(fileExists(path));
  EXPECT_FALSE(fileIsReadable(path));
  close(fd);
}

TEST_F(TextFileTest, FileIsReadable) {
  LogCapture cap;
  EXPECT_TRUE(fileIsReadable(File("x")));
  EXPECT_FALSE(fileIsReadable(dir_.PathTo("missing")));
  EXPECT_TRUE(cap.records().empty());

  const std::string empty = File("");
  const std::string noRead = File("x");
  // Mode 0 clears the owner-read bit.
  ASSERT_EQ(0, chmod(noRead.c_str(), 0));
  const std::string below = Unopenable();
  EXPECT_FALSE(fileIsReadable(empty));
  EXPECT_FALSE(fileIsReadable(noRead));  // Judged by the bit, also for root.
  EXPECT_FALSE(fileIsReadable(dir_.path()));
  EXPECT_FALSE(fileIsReadable(below));
  // Four records in call order: the empty file (a warning), mode 0, the directory, and the stat
  // failure (an error). The missing file above added none.
  ASSERT_EQ(4u, cap.records().size());
  for (const auto& record : cap.records()) EXPECT_EQ("fileIsReadable", FunctionOf(record));
  EXPECT_EQ("File (" + empty + ") is empty.", cap.messages()[0]);
  EXPECT_EQ('W', cap.records()[0].severity);
  EXPECT_EQ("File (" + noRead + ") is not readable or is not a regular file.", cap.messages()[1]);
  EXPECT_EQ("File (" + dir_.path() + ") is not readable or is not a regular file.",
            cap.messages()[2]);
  EXPECT_EQ('E', cap.records()[3].severity);
  EXPECT_EQ(0u, cap.messages()[3].find("Invoked Function: _tstat\nReturn Code: 20 "));
}

TEST_F(TextFileTest, ReadTextFileNormalisesLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {}},
      {"\n", {""}},
      {std::string("x\0y\r\n z \n", 9), {"x", " z "}},
      {"a\r\r\n\r", {"a", ""}},
  };
  LogCapture cap;
  for (const Case& c : cases) {
    // Starts with a stale entry to show the vector is replaced, not appended to.
    std::vector<std::string> lines = {"stale"};
    EXPECT_TRUE(ReadTextFile(File(c.bytes), lines));
    EXPECT_EQ(c.lines, lines);
  }
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(TextFileTest, ReadTextFileFailures) {
  LogCapture cap;
  std::vector<std::string> lines = {"stale"};
  EXPECT_FALSE(ReadTextFile("", lines));
  // The empty name fails, but lines is cleared anyway.
  EXPECT_TRUE(lines.empty());
  const std::string below = Unopenable();
  EXPECT_FALSE(ReadTextFile(below, lines));
  EXPECT_FALSE(ReadTextFile(Unreadable(), lines));
  ASSERT_EQ(3u, cap.records().size());
  EXPECT_EQ("Invalid file name", cap.messages()[0]);
  EXPECT_EQ("Failed to open file " + below, cap.messages()[1]);
  EXPECT_EQ("Failed to inspect all lines in file " + Unreadable(), cap.messages()[2]);
  for (const auto& record : cap.records()) {
    EXPECT_EQ("ReadTextFile", FunctionOf(record));
    EXPECT_EQ('E', record.severity);
  }
}

TEST_F(TextFileTest, SetTextFileContents) {
  const std::string path = File("old contents");
  // Setting 0640 before the rewrites shows the replacement keeps the existing file's mode. The
  // embedded NUL keeps "cut" out of the written text.
  chmod(path.c_str(), 0640);
  EXPECT_TRUE(SetTextFileContents(path, std::string("new\nbytes\0cut", 13)));
  EXPECT_EQ("new\nbytes", ReadFile(path));
  EXPECT_TRUE(SetTextFileContents(path, ""));
  EXPECT_EQ("", ReadFile(path));
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_TRUE(SetTextFileContents(dir_.PathTo("created"), "c"));
  EXPECT_EQ("c", ReadFile(dir_.PathTo("created")));
  // A link is followed and stays.
  ASSERT_EQ(0, symlink("created", dir_.PathTo("link").c_str()));
  EXPECT_TRUE(SetTextFileContents(dir_.PathTo("link"), "d"));
  EXPECT_EQ("d", ReadFile(dir_.PathTo("created")));
  // Exactly three names remain, so none of the replacements left a temporary file.
  EXPECT_EQ(Entries(), (std::set<std::string>{"f1", "created", "link"}));
}

TEST_F(TextFileTest, SetTextFileContentsFailures) {
  LogCapture cap;
  const std::string below = Unopenable();
  EXPECT_FALSE(SetTextFileContents("", "x"));
  EXPECT_FALSE(SetTextFileContents(below, "x"));
  // Only a regular file is replaced; a device is refused before anything
  // is created.
  EXPECT_FALSE(SetTextFileContents("/dev/full", "x"));
  const std::string old = File("old contents\n");
  {
    // With a 5-byte limit, writing the 13-byte new contents fails with EFBIG on the update path.
    // The old bytes survive and no temporary name remains.
    FileSizeLimit limit(5);
    EXPECT_FALSE(SetTextFileContents(old, "new contents\n"));
  }
  EXPECT_EQ("old contents\n", ReadFile(old));
  ASSERT_EQ(4u, cap.records().size());
  EXPECT_EQ("File name argument is invalid", cap.messages()[0]);
  EXPECT_EQ("Failed to open file " + below, cap.messages()[1]);
  EXPECT_EQ("Failed to open file /dev/full", cap.messages()[2]);
  EXPECT_EQ("Failed to update file " + old, cap.messages()[3]);
  EXPECT_EQ(Entries(), (std::set<std::string>{"f1", "f2"}));
  for (const auto& record : cap.records()) {
    EXPECT_EQ("SetTextFileContents", FunctionOf(record));
    EXPECT_EQ('E', record.severity);
  }
}

TEST_F(TextFileTest, AppendLineToFilePrecedesTheLineWithABreak) {
  struct Case {
    std::string before, line, after;
  } cases[] = {
      {"a", "x", "a\nx"},
      {"a\n", "x", "a\n\nx"},
      {"", "x", "\nx"},
      {"a", std::string("x\0y", 3), "a\nx"},
  };
  for (const Case& c : cases) {
    const std::string path = File(c.before);
    EXPECT_TRUE(AppendLineToFile(path, c.line));
    EXPECT_EQ(c.after, ReadFile(path));
  }
  EXPECT_TRUE(AppendLineToFile(dir_.PathTo("new"), "x"));
  EXPECT_EQ("\nx", ReadFile(dir_.PathTo("new")));
}

TEST_F(TextFileTest, AppendLineToFileFailures) {
  LogCapture cap;
  const std::string below = Unopenable();
  EXPECT_FALSE(AppendLineToFile("", "x"));
  // An empty line is refused as an invalid argument, so nothing is appended.
  EXPECT_FALSE(AppendLineToFile(File("a"), ""));
  EXPECT_FALSE(AppendLineToFile(below, "x"));
  // /dev/full opens, but writing to it fails, so this gives the append message rather than the
  // open one.
  EXPECT_FALSE(AppendLineToFile("/dev/full", "x"));
  ASSERT_EQ(4u, cap.records().size());
  EXPECT_EQ("At least one argument is invalid", cap.messages()[0]);
  EXPECT_EQ("At least one argument is invalid", cap.messages()[1]);
  EXPECT_EQ("Failed to open file " + below, cap.messages()[2]);
  EXPECT_EQ("Failed to append to file /dev/full", cap.messages()[3]);
  for (const auto& record : cap.records()) EXPECT_EQ("AppendLineToFile", FunctionOf(record));
}

TEST_F(TextFileTest, InsertRewritesByteForByte) {
  struct Case {
    std::string before;
    const char* prefix;
    int mode;  // 1 before the matching line, else after it.
    std::string after;
  } cases[] = {
      {"k1\nkey=1\nkey=2\n", "key", 0, "k1\nkey=1\nT\nkey=2\n"},
      {"k1\nkey=1\nkey=2\n", "key", 1, "k1\nT\nkey=1\nkey=2\n"},
      {"k1\nkey=1\nkey=2\n", "key", 7, "k1\nkey=1\nT\nkey=2\n"},
      {"a\nb", "key", 0, "a\nb\nT\n"},
      {"a\nb", "key", 1, "a\nb\nT\n"},
      {"a\nkey", "key", 1, "a\nT\nkey"},
      {"a\nkey", "key", 0, "a\nkey\nT\n"},
      {" key\nkeyboard\n", "key", 0, " key\nkeyboard\nT\n"},
      {"key\r\nb\r\n", "key", 0, "key\nT\nb\n"},
      {"key=1\r\n", "key=1\r", 0, "key=1\nT\n"},  // Matched after normalising.
      {"", "key", 1, "T\n"},
      {"\n\n", "key", 0, "\n\nT\n"},
  };
  for (const Case& c : cases) {
    const std::string path = File(c.before);
    EXPECT_TRUE(insertIntoFilePrePostMatchingLine(path, "T", c.prefix, c.mode)) << c.before;
    EXPECT_EQ(c.after, ReadFile(path)) << "[" << c.before << "] mode " << c.mode;
  }
  const std::string path = File("a\nkey\n");
  // The two wrappers place T before and U after the same "key" line.
  EXPECT_TRUE(insertIntoFilePreMatchingLine(path, "T", "key"));
  EXPECT_TRUE(insertIntoFilePostMatchingLine(path, "U", "key"));
  EXPECT_EQ("a\nT\nkey\nU\n", ReadFile(path));
}

TEST_F(TextFileTest, InsertFailuresLeaveTheFileAlone) {
  LogCapture cap;
  const std::string path = File("a\n");
  const std::string below = Unopenable();
  // An empty path, text or prefix each fails as an invalid argument under the shared function's
  // name, and the file keeps "a\n".
  EXPECT_FALSE(insertIntoFilePostMatchingLine("", "T", "a"));
  EXPECT_FALSE(insertIntoFilePostMatchingLine(path, "", "a"));
  EXPECT_FALSE(insertIntoFilePostMatchingLine(path, "T", ""));
  EXPECT_FALSE(insertIntoFilePostMatchingLine(below, "T", "a"));
  EXPECT_FALSE(insertIntoFilePreMatchingLine(Unreadable(), "T", "a"));
  EXPECT_EQ("a\n", ReadFile(path));
  ASSERT_EQ(5u, cap.records().size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ("At least one argument is invalid", cap.messages()[i]);
  EXPECT_EQ("Failed to open file " + below, cap.messages()[3]);
  EXPECT_EQ("Failed to fully inspect file " + Unreadable(), cap.messages()[4]);
  for (const auto& record : cap.records()) {
    EXPECT_EQ("insertIntoFilePrePostMatchingLine", FunctionOf(record));
    EXPECT_EQ('E', record.severity);
  }
}

TEST_F(TextFileTest, InsertReportsARewriteThatDoesNotReachTheFile) {
  // The 100-byte line plus the inserted one goes past the 50-byte limit, so the rewrite fails. It
  // is logged twice, first by SetTextFileContents and then by the caller, and the file and the
  // directory stay as they were.
  const std::string path = File(std::string(100, 'a') + "\n");
  LogCapture cap;
  {
    FileSizeLimit limit(50);
    EXPECT_FALSE(insertIntoFilePostMatchingLine(path, "T", "a"));
  }
  ASSERT_EQ(2u, cap.records().size());
  EXPECT_EQ("SetTextFileContents", FunctionOf(cap.records()[0]));
  EXPECT_EQ("Failed to update file " + path, cap.messages()[0]);
  EXPECT_EQ("insertIntoFilePrePostMatchingLine", FunctionOf(cap.records()[1]));
  EXPECT_EQ("Failed to update file " + path, cap.messages()[1]);
  EXPECT_EQ(std::string(100, 'a') + "\n", ReadFile(path));
  EXPECT_EQ(Entries(), std::set<std::string>{"f1"});
}

TEST_F(TextFileTest, SeachFileForMatchingLineComparesWholeNormalisedLines) {
  LogCapture cap;
  // Lines are compared after normalising, so the CRLF line equals "key=1" and the unterminated "z"
  // counts.
  const std::string path = File("x\r\nkey=1\r\nz");
  EXPECT_TRUE(SeachFileForMatchingLine(path, "key=1"));
  EXPECT_TRUE(SeachFileForMatchingLine(path, "z"));
  EXPECT_FALSE(SeachFileForMatchingLine(path, "key=10"));
  EXPECT_FALSE(SeachFileForMatchingLine(path, "Key=1"));
  EXPECT_FALSE(SeachFileForMatchingLine(path, "key=1\r"));  // The given line is not normalised.
  // "key" is only a prefix of a line, so whole-line equality finds nothing.
  EXPECT_FALSE(SeachFileForMatchingLine(path, "key"));
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(TextFileTest, SeachFileForMatchingLineFailures) {
  LogCapture cap;
  const std::string below = Unopenable();
  EXPECT_FALSE(SeachFileForMatchingLine("", "x"));
  EXPECT_FALSE(SeachFileForMatchingLine(File("x"), ""));
  EXPECT_FALSE(SeachFileForMatchingLine(below, "x"));
  EXPECT_FALSE(SeachFileForMatchingLine(Unreadable(), "x"));
  ASSERT_EQ(4u, cap.records().size());
  EXPECT_EQ("At least one argument is invalid", cap.messages()[0]);
  EXPECT_EQ("At least one argument is invalid", cap.messages()[1]);
  EXPECT_EQ("Failed to open file " + below, cap.messages()[2]);
  EXPECT_EQ("Failed to inspect all lines in file " + Unreadable(), cap.messages()[3]);
  for (const auto& record : cap.records())
    EXPECT_EQ("SeachFileForMatchingLine", FunctionOf(record));
}

TEST_F(TextFileTest, RemoveFromFileMatchingLine) {
  struct Case {
    std::string before, line, after;
  } cases[] = {
      {"a\r\nx\r\nb\r\nx", "x", "a\nb\n"},
      {"x\nb", "x", "b"},
      {"x\nx\n", "x", ""},
      {"a\r\nxx\r\n", "x", "a\r\nxx\r\n"},  // No equal line: untouched.
  };
  LogCapture cap;
  for (const Case& c : cases) {
    const std::string path = File(c.before);
    EXPECT_TRUE(RemoveFromFileMatchingLine(path, c.line)) << c.before;
    EXPECT_EQ(c.after, ReadFile(path)) << c.before;
  }
  EXPECT_TRUE(cap.records().empty());
}

// A missing file counts as success, but the search that runs first logs its open failure under its
// own name.
TEST_F(TextFileTest, RemoveFromMissingFileSucceedsAfterTheSearchLogged) {
  LogCapture cap;
  const std::string missing = dir_.PathTo("missing");
  EXPECT_TRUE(RemoveFromFileMatchingLine(missing, "x"));
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ("SeachFileForMatchingLine", FunctionOf(cap.records()[0]));
  EXPECT_EQ("Failed to open file " + missing, cap.messages()[0]);
}

// The remover checks only the empty name itself. The other failures come from the search it calls
// first, as the logged function names show.
TEST_F(TextFileTest, RemoveFromFileThatCannotBeReadFails) {
  LogCapture cap;
  const std::string below = Unopenable();
  EXPECT_FALSE(RemoveFromFileMatchingLine("", "x"));
  EXPECT_FALSE(RemoveFromFileMatchingLine(below, "x"));
  EXPECT_FALSE(RemoveFromFileMatchingLine(Unreadable(), "x"));
  ASSERT_EQ(3u, cap.records().size());
  EXPECT_EQ("RemoveFromFileMatchingLine", FunctionOf(cap.records()[0]));
  EXPECT_EQ("At least one argument is invalid", cap.messages()[0]);
  EXPECT_EQ("SeachFileForMatchingLine", FunctionOf(cap.records()[1]));
  EXPECT_EQ("Failed to open file " + below, cap.messages()[1]);
  EXPECT_EQ("SeachFileForMatchingLine", FunctionOf(cap.records()[2]));
  EXPECT_EQ("Failed to inspect all lines in file " + Unreadable(), cap.messages()[2]);
}

TEST_F(TextFileTest, RemoveReportsARewriteThatDoesNotReachTheFile) {
  // After x is removed, the remaining 101 bytes are still over the 50-byte limit, so the rewrite
  // fails. The file keeps its x line and no temporary name remains.
  const std::string path = File("x\n" + std::string(100, 'a') + "\n");
  LogCapture cap;
  {
    FileSizeLimit limit(50);
    EXPECT_FALSE(RemoveFromFileMatchingLine(path, "x"));
  }
  ASSERT_EQ(2u, cap.records().size());
  EXPECT_EQ("SetTextFileContents", FunctionOf(cap.records()[0]));
  EXPECT_EQ("RemoveFromFileMatchingLine", FunctionOf(cap.records()[1]));
  EXPECT_EQ("Failed to update file " + path, cap.messages()[1]);
  EXPECT_EQ("x\n" + std::string(100, 'a') + "\n", ReadFile(path));
  EXPECT_EQ(Entries(), std::set<std::string>{"f1"});
}

TEST_F(TextFileTest, FileHasOnlyWhiteSpace) {
  struct Case {
    std::string bytes;
    bool expected;
  } cases[] = {
      {"", true},     {" \t\n\n", true},    {"\r\n\f\v \n", true},
      {" x ", false}, {"\n\n  y\n", false}, {std::string(" \0 ", 3), false},
  };
  LogCapture cap;
  for (const Case& c : cases) EXPECT_EQ(c.expected, FileHasOnlyWhiteSpace(File(c.bytes)));
  EXPECT_TRUE(cap.records().empty());

  const std::string below = Unopenable();
  EXPECT_FALSE(FileHasOnlyWhiteSpace(""));
  EXPECT_FALSE(FileHasOnlyWhiteSpace(below));
  EXPECT_FALSE(FileHasOnlyWhiteSpace(Unreadable()));
  // Each failure has its own message, and all are logged under this function's name.
  ASSERT_EQ(3u, cap.records().size());
  EXPECT_EQ("File name argument is invalid", cap.messages()[0]);
  EXPECT_EQ("Failed to open file " + below, cap.messages()[1]);
  EXPECT_EQ("Failed to inspect all lines in file " + Unreadable(), cap.messages()[2]);
  for (const auto& record : cap.records()) EXPECT_EQ("FileHasOnlyWhiteSpace", FunctionOf(record));
}

TEST(LocalTimeStampTest, FormsOfAGivenTime) {
  struct tm time = {};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 15;
  time.tm_hour = 9;
  time.tm_min = 7;
  time.tm_sec = 5;
  // Set by hand because both asctime and "%c" print the weekday from tm_wday without working it
  // out from the date.
  time.tm_wday = 5;
  // Form 1 pads the month, day, hour and minute to two digits each. Form 2 keeps asctime's
  // newline, and form 0 falls through to "%c".
  EXPECT_EQ("_0315_0907", FormatLocalTimeStamp(time, 1));
  EXPECT_EQ("Fri Mar 15 09:07:05 2024\n", FormatLocalTimeStamp(time, 2));
  EXPECT_EQ("Fri Mar 15 09:07:05 2024", FormatLocalTimeStamp(time, 0));  // "%c", C locale.
  time.tm_year = 10000 - 1900;  // asctime has no text for it.
  EXPECT_EQ("", FormatLocalTimeStamp(time, 2));
}

TEST(LocalTimeStampTest, CurrentTime) {
  // Form 1 of the current time is ten characters with underscores at indexes 0 and 5. Form 2 ends
  // in asctime's newline.
  std::string stamp = GetLocalTimeStamp(1);
  ASSERT_EQ(10u, stamp.size());
  EXPECT_EQ('_', stamp[0]);
  EXPECT_EQ('_', stamp[5]);
  std::string asctimeForm = GetLocalTimeStamp(2);
  ASSERT_FALSE(asctimeForm.empty());
  EXPECT_EQ('\n', asctimeForm.back());
}

}  // namespace
