#include "vpn/tools/EnableFIPS/PolicyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "vpn/Common/Utility/UniqueFd.h"

PolicyFile::PolicyFile(std::string path) : m_path(std::move(path)) {
  const UniqueFd file(open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) {
    const int error = errno;
    struct stat entry;
    // A link that leads nowhere is something at the path, not nothing.
    if (lstat(m_path.c_str(), &entry) != 0) {
      if (error == ENOENT) return;  // kMissing.
    } else {
      // Something is there: it is a regular file that could not be opened
      // (permissions, no descriptor left) or it is not one, or leads to none.
      struct stat target;
      m_notRegular = stat(m_path.c_str(), &target) != 0 || !S_ISREG(target.st_mode);
    }
    m_result = PolicyFileRead::kUnreadable;
    m_reason = std::strerror(error);
    return;
  }
  m_result = PolicyFileRead::kUnreadable;
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    m_reason = std::strerror(errno);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    m_notRegular = true;
    m_reason = "not a regular file";
    return;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      m_reason = std::strerror(errno);
      m_content.clear();
      return;
    }
    m_content.append(buffer, static_cast<size_t>(n));
  }
  m_result = PolicyFileRead::kRead;
}

PolicyFileRead ReadPolicyFile(const std::string& path, std::string& content, std::string& reason) {
  PolicyFile file(path);
  content = file.content();
  reason = file.reason();
  return file.result();
}
