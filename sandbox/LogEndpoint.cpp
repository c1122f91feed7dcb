#include "sandbox/LogEndpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace sandbox {
namespace {

void ReceiveRecords(int socketFd, std::vector<SyslogRecord>* records) {
  char buf[8192];
  for (;;) {
    ssize_t n = recv(socketFd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (records != nullptr) records->push_back(ParseSyslogRecord(std::string(buf, n)));
  }
}

// Reads what a non-blocking descriptor holds now.
void ReadInto(int fd, std::string& into) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
}

// Binds a socket of type at path (replacing what is there), open to every
// user; a stream one listens with backlog. -1 with why on failure.
int BindLogSocket(const std::string& path, int type, int backlog, std::string* why) {
  unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *why = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0666) != 0 || (type == SOCK_STREAM && listen(fd, backlog) != 0)) {
    *why = Errno("binding a log socket at " + path);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Connects to the socket at path of type and, for a datagram one, sends
// until its queue is full; for a stream one, connects until its backlog is
// full. The connections are kept in fillers so that what they hold stays.
bool FillLogSocket(const std::string& path, int type, std::vector<std::unique_ptr<Fd>>* fillers,
                   std::string* why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int connections = 0; connections < 1000; ++connections) {
    auto filler = std::make_unique<Fd>(socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connect(filler->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (type == SOCK_STREAM && errno == EAGAIN) return true;  // The backlog is full.
      *why = Errno("connecting to " + path);
      return false;
    }
    if (type == SOCK_DGRAM) {
      for (int sent = 0; sent < 100000; ++sent) {
        if (send(filler->get(), "filler", 6, MSG_DONTWAIT) != 6) {
          if (errno != EAGAIN) break;
          fillers->push_back(std::move(filler));
          return true;
        }
      }
      *why = Errno("filling " + path);
      return false;
    }
    fillers->push_back(std::move(filler));
  }
  *why = "the backlog of " + path + " never filled";
  return false;
}

}  // namespace

LogEndpoint::LogEndpoint(const RunOptions& options, int sandboxSocket, const std::string& root)
    : options_(options), sandboxSocket_(sandboxSocket), root_(root) {}

bool LogEndpoint::Open(std::string* why) {
  switch (options_.systemLog) {
    case SystemLog::kRead:
      ReceiveRecords(sandboxSocket_, nullptr);  // Nothing of an earlier run counts.
      path_ = root_ + "/log.sock";
      return true;
    case SystemLog::kMissing:
      return true;
    case SystemLog::kExternalSocket:
      path_ = options_.systemLogSocket;
      if (path_.empty()) *why = "SystemLog::kExternalSocket without a systemLogSocket";
      return !path_.empty();
    case SystemLog::kDatagramNobodyReads:
    case SystemLog::kStream:
    case SystemLog::kStreamBacklogFull:
      break;
  }
  const int type = options_.systemLog == SystemLog::kDatagramNobodyReads ? SOCK_DGRAM : SOCK_STREAM;
  path_ = root_ + "/log-run.sock";
  const int backlog = options_.systemLog == SystemLog::kStream ? 64 : 0;
  runSocket_.reset(BindLogSocket(path_, type, backlog, why));
  if (runSocket_.get() < 0) return false;
  return options_.systemLog == SystemLog::kStream || FillLogSocket(path_, type, &fillers_, why);
}

int LogEndpoint::pollFd() const {
  // A socket that nobody reads stays readable: polling it would spin.
  switch (options_.systemLog) {
    case SystemLog::kRead:
      return sandboxSocket_;
    case SystemLog::kStream:
      return runSocket_.get();
    default:
      return -1;
  }
}

void LogEndpoint::ReadAvailable() {
  if (options_.systemLog == SystemLog::kRead) ReceiveRecords(sandboxSocket_, &records_);
  if (options_.systemLog != SystemLog::kStream) return;
  for (int c;
       (c = accept4(runSocket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
    connections_.push_back(std::make_unique<Fd>(c));
    streamBytes_.emplace_back();
  }
  for (size_t i = 0; i < connections_.size(); ++i)
    ReadInto(connections_[i]->get(), streamBytes_[i]);
}

std::vector<SyslogRecord> LogEndpoint::Finish() {
  if (options_.systemLog == SystemLog::kRead) ReceiveRecords(sandboxSocket_, &records_);
  for (size_t i = 0; i < connections_.size(); ++i) {
    ReadInto(connections_[i]->get(), streamBytes_[i]);
    ParseStreamRecords(streamBytes_[i], &records_);
  }
  return std::move(records_);
}

}  // namespace sandbox
