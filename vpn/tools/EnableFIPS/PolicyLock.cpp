#include "vpn/tools/EnableFIPS/PolicyLock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "vpn/Common/Utility/sysutils.h"

namespace {

// How often a waiting run tries the lock again.
const std::chrono::milliseconds kRetryInterval(20);

int OpenDirectory(const std::string& directory) {
  int fd;
  do {
    fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One try; true when the lock is now held, false with errno otherwise.
bool TryLock(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Closes every descriptor from 3 on but keep1 and keep2.
// close_range(2) where the kernel has it (5.9), one close at a time where not.
void CloseRange(unsigned int first, unsigned int last) {
  if (close_range(first, last, 0) == 0 || errno != ENOSYS) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  const unsigned int end = limit > 0 ? std::min(last, static_cast<unsigned int>(limit - 1)) : last;
  for (unsigned int fd = first; fd <= end && fd < 65536; ++fd) close(static_cast<int>(fd));
}

void CloseAllBut(int keep1, int keep2) {
  const unsigned int low = static_cast<unsigned int>(std::min(keep1, keep2));
  const unsigned int high = static_cast<unsigned int>(std::max(keep1, keep2));
  if (low > 3) CloseRange(3, low - 1);
  if (high > low + 1) CloseRange(low + 1, high - 1);
  CloseRange(high + 1, ~0U);
}

}  // namespace

CPolicyLock::~CPolicyLock() {
  if (m_fd >= 0) close(m_fd);
}

CPolicyLock::Status CPolicyLock::Acquire(const std::string& directory,
                                         std::chrono::milliseconds wait,
                                         const std::function<void(pid_t holder)>& waiting) {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  int fd = OpenDirectory(directory);
  if (fd < 0 && errno == ENOENT) {
    createDirectoryPath(directory);
    fd = OpenDirectory(directory);
  }
  if (fd < 0) {
    m_error = errno;
    return m_error == ENOENT || m_error == ENOTDIR ? Status::kNoDirectory : Status::kFailed;
  }

  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (!TryLock(fd)) {
    if (errno != EWOULDBLOCK) {
      m_error = errno;
      close(fd);
      return Status::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return Status::kTimedOut;
    }
    if (!told && waiting) waiting(Holder(fd));
    told = true;
    std::this_thread::sleep_for(kRetryInterval);
  }
  m_fd = fd;
  return Status::kLocked;
}

bool CPolicyLock::KeepThroughExec() {
  if (m_fd < 0) return true;
  // Refers to this process by identity, whatever program it runs: readable
  // once it has ended. Close-on-exec, like the lock's own descriptor. Kernels
  // before 5.3 have no pidfd_open: the keeper then asks to be killed when
  // this process ends, which an execv does not count as ending.
  const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  const pid_t parent = getpid();
  const pid_t keeper = fork();
  if (keeper < 0) {
    if (self >= 0) close(self);
    return false;
  }
  if (keeper == 0) {
    // The keeper holds the inherited lock and nothing else, so that no
    // reader of a pipe waits for it; the terminal's signals are for the
    // program the run became.
    CloseAllBut(m_fd, self >= 0 ? self : m_fd);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      if (null >= 0 && null != fd) dup2(null, fd);
    if (null > STDERR_FILENO) close(null);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP}) ::signal(signal, SIG_IGN);
    if (self >= 0) {
      pollfd ended = {self, POLLIN, 0};
      while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
    } else if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0) {
      // The process may have ended before the request took effect.
      while (getppid() == parent) pause();
    }
    _exit(0);
  }
  if (self >= 0) close(self);
  return true;
}

pid_t CPolicyLock::Holder(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  std::ostringstream id;
  id << std::hex;
  id.width(2);
  id.fill('0');
  id << major(info.st_dev) << ':';
  id.width(2);
  id << minor(info.st_dev) << ':' << std::dec << info.st_ino;

  // Lines such as "3: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF"; a
  // waiter's lines have "->" after the number.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, type, mode, access, device;
    pid_t pid = 0;
    if (!(fields >> number >> type) || type == "->" || type != "FLOCK") continue;
    if (fields >> mode >> access >> pid >> device && device == id.str()) return pid;
  }
  return 0;
}
