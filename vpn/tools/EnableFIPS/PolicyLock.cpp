#include "vpn/tools/EnableFIPS/PolicyLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

// How often a waiting run tries the lock again.
const std::chrono::milliseconds kRetryInterval(20);
// The lock's descriptor is moved at least this high, out of the way of the
// low numbers that an init script redirects (a redirection over it would
// close it, and closing any descriptor of the file releases the lock).
const int kLowestLockDescriptor = 100;

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Empty when info describes what only this process's user can change (a
// directory) or open (a file); otherwise what is wrong, naming path.
std::string Unsafe(const std::string& path, const struct stat& info, bool directory) {
  if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
  if (directory && !S_ISDIR(info.st_mode)) return path + " is not a directory";
  if (!directory && !S_ISREG(info.st_mode)) return path + " is not a regular file";
  if (info.st_uid != geteuid())
    return path + " is owned by uid " + std::to_string(info.st_uid) + ", not by uid " +
           std::to_string(geteuid());
  // Others may read and enter the directory, but no one else may open the
  // file at all: even a read-only descriptor could hold a lock.
  const mode_t others = directory ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
  if ((info.st_mode & others) != 0)
    return path +
           (directory ? " is writable by others (mode " : " may be opened by others (mode ") +
           OctalMode(info.st_mode) + ")";
  return std::string();
}

// Opens or creates the lock file, never through a symbolic link.
int OpenFile(const std::string& path) {
  int fd;
  do {
    fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One try; true when the lock is now held, false with errno otherwise.
bool TryLock(int fd) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(fd, F_SETLK, &whole);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The process holding a lock that conflicts with one on fd: sets free and
// returns 0 when there is none; -1 when it cannot be told, and 0 when the
// kernel cannot name the holder (another pid namespace).
pid_t LockOwner(int fd, bool* free) {
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  *free = false;
  if (fcntl(fd, F_GETLK, &query) != 0) return -1;
  *free = query.l_type == F_UNLCK;
  return *free ? 0 : query.l_pid;
}

}  // namespace

CPolicyLock::~CPolicyLock() { Release(); }

void CPolicyLock::Release() { m_fd.reset(); }

CPolicyLock::Status CPolicyLock::Acquire(const std::string& path, std::chrono::milliseconds wait,
                                         const std::function<void(const Holder& holder)>& waiting) {
  Release();
  m_error = 0;
  m_problem.clear();
  const size_t slash = path.rfind('/');
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  // Each way out but kLocked closes what was opened.
  const auto failed = [this](int error) {
    Release();
    m_error = error;
    return Status::kFailed;
  };
  const auto unsafe = [this](const std::string& problem) {
    Release();
    m_problem = problem;
    return Status::kUnsafe;
  };

  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  struct stat info;
  if (lstat(directory.c_str(), &info) != 0) return failed(errno);
  std::string problem = Unsafe(directory, info, true);
  if (!problem.empty()) return unsafe(problem);
  // The directory is root's alone, and so is the place it is in (/run): only
  // root could swap what is checked below for something else before it is
  // opened. Nothing but a regular file is opened: not a device, not a pipe.
  // (By path, one descriptor at a time, so that a run with few descriptors
  // left gets as far as it did when it locked the install directory.)
  if (lstat(path.c_str(), &info) == 0) {
    problem = Unsafe(path, info, false);
    if (!problem.empty()) return unsafe(problem);
  } else if (errno != ENOENT) {
    return failed(errno);
  }
  m_fd.reset(OpenFile(path));
  if (!m_fd.valid()) return errno == ELOOP ? unsafe(path + " is a symbolic link") : failed(errno);
  if (fstat(m_fd.get(), &info) != 0) return failed(errno);
  problem = Unsafe(path, info, false);
  if (!problem.empty()) return unsafe(problem);
  // Moved before it is locked: closing the old number afterwards would
  // release the lock.
  const int high = fcntl(m_fd.get(), F_DUPFD_CLOEXEC, kLowestLockDescriptor);
  if (high >= 0) m_fd.reset(high);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (!TryLock(m_fd.get())) {
    if (errno != EAGAIN && errno != EACCES) return failed(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      Release();
      return Status::kTimedOut;
    }
    if (!told && waiting) {
      Holder holder;
      // Released or passed on while it was looked at: tried again at once.
      if (!FindHolder(m_fd.get(), &holder)) continue;
      waiting(holder);
      told = true;
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
  // The holder's record, for those who wait: its process id. A run that
  // cannot write it still holds the lock; the waiters then only see less.
  const std::string record = std::to_string(getpid()) + "\n";
  if (ftruncate(m_fd.get(), 0) == 0) {
    const ssize_t written = pwrite(m_fd.get(), record.data(), record.size(), 0);
    static_cast<void>(written);
  }
  return Status::kLocked;
}

bool CPolicyLock::KeepThroughExec() {
  if (!m_fd.valid()) return true;
  const int flags = fcntl(m_fd.get(), F_GETFD);
  return flags >= 0 && fcntl(m_fd.get(), F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

bool CPolicyLock::FindHolder(int fd, Holder* holder) {
  *holder = Holder();
  bool free = false;
  const pid_t pid = LockOwner(fd, &free);
  if (free) return false;
  if (pid <= 0) return true;
  holder->pid = pid;

  // A run writes its process id once it holds the lock, and keeps it when it
  // becomes the init script. Before it has written it, the holder is still
  // this very program.
  char text[32] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  pid_t recorded = 0;
  if (got > 0 && std::sscanf(text, "%d", &recorded) == 1 && recorded == pid) holder->isRun = true;
  const std::string process = "/proc/" + std::to_string(pid);
  struct stat theirs, ours;
  if (!holder->isRun && stat((process + "/exe").c_str(), &theirs) == 0 &&
      stat("/proc/self/exe", &ours) == 0)
    holder->isRun = theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
  std::ifstream comm(process + "/comm");
  std::getline(comm, holder->command);
  // What was read belongs to the holder only if it still holds the lock.
  return LockOwner(fd, &free) == pid;
}
