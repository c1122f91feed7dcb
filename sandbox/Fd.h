#ifndef SANDBOX_FD_H_
#define SANDBOX_FD_H_

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sandbox {

// A descriptor that closes itself; -1 holds none. Not copyable.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {  // Closes the one held, then holds fd.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// "what: " and the text of errno, for the sandbox's failure reports.
inline std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace sandbox

#endif  // SANDBOX_FD_H_
