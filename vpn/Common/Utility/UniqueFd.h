#ifndef VPN_COMMON_UTILITY_UNIQUEFD_H_
#define VPN_COMMON_UTILITY_UNIQUEFD_H_

#include "vpn/Common/Utility/DurableFile.h"

// Owns one open file descriptor and closes it when it goes, through the
// IFileCalls it was given (so that a test's calls see the close as well) or
// the system's close. A negative descriptor holds nothing. Movable, not
// copyable.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  // calls must outlive this object.
  UniqueFd(IFileCalls& calls, int fd) : m_calls(&calls), m_fd(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Closes the descriptor held, if any, and holds fd instead.
  void reset(int fd = -1);
  // Closes the descriptor held now. True when there was none or close
  // succeeded; false with errno set when close reported an error, except an
  // interruption, after which the descriptor is closed all the same. Either
  // way nothing is held afterwards.
  bool Close();

 private:
  IFileCalls* m_calls = nullptr;  // Not owned; null: the system's close.
  int m_fd = -1;
};

#endif  // VPN_COMMON_UTILITY_UNIQUEFD_H_
