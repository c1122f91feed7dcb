#include "vpn/Common/Log/SyslogLogger.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Log/LogReport.h"

namespace {

const char kDefaultSocketPath[] = "/dev/log";
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// How long the log may take no record at all before the logger stops
// waiting for it.
constexpr std::chrono::seconds kPatience{1};
// How often a connection is tried again while a stream socket's backlog is
// full (a connect cannot be polled for).
constexpr std::chrono::milliseconds kBacklogRetry{10};

std::atomic<unsigned long> g_undelivered{0};

// The identity that the last opening logger set, as openlog() sets it for
// syslog(); owner is null when no opening logger exists.
std::mutex g_identityMutex;
const CSyslogLogger* g_identityOwner = nullptr;
const char* g_identity = nullptr;

}  // namespace

CSyslogLogger::CSyslogLogger(const char* ident, bool openLog)
    : CSyslogLogger(ident, openLog, kDefaultSocketPath) {}

CSyslogLogger::CSyslogLogger(const char* ident, bool openLog, const char* socketPath)
    : m_bLogOpened(openLog),
      m_ident(!openLog           ? nullptr
              : ident != nullptr ? ident
                                 : program_invocation_short_name),
      m_socketPath(socketPath),
      m_socketType(SOCK_DGRAM) {
  if (!openLog) return;
  std::lock_guard<std::mutex> hold(g_identityMutex);
  g_identityOwner = this;
  g_identity = m_ident;
}

CSyslogLogger::~CSyslogLogger() {
  Disconnect();
  if (!m_bLogOpened) return;
  std::lock_guard<std::mutex> hold(g_identityMutex);
  if (g_identityOwner != this) return;
  g_identityOwner = nullptr;
  g_identity = nullptr;
}

unsigned int CSyslogLogger::Log(unsigned int messageType, const char* text, const char*,
                                unsigned int, char severity) {
  if (text == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');

  const char* ident = m_ident;
  bool withPid = m_bLogOpened;
  if (!m_bLogOpened) {
    std::lock_guard<std::mutex> hold(g_identityMutex);
    withPid = g_identityOwner != nullptr;
    ident = withPid ? g_identity : program_invocation_short_name;
  }
  const int priority = GetSyslogPriority(messageType, severity) | LOG_DAEMON;
  const time_t now = time(nullptr);
  struct tm localTime;
  const bool haveTime = localtime_r(&now, &localTime) != nullptr;
  const std::string record =
      FormatRecord(priority, haveTime ? &localTime : nullptr, ident, withPid ? getpid() : 0, line);

  std::lock_guard<std::mutex> hold(m_mutex);
  if (!Deliver(record)) g_undelivered.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

unsigned long CSyslogLogger::UndeliveredRecords() {
  return g_undelivered.load(std::memory_order_relaxed);
}

int CSyslogLogger::GetSyslogPriority(unsigned int messageType, char severity) {
  return LogReport::PriorityOf(messageType, severity);
}

std::string CSyslogLogger::FormatRecord(int priority, const struct tm* localTime, const char* ident,
                                        pid_t pid, const std::string& text) {
  char header[128];
  if (localTime == nullptr) {
    std::snprintf(header, sizeof header, "<%d>: ", priority);
    return header + text;
  }
  const int month = localTime->tm_mon >= 0 && localTime->tm_mon < 12 ? localTime->tm_mon : 0;
  std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ", priority, kMonths[month],
                localTime->tm_mday, localTime->tm_hour, localTime->tm_min, localTime->tm_sec);
  std::string record(header);
  record += ident;
  if (pid != 0) record += "[" + std::to_string(pid) + "]";
  record += ": ";
  record += text;
  return record;
}

bool CSyslogLogger::Deliver(const std::string& record) {
  // Each record may wait a second for room: a log that took nothing in that
  // time is taken to have stopped reading.
  const Deadline deadline = std::chrono::steady_clock::now() + kPatience;
  bool reconnected = false;
  for (;;) {
    Outcome outcome = Connect();
    if (outcome == Outcome::kDone) outcome = Send(record);
    switch (outcome) {
      case Outcome::kDone:
        return true;
      case Outcome::kBroken:
        // The peer may have gone and come back (a restarted syslog daemon):
        // try a fresh connection once, as the C library does.
        Disconnect();
        if (reconnected) return false;
        reconnected = true;
        break;
      case Outcome::kBusy:
        if (!m_bWaits) return false;
        if (!WaitForRoom(deadline)) {
          m_bWaits = false;
          return false;
        }
        break;
    }
  }
}

CSyslogLogger::Outcome CSyslogLogger::Connect() {
  if (m_socket >= 0) return Outcome::kDone;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (m_socketPath.size() >= sizeof address.sun_path) return Outcome::kBroken;
  std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);

  // Like the C library, try a datagram socket first and a stream socket when
  // the path turns out to be one. Non-blocking, so that the connect to a
  // stream socket whose backlog is full returns at once (EAGAIN).
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = socket(AF_UNIX, m_socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Outcome::kBroken;
    if (fd <= STDERR_FILENO) {
      // Never a standard descriptor, or records would leak into the output.
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      close(fd);
      if (moved < 0) return Outcome::kBroken;
      fd = moved;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      m_socket = fd;
      return Outcome::kDone;
    }
    const int error = errno;
    close(fd);
    if (error == EAGAIN) return Outcome::kBusy;
    if (error != EPROTOTYPE) return Outcome::kBroken;
    m_socketType = m_socketType == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
  }
  return Outcome::kBroken;
}

void CSyslogLogger::Disconnect() {
  if (m_socket < 0) return;
  close(m_socket);
  m_socket = -1;
}

CSyslogLogger::Outcome CSyslogLogger::Send(const std::string& record) {
  // A stream socket gets the record's terminating NUL as well, which is how
  // the reader tells records apart.
  const bool stream = m_socketType == SOCK_STREAM;
  const size_t size = record.size() + (stream ? 1 : 0);
  if (stream && !m_bWaits) {
    // Start a record only when the connection has room for it, as it can
    // no longer wait for the rest of one.
    pollfd room = {m_socket, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1) return Outcome::kBusy;
  }
  Deadline deadline = std::chrono::steady_clock::now() + kPatience;
  for (size_t sent = 0; sent < size;) {
    const ssize_t n =
        send(m_socket, record.c_str() + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      deadline = std::chrono::steady_clock::now() + kPatience;
      continue;
    }
    if (errno == EINTR) continue;
    const bool full = errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
    if (sent == 0) return full ? Outcome::kBusy : Outcome::kBroken;
    // Part of a stream record is out: nothing else may follow before the rest.
    if (full && m_bWaits && WaitForRoom(deadline)) continue;
    // Only the end of the connection now ends the record where the reader
    // can tell.
    Disconnect();
    if (!full) return Outcome::kBroken;
    m_bWaits = false;
    return Outcome::kBusy;
  }
  return Outcome::kDone;
}

bool CSyslogLogger::WaitForRoom(Deadline deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    if (m_socket < 0) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, kBacklogRetry));
      return true;
    }
    pollfd room = {m_socket, POLLOUT, 0};
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    // Room, or an error that the next send reports.
    if (poll(&room, 1, static_cast<int>(milliseconds)) > 0) return true;
  }
}
