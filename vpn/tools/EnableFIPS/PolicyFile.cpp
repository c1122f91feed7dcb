#include "vpn/tools/EnableFIPS/PolicyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

}  // namespace

PolicyFileRead ReadPolicyFile(const std::string& path, std::string& content, std::string& reason) {
  content.clear();
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) {
    const int error = errno;
    struct stat link;
    // A link that leads nowhere is something at the path, not nothing.
    if (error == ENOENT && lstat(path.c_str(), &link) != 0) return PolicyFileRead::kMissing;
    reason = std::strerror(error);
    return PolicyFileRead::kUnreadable;
  }
  struct stat info;
  if (fstat(file.fd, &info) != 0) {
    reason = std::strerror(errno);
    return PolicyFileRead::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return PolicyFileRead::kUnreadable;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      content.clear();
      return PolicyFileRead::kUnreadable;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return PolicyFileRead::kRead;
}
