#include "vpn/tools/EnableFIPS/ProcessSetup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Log/SyslogLogger.h"

namespace {

// Runs body in a child process, whose descriptors and signals it may change
// freely, and returns what it found wrong (empty when nothing), or how the
// child ended when it did not say.
std::string InChild(const std::function<std::string()>& body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "pipe2 failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    alarm(20);  // A child that hangs fails instead.
    std::string found = body();
    found = "=" + found;
    ssize_t ignored = write(report[1], found.data(), found.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  std::string found;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) found.append(buf, n);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (found.empty()) return "the child ended with status " + std::to_string(status);
  return found.substr(1);
}

bool IsDevNull(int fd) {
  struct stat info, null;
  return fstat(fd, &info) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null.st_rdev;
}

TEST(PrepareProcessTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closedSets) {
    std::string found = InChild([&closed] {
      // Keep the original descriptors out of the way, so the test can
      // still tell what each one became.
      for (int fd : closed) close(fd);
      PrepareProcess();
      std::string wrong;
      for (int fd : closed)
        if (!IsDevNull(fd)) wrong += "descriptor " + std::to_string(fd) + " is not /dev/null; ";
      int next = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (next <= 2) wrong += "a new socket took descriptor " + std::to_string(next);
      return wrong;
    });
    EXPECT_EQ(found, "") << "closed " << ::testing::PrintToString(closed);
  }
}

TEST(PrepareProcessTest, OpenStandardDescriptorsAreLeftAlone) {
  std::string found = InChild([] {
    int pipeFds[2];
    if (pipe(pipeFds) != 0 || dup2(pipeFds[1], 1) < 0) return std::string("pipe");
    PrepareProcess();
    return IsDevNull(1) ? std::string("standard output was replaced") : std::string();
  });
  EXPECT_EQ(found, "");
}

// A pipe whose reader has gone fails the write; the process lives on.
TEST(PrepareProcessTest, WriteToAPipeNobodyReadsFailsInsteadOfKilling) {
  std::string found = InChild([] {
    PrepareProcess();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::string("pipe");
    close(pipeFds[0]);
    errno = 0;
    if (write(pipeFds[1], "x", 1) != -1 || errno != EPIPE)
      return std::string("the write did not fail with EPIPE");
    return std::string();
  });
  EXPECT_EQ(found, "");
}

// What a program executed after PrepareProcess sees: SIGPIPE as the tool
// found it, from the kernel's own account in /proc/self/status.
TEST(PrepareProcessTest, ExecutedProgramGetsSigpipeAsTheToolFoundIt) {
  for (bool startIgnored : {false, true}) {
    std::string found = InChild([startIgnored] {
      signal(SIGPIPE, startIgnored ? SIG_IGN : SIG_DFL);
      PrepareProcess();
      int out[2];
      if (pipe(out) != 0) return std::string("pipe");
      pid_t pid = fork();
      if (pid == 0) {
        dup2(out[1], 1);
        execl("/bin/grep", "grep", "^SigIgn:", "/proc/self/status", static_cast<char*>(nullptr));
        _exit(127);
      }
      close(out[1]);
      std::string status;
      char buf[256];
      for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) status.append(buf, n);
      waitpid(pid, nullptr, 0);
      // "SigIgn:\t0000000000001000": SIGPIPE (13) is bit 12.
      if (status.size() < 9) return "no SigIgn line: " + status;
      const unsigned long long mask = std::stoull(status.substr(8), nullptr, 16);
      const bool ignored = (mask >> (SIGPIPE - 1)) & 1;
      return ignored == startIgnored ? std::string() : "SIGPIPE ignored: " + status;
    });
    EXPECT_EQ(found, "") << (startIgnored ? "started ignored" : "started default");
  }
}

// Output lost on the way (/dev/full here) is reported once, with the cause;
// output that went out is not.
TEST(FlushStandardOutputTest, LostOutputIsReportedOnceOnTheLog) {
  std::string found = InChild([] {
    testsupport::LogCapture log;
    int devNull = open("/dev/null", O_WRONLY);
    fflush(stdout);
    dup2(devNull, 1);
    fputs("written\n", stdout);
    if (!FlushStandardOutput()) return std::string("a flush to /dev/null failed");
    if (!log.records().empty()) return std::string("a flush that worked was reported");

    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) return std::string("no /dev/full");
    fputs("the outcome\n", stdout);
    if (FlushStandardOutput()) return std::string("a flush to /dev/full passed");
    fputs("more\n", stdout);
    FlushStandardOutput();
    std::vector<std::string> messages = log.messages();
    if (messages.size() != 1) return "records: " + ::testing::PrintToString(messages);
    if (messages[0] != "could not write to standard output: No space left on device")
      return "record: " + messages[0];
    if (log.records()[0].severity != 'E') return std::string("not an error");
    return std::string();
  });
  EXPECT_EQ(found, "");
}

// Records the system log could not take are counted on standard error at the
// end of main (and before the agent restart's exec), each one once, and never
// when every record went out.
TEST(ReportUndeliveredRecordsTest, EachLossIsCountedOnceOnStandardError) {
  std::string found = InChild([] {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return std::string("no temporary file");
    auto written = [out] {
      std::fflush(out);
      std::string text;
      std::rewind(out);
      for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
      std::rewind(out);
      if (ftruncate(fileno(out), 0) != 0) text += " (not truncated)";
      return text;
    };
    CSyslogLogger nowhere("test", true, "/nonexistent/log");
    ReportUndeliveredRecords("EnableFIPS", out);
    if (!written().empty()) return std::string("reported with nothing lost");
    for (int i = 0; i < 3; ++i) nowhere.Log(7, "lost", "", 1, 'W');
    ReportUndeliveredRecords("EnableFIPS", out);
    ReportUndeliveredRecords("EnableFIPS", out);
    std::string text = written();
    if (text != "EnableFIPS: warning: 3 records could not be delivered to the system log\n")
      return "after three: " + text;

    // At the end of main's scope, on standard error.
    nowhere.Log(7, "lost", "", 1, 'W');
    fflush(stderr);
    dup2(fileno(out), STDERR_FILENO);
    { StandardOutputCheck check("EnableFIPS"); }
    text = written();
    if (text != "EnableFIPS: warning: 1 record could not be delivered to the system log\n")
      return "at the end: " + text;
    return std::string();
  });
  EXPECT_EQ(found, "");
}

}  // namespace
