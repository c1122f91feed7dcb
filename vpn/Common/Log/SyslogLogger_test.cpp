#include "vpn/Common/Log/SyslogLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

const char kIdent[] = "voraredozira";

// Kills the test binary (SIGALRM) when a call that must never wait does, so a
// hang fails at once instead of at the suite's time-out.
class HangGuard {
 public:
  HangGuard() { alarm(20); }
  ~HangGuard() { alarm(0); }
};

// A socket of the test's own bound at path, standing in for the syslog
// daemon's /dev/log. A stream one listens with the given backlog.
class LogListener {
 public:
  LogListener(const std::string& path, int type, int backlog = 16) : path_(path), type_(type) {
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = Address(path);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd_, backlog) != 0))
      error_ = std::string("binding ") + path + ": " + std::strerror(errno);
  }
  ~LogListener() {
    for (int fd : accepted_) close(fd);
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  LogListener(const LogListener&) = delete;
  LogListener& operator=(const LogListener&) = delete;

  static sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  const std::string& error() const { return error_; }
  int fd() const { return fd_; }

  // Everything that has arrived so far: one entry per datagram, or for a
  // stream the bytes of every accepted connection in order.
  std::vector<std::string> Receive() {
    std::vector<std::string> got;
    char buf[65536];
    if (type_ == SOCK_DGRAM) {
      for (ssize_t n; (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
        got.emplace_back(buf, static_cast<size_t>(n));
      return got;
    }
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
      accepted_.push_back(c);
    for (int c : accepted_) {
      std::string bytes;
      for (ssize_t n; (n = recv(c, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        bytes.append(buf, static_cast<size_t>(n));
      got.push_back(bytes);
    }
    return got;
  }

 private:
  std::string path_;
  int type_;
  int fd_ = -1;
  std::vector<int> accepted_;
  std::string error_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The header the C library puts before a record, from its own strftime.
std::string LibraryHeader(int priority, const struct tm& when) {
  char stamp[32];
  strftime(stamp, sizeof stamp, "%h %e %T ", &when);
  return "<" + std::to_string(priority) + ">" + stamp;
}

TEST(CSyslogLoggerTest, PriorityComesFromTheTypeOrElseTheLetter) {
  struct Case {
    unsigned int type;
    char severity;
    int expected;
  } cases[] = {
      {0, 'E', LOG_EMERG},   {4, 'E', LOG_WARNING}, {6, 'X', LOG_INFO},   {7, 'E', LOG_ERR},
      {7, 'W', LOG_WARNING}, {7, 'I', LOG_NOTICE},  {7, 'T', LOG_NOTICE}, {7, 'X', LOG_DEBUG},
      {7, 'e', LOG_DEBUG},   {99, 'E', LOG_ERR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CSyslogLogger::GetSyslogPriority(c.type, c.severity), c.expected)
        << c.type << " " << c.severity;
  }
}

TEST(CSyslogLoggerTest, NullRecordIsRefused) {
  CSyslogLogger logger("test", false);
  EXPECT_EQ(logger.Log(7, nullptr, "MID_DEBUG_MESSAGE", 1, 'E'), GLOBAL_ERROR_BAD_PARAMETER);
}

// Every month and day, the time stamp the C library's strftime gives
// ("%h %e %T " in the C locale: the day padded with a space).
TEST(CSyslogLoggerTest, TimeStampIsTheLibrarysForEveryMonthAndDay) {
  for (int month = 0; month < 12; ++month) {
    for (int day = 1; day <= 31; ++day) {
      struct tm when {};
      when.tm_mon = month;
      when.tm_mday = day;
      when.tm_hour = day % 24;
      when.tm_min = (day * 7) % 60;
      when.tm_sec = (day * 13) % 61;
      EXPECT_EQ(CSyslogLogger::FormatRecord(27, &when, kIdent, 4321, "x"),
                LibraryHeader(27, when) + "voraredozira[4321]: x");
    }
  }
  EXPECT_EQ(CSyslogLogger::FormatRecord(29, nullptr, kIdent, 4321, "x"), "<29>: x");
  struct tm when {};
  when.tm_mday = 5;
  EXPECT_EQ(CSyslogLogger::FormatRecord(31, &when, kIdent, 0, "x"),
            "<31>Jan  5 00:00:00 voraredozira: x");
}

// One run of the C library's syslog() and of the logger against the same
// socket at /dev/log: their bytes must be the same. Runs in a child in a
// private mount namespace with a tmpfs over /dev, and sends back what it
// received: per record the library's bytes, then the logger's, each after
// its length.
struct Received {
  std::string error;
  std::vector<std::string> library, logger, unopened;
};

void WriteString(int fd, const std::string& s) {
  uint32_t size = static_cast<uint32_t>(s.size());
  if (write(fd, &size, sizeof size) != sizeof size ||
      write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
    _exit(3);
}

bool ReadString(int fd, std::string* s) {
  uint32_t size = 0;
  if (read(fd, &size, sizeof size) != sizeof size) return false;
  s->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, &(*s)[got], size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

const char* const kRecords[] = {
    "Function: main File: vpn/tools/EnableFIPS/EnableFIPS Line: 139 user has enabled FIPS mode",
    "two\nlines and 100% of a %s\n", "", "\r carriage return stays"};

Received CompareWithLibrary(int type) {
  Received result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = "pipe2";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    alarm(20);
    std::string why;
    if (!sandbox::EnterPrivateMountNamespace(&why) || !sandbox::MountTmpfs("/dev", "", &why)) {
      WriteString(pipeFds[1], "no namespace: " + why);
      _exit(2);
    }
    WriteString(pipeFds[1], "");
    LogListener listener("/dev/log", type);
    if (!listener.error().empty()) _exit(4);
    // The logger before openlog, so that each has the socket to itself.
    CSyslogLogger logger(kIdent, true);
    openlog(kIdent, LOG_PID, LOG_DAEMON);
    // One that does not open the log sends as syslog() does after openlog().
    CSyslogLogger unopened("not this ident", false);
    for (const char* text : kRecords) {
      // The logger turns newlines into spaces before it sends; so does the
      // caller here for the library.
      std::string line(text);
      for (char& c : line)
        if (c == '\n') c = ' ';
      syslog(LOG_ERR | LOG_DAEMON, "%s", line.c_str());
      std::vector<std::string> library = listener.Receive();
      logger.Log(7, text, "MID_DEBUG_MESSAGE", 1, 'E');
      unopened.Log(7, text, "MID_DEBUG_MESSAGE", 1, 'E');
      std::vector<std::string> ours = listener.Receive();
      // Datagrams come one by one; on a stream the library's connection was
      // accepted first, then the logger's, then the unopened one's.
      const size_t oursAt = type == SOCK_STREAM ? 1 : 0;
      const size_t unopenedAt = type == SOCK_STREAM ? 2 : 1;
      WriteString(pipeFds[1], library.empty() ? "" : library[0]);
      WriteString(pipeFds[1], ours.size() <= oursAt ? "" : ours[oursAt]);
      WriteString(pipeFds[1], ours.size() <= unopenedAt ? "" : ours[unopenedAt]);
    }
    closelog();
    _exit(0);
  }
  close(pipeFds[1]);
  std::string first;
  if (!ReadString(pipeFds[0], &first)) first = "the child sent nothing";
  result.error = first;
  for (size_t i = 0; result.error.empty() && i < std::size(kRecords); ++i) {
    std::string library, ours, unopened;
    if (!ReadString(pipeFds[0], &library) || !ReadString(pipeFds[0], &ours) ||
        !ReadString(pipeFds[0], &unopened)) {
      result.error = "the child stopped early";
      break;
    }
    result.library.push_back(library);
    result.logger.push_back(ours);
    result.unopened.push_back(unopened);
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (result.error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    result.error = "the child failed with status " + std::to_string(status);
  return result;
}

// The records are compared byte for byte, only the time stamp is allowed to
// differ when the second turned between the two sends.
std::string WithoutTimeStamp(const std::string& record) {
  size_t close = record.find('>');
  return close == std::string::npos || record.size() < close + 17
             ? record
             : record.substr(0, close + 1) + record.substr(close + 17);
}

class SameBytesAsTheLibraryTest : public ::testing::TestWithParam<int> {};

TEST_P(SameBytesAsTheLibraryTest, RecordsAreByteForByteTheLibrarys) {
  Received r = CompareWithLibrary(GetParam());
  if (r.error.rfind("no namespace: ", 0) == 0) SANDBOX_SKIP(r.error);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.library.size(), std::size(kRecords));
  for (size_t i = 0; i < r.library.size(); ++i) {
    SCOPED_TRACE(kRecords[i]);
    ASSERT_FALSE(r.library[i].empty());
    // A stream record ends in the NUL that frames it; a datagram has none.
    EXPECT_EQ(r.library[i].back() == '\0', GetParam() == SOCK_STREAM);
    if (r.library[i].substr(0, 20) == r.logger[i].substr(0, 20))
      EXPECT_EQ(r.logger[i], r.library[i]);
    else
      EXPECT_EQ(WithoutTimeStamp(r.logger[i]), WithoutTimeStamp(r.library[i]));
    EXPECT_EQ(WithoutTimeStamp(r.unopened[i]), WithoutTimeStamp(r.library[i]));
  }
  std::string tail = "]: two lines and 100% of a %s ";
  if (GetParam() == SOCK_STREAM) tail += '\0';
  EXPECT_EQ(r.logger[1].substr(r.logger[1].find("]: ")), tail);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, SameBytesAsTheLibraryTest,
                         ::testing::Values(SOCK_DGRAM, SOCK_STREAM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SOCK_DGRAM ? "Datagram" : "Stream";
                         });

// A syslog daemon that has stopped reading: a datagram queue already full,
// a stream socket whose backlog is full, a stream connection nobody reads.
// The first record waits a second for room, every later one is dropped at
// once (fifty seconds of waiting would trip the guard), and each dropped
// record is counted; once the reader is back, records arrive whole.
TEST(CSyslogLoggerTest, FullDatagramQueueDropsRecordsWithoutWaiting) {
  testsupport::TempDir dir;
  LogListener listener(dir.PathTo("log"), SOCK_DGRAM);
  ASSERT_EQ(listener.error(), "");
  int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = LogListener::Address(dir.PathTo("log"));
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int queued = 0;
  while (send(filler, "x", 1, MSG_DONTWAIT) == 1) ++queued;
  ASSERT_EQ(errno, EAGAIN);
  close(filler);

  CSyslogLogger logger(kIdent, true, dir.PathTo("log").c_str());
  const unsigned long undelivered = CSyslogLogger::UndeliveredRecords();
  {
    HangGuard guard;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(logger.Log(7, "dropped", "", 1, 'E'), 0u);
  }
  EXPECT_EQ(CSyslogLogger::UndeliveredRecords() - undelivered, 50u);
  EXPECT_EQ(listener.Receive().size(), static_cast<size_t>(queued));
  logger.Log(7, "delivered", "", 1, 'I');
  EXPECT_EQ(CSyslogLogger::UndeliveredRecords() - undelivered, 50u);
  std::vector<std::string> got = listener.Receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 4), "<29>");
  EXPECT_TRUE(EndsWith(got[0], "]: delivered")) << got[0];
}

TEST(CSyslogLoggerTest, FullStreamBacklogDropsRecordsWithoutWaiting) {
  testsupport::TempDir dir;
  LogListener listener(dir.PathTo("log"), SOCK_STREAM, 0);
  ASSERT_EQ(listener.error(), "");
  // With a backlog of 0, one connection nobody accepts fills it.
  sockaddr_un address = LogListener::Address(dir.PathTo("log"));
  std::vector<int> fillers;
  for (;;) {
    int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      close(filler);
      break;
    }
    fillers.push_back(filler);
  }

  CSyslogLogger logger(kIdent, true, dir.PathTo("log").c_str());
  const unsigned long undelivered = CSyslogLogger::UndeliveredRecords();
  {
    HangGuard guard;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(logger.Log(7, "dropped", "", 1, 'E'), 0u);
  }
  EXPECT_EQ(CSyslogLogger::UndeliveredRecords() - undelivered, 50u);
  std::vector<std::string> got = listener.Receive();  // Accepts the fillers.
  for (int filler : fillers) close(filler);
  for (const std::string& bytes : got) EXPECT_EQ(bytes, "");

  logger.Log(7, "delivered", "", 1, 'I');
  got = listener.Receive();
  ASSERT_EQ(got.size(), fillers.size() + 1);
  EXPECT_EQ(got.back().substr(0, 4), "<29>");
  EXPECT_TRUE(EndsWith(got.back(), std::string("]: delivered\0", 13))) << got.back();
}

TEST(CSyslogLoggerTest, StreamNobodyReadsDropsRecordsButNeverSendsHalfOfOne) {
  testsupport::TempDir dir;
  LogListener listener(dir.PathTo("log"), SOCK_STREAM);
  ASSERT_EQ(listener.error(), "");
  const std::string text(1000, 'r');
  CSyslogLogger logger(kIdent, true, dir.PathTo("log").c_str());
  const unsigned long undelivered = CSyslogLogger::UndeliveredRecords();
  {
    HangGuard guard;
    // Far more than the socket's buffers hold.
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(logger.Log(7, text.c_str(), "", 1, 'E'), 0u);
  }
  std::string bytes;
  for (const std::string& connection : listener.Receive()) bytes += connection;
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.back(), '\0');
  size_t records = 0;
  for (size_t start = 0; start < bytes.size(); ++records) {
    size_t end = bytes.find('\0', start);
    std::string record = bytes.substr(start, end - start);
    ASSERT_EQ(record.substr(0, 4), "<27>");
    ASSERT_TRUE(EndsWith(record, "]: " + text)) << record;
    start = end + 1;
  }
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, 2000u);
  EXPECT_EQ(CSyslogLogger::UndeliveredRecords() - undelivered, 2000u - records);
}

// A log that is alive but slower than the logger: the reader stops for a
// third of a second now and then, far longer than the socket's queue or
// buffer lasts. Every record arrives, whole and in order, and none is counted
// as undelivered. Stream records larger than the socket's buffer go out in
// pieces, each record's rest before the next one.
struct SlowReaderCase {
  const char* name;
  int type;
  size_t textSize;
  int records;
  size_t pauseEvery;  // Bytes read between pauses.
};

void PrintTo(const SlowReaderCase& c, std::ostream* os) { *os << c.name; }

class SlowReaderTest : public ::testing::TestWithParam<SlowReaderCase> {};

// Reads what arrives at listener until it holds records whole records (or
// nothing came for three seconds), pausing after every pauseEvery bytes.
std::vector<std::string> ReadSlowly(LogListener& listener, int type, int records,
                                    size_t pauseEvery) {
  std::vector<std::string> got;
  std::string stream;
  int connection = -1;
  size_t sincePause = 0;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (static_cast<int>(got.size()) < records && std::chrono::steady_clock::now() < deadline) {
    if (type == SOCK_STREAM && connection < 0) {
      connection = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
    }
    const int fd = type == SOCK_STREAM ? connection : listener.fd();
    pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, 100) != 1) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) continue;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    if (type == SOCK_DGRAM) {
      got.emplace_back(buf, static_cast<size_t>(n));
    } else {
      stream.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = stream.find('\0')) != std::string::npos;) {
        got.push_back(stream.substr(0, end + 1));
        stream.erase(0, end + 1);
      }
    }
    sincePause += static_cast<size_t>(n);
    if (sincePause >= pauseEvery) {
      sincePause = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  if (connection >= 0) close(connection);
  return got;
}

TEST_P(SlowReaderTest, EveryRecordArrivesInOrder) {
  const SlowReaderCase& c = GetParam();
  testsupport::TempDir dir;
  LogListener listener(dir.PathTo("log"), c.type);
  ASSERT_EQ(listener.error(), "");
  std::vector<std::string> got;
  std::thread reader([&] { got = ReadSlowly(listener, c.type, c.records, c.pauseEvery); });
  const unsigned long undelivered = CSyslogLogger::UndeliveredRecords();
  {
    HangGuard guard;
    CSyslogLogger logger(kIdent, true, dir.PathTo("log").c_str());
    for (int i = 0; i < c.records; ++i) {
      std::string text = "record " + std::to_string(i) + " ";
      text.resize(c.textSize, 'p');
      logger.Log(7, text.c_str(), "", 1, 'W');
    }
    reader.join();
  }
  EXPECT_EQ(CSyslogLogger::UndeliveredRecords() - undelivered, 0u);
  ASSERT_EQ(got.size(), static_cast<size_t>(c.records));
  for (int i = 0; i < c.records; ++i) {
    std::string text = "]: record " + std::to_string(i) + " ";
    text.resize(c.textSize + 3, 'p');
    if (c.type == SOCK_STREAM) text += '\0';
    ASSERT_EQ(got[i].substr(0, 4), "<28>") << i;
    ASSERT_TRUE(EndsWith(got[i], text)) << i << ": " << got[i].substr(0, 80);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SocketKinds, SlowReaderTest,
    ::testing::Values(SlowReaderCase{"Datagram", SOCK_DGRAM, 200, 400, 100 * 230},
                      SlowReaderCase{"Stream", SOCK_STREAM, 1000, 2000, 1 << 20},
                      SlowReaderCase{"StreamRecordsLargerThanTheBuffer", SOCK_STREAM, 300000, 12,
                                     1 << 20}),
    [](const ::testing::TestParamInfo<SlowReaderCase>& info) { return info.param.name; });

// A logger that does not open the log sends as syslog() does: with the
// identity of the last logger that opened it while that one lives, and with
// the program's short name and no process id before and after.
TEST(CSyslogLoggerTest, UnopenedLoggerTakesTheIdentityOfTheOpeningOne) {
  testsupport::TempDir dir;
  LogListener listener(dir.PathTo("log"), SOCK_DGRAM);
  ASSERT_EQ(listener.error(), "");
  CSyslogLogger unopened("never used", false, dir.PathTo("log").c_str());
  const std::string pid = "[" + std::to_string(getpid()) + "]: ";
  // What follows "<27>Mmm dd hh:mm:ss " in the record that text gives.
  auto tagAndText = [&](const char* text) {
    unopened.Log(7, text, "", 1, 'E');
    std::vector<std::string> got = listener.Receive();
    return got.size() == 1 && got[0].size() > 20 ? got[0].substr(20) : "no record";
  };
  const std::string shortName = program_invocation_short_name;
  EXPECT_EQ(tagAndText("before"), shortName + ": before");
  {
    CSyslogLogger first("first", true, dir.PathTo("elsewhere").c_str());
    EXPECT_EQ(tagAndText("one"), "first" + pid + "one");
    {
      CSyslogLogger second("second", true, dir.PathTo("elsewhere").c_str());
      EXPECT_EQ(tagAndText("two"), "second" + pid + "two");
    }
  }
  EXPECT_EQ(tagAndText("after"), shortName + ": after");
}

// No socket at the path: nothing is sent and nothing fails.
TEST(CSyslogLoggerTest, NoSocketDropsRecords) {
  testsupport::TempDir dir;
  CSyslogLogger logger(kIdent, true, dir.PathTo("log").c_str());
  const unsigned long undelivered = CSyslogLogger::UndeliveredRecords();
  EXPECT_EQ(logger.Log(7, "nowhere", "", 1, 'E'), 0u);
  EXPECT_EQ(CSyslogLogger::UndeliveredRecords() - undelivered, 1u);
  // A socket that appears later is found.
  LogListener listener(dir.PathTo("log"), SOCK_DGRAM);
  ASSERT_EQ(listener.error(), "");
  logger.Log(7, "found", "", 1, 'E');
  EXPECT_EQ(listener.Receive().size(), 1u);
}

// A syslog daemon that restarts binds a new socket at the same path; the
// next record reaches it.
TEST(CSyslogLoggerTest, ReconnectsWhenTheDaemonsSocketIsReplaced) {
  testsupport::TempDir dir;
  CSyslogLogger logger(kIdent, true, dir.PathTo("log").c_str());
  {
    LogListener first(dir.PathTo("log"), SOCK_DGRAM);
    logger.Log(7, "to the first", "", 1, 'E');
    EXPECT_EQ(first.Receive().size(), 1u);
  }
  LogListener second(dir.PathTo("log"), SOCK_STREAM);
  ASSERT_EQ(second.error(), "");
  logger.Log(7, "to the second", "", 1, 'E');
  std::vector<std::string> got = second.Receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(EndsWith(got[0], std::string("]: to the second\0", 17))) << got[0];
}

}  // namespace
