/*
 * Closing and ownership transfer for UniqueFd: each path that lets go of a descriptor goes through
 * reset or Close, which use the IFileCalls given at construction when there is one and the system
 * close otherwise.
 */
#include "vpn/Common/Utility/UniqueFd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

UniqueFd::~UniqueFd() { reset(); }

UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : m_calls(other.m_calls), m_fd(std::exchange(other.m_fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    m_calls = other.m_calls;
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) {
    const int saved = errno;  // A close in a destructor leaves the caller's errno alone.
    if (m_calls != nullptr)
      m_calls->Close(m_fd);
    else
      close(m_fd);
    errno = saved;
  }
  m_fd = fd;
}

bool UniqueFd::Close() {
  const int fd = std::exchange(m_fd, -1);
  if (fd < 0) return true;
  const int rc = m_calls != nullptr ? m_calls->Close(fd) : close(fd);
  return rc == 0 || errno == EINTR;
}
