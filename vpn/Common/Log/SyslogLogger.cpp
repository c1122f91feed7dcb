#include "vpn/Common/Log/SyslogLogger.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Log/LogReport.h"

namespace {

const char kDefaultSocketPath[] = "/dev/log";
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

CSyslogLogger::CSyslogLogger(const char* ident, bool openLog)
    : CSyslogLogger(ident, openLog, kDefaultSocketPath) {}

CSyslogLogger::CSyslogLogger(const char* ident, bool openLog, const char* socketPath)
    : m_bLogOpened(openLog),
      m_ident(openLog && ident != nullptr ? ident : program_invocation_short_name),
      m_socketPath(socketPath),
      m_socketType(SOCK_DGRAM) {}

CSyslogLogger::~CSyslogLogger() { Disconnect(); }

unsigned int CSyslogLogger::Log(unsigned int messageType, const char* text, const char*,
                                unsigned int, char severity) {
  if (text == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');

  const int priority = GetSyslogPriority(messageType, severity) | LOG_DAEMON;
  const time_t now = time(nullptr);
  struct tm localTime;
  const bool haveTime = localtime_r(&now, &localTime) != nullptr;
  const std::string record = FormatRecord(priority, haveTime ? &localTime : nullptr, m_ident,
                                          m_bLogOpened ? getpid() : 0, line);

  std::lock_guard<std::mutex> hold(m_mutex);
  if (Connect() && !Send(record)) {
    // The peer may have gone and come back (a restarted syslog daemon): try
    // a fresh connection once, as the C library does, but never wait for it.
    const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
    if (!full) {
      Disconnect();
      if (Connect() && !Send(record) && errno != EAGAIN && errno != EWOULDBLOCK) Disconnect();
    }
  }
  return 0;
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

bool CSyslogLogger::Connect() {
  if (m_socket >= 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (m_socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);

  // Like the C library, try a datagram socket first and a stream socket when
  // the path turns out to be one. Non-blocking, so that even the connect to
  // a stream socket whose backlog is full returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = socket(AF_UNIX, m_socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (fd <= STDERR_FILENO) {
      // Never a standard descriptor, or records would leak into the output.
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      close(fd);
      if (moved < 0) return false;
      fd = moved;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      m_socket = fd;
      return true;
    }
    const int error = errno;
    close(fd);
    if (error != EPROTOTYPE) return false;
    m_socketType = m_socketType == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
  }
  return false;
}

void CSyslogLogger::Disconnect() {
  if (m_socket < 0) return;
  close(m_socket);
  m_socket = -1;
}

bool CSyslogLogger::Send(const std::string& record) {
  // A stream socket gets the record's terminating NUL as well, which is how
  // the reader tells records apart.
  const size_t size = record.size() + (m_socketType == SOCK_STREAM ? 1 : 0);
  const ssize_t sent = send(m_socket, record.c_str(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent == static_cast<ssize_t>(size)) return true;
  if (sent >= 0) {
    // Part of a record went into a stream: only closing the connection ends
    // it where the reader can tell, so that the next record starts clean.
    Disconnect();
    errno = EAGAIN;
  }
  return false;
}
