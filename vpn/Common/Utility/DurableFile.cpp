#include "vpn/Common/Utility/DurableFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class SystemFileCalls : public IFileCalls {
 public:
  int Lstat(const char* path, struct stat* info) override { return lstat(path, info); }
  int Stat(const char* path, struct stat* info) override { return stat(path, info); }
  bool RealPath(const char* path, std::string* resolved) override {
    char* result = realpath(path, nullptr);
    if (result == nullptr) return false;
    *resolved = result;
    std::free(result);
    return true;
  }
  int OpenDirectory(const char* path) override {
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  int MakeTemporary(char* pathTemplate) override { return mkostemp(pathTemplate, O_CLOEXEC); }
  int Fstat(int fd, struct stat* info) override { return fstat(fd, info); }
  int Fchown(int fd, uid_t owner, gid_t group) override { return fchown(fd, owner, group); }
  int Fchmod(int fd, mode_t mode) override { return fchmod(fd, mode); }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return write(fd, buffer, count);
  }
  int Fsync(int fd) override { return fsync(fd); }
  int Close(int fd) override { return close(fd); }
  int Rename(const char* from, const char* to) override { return rename(from, to); }
  int Exchange(const char* first, const char* second) override {
    return renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
  }
  int Unlink(const char* path) override { return unlink(path); }
};

// Keeps the signals that end a process at an operator's request away while
// it lives, and ignores SIGXFSZ so that a file-size limit fails the write
// instead of killing the process with its temporary file in place.
class QuietSignals {
 public:
  QuietSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &m_previousMask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &m_previousFileSize);
  }
  ~QuietSignals() {
    sigaction(SIGXFSZ, &m_previousFileSize, nullptr);
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
  }
  QuietSignals(const QuietSignals&) = delete;
  QuietSignals& operator=(const QuietSignals&) = delete;

 private:
  sigset_t m_previousMask;
  struct sigaction m_previousFileSize;
};

// A descriptor closed when the object goes.
class Descriptor {
 public:
  Descriptor(IFileCalls& calls, int fd) : m_calls(calls), m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) m_calls.Close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  IFileCalls& m_calls;
  int m_fd;
};

// The temporary file: closed and removed when the object goes, unless its
// name was consumed by a rename.
class Temporary {
 public:
  explicit Temporary(IFileCalls& calls) : m_calls(calls) {}
  ~Temporary() {
    if (m_fd >= 0) m_calls.Close(m_fd);
    if (!m_path.empty()) m_calls.Unlink(m_path.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // Creates the file from pathTemplate; false with errno on failure.
  bool Create(const std::string& pathTemplate) {
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    m_fd = m_calls.MakeTemporary(name.data());
    if (m_fd < 0) return false;
    m_path = name.data();
    return true;
  }
  // Closes the descriptor; false with errno when close reports an error.
  // An interrupted close has still closed it, and the data is synced by then.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return m_calls.Close(fd) == 0 || errno == EINTR;
  }
  void Forget() { m_path.clear(); }
  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }

 private:
  IFileCalls& m_calls;
  int m_fd = -1;
  std::string m_path;
};

const char* TypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown type";
}

bool WriteAll(IFileCalls& calls, int fd, const std::string& contents) {
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t written = calls.Write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {  // Never expected of a regular file; do not spin.
      errno = EIO;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

int SyncRetrying(IFileCalls& calls, int fd) {
  int result;
  do {
    result = calls.Fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

IFileCalls& IFileCalls::System() {
  static SystemFileCalls calls;
  return calls;
}

CDurableFile::CDurableFile(IFileCalls& calls) : m_calls(calls) {}

bool CDurableFile::Replace(const std::string& path, const std::string& contents, Failure* failure) {
  Failure ignored;
  Failure& why = failure != nullptr ? *failure : ignored;
  why = Failure();
  bool created = false;
  auto failed = [&why, &created](const char* call, const std::string& on) {
    why.call = call;
    why.error = errno;
    why.path = on;
    why.opening = !created;
    return false;
  };
  auto refused = [&why, &path](const std::string& reason) {
    why.path = path;
    why.reason = path + reason;
    why.opening = true;
    return false;
  };

  QuietSignals quiet;

  // What is there now decides what is replaced and whose mode it keeps.
  std::string target = path;
  struct stat old = {};
  bool replacing = true;
  if (m_calls.Lstat(path.c_str(), &old) != 0) {
    if (errno != ENOENT) return failed("lstat", path);
    replacing = false;
  } else if (S_ISLNK(old.st_mode)) {
    if (m_calls.Stat(path.c_str(), &old) != 0) {
      if (errno == ENOENT) return refused(" is a dangling symbolic link");
      return failed("stat", path);
    }
    if (!S_ISREG(old.st_mode))
      return refused(std::string(" is a symbolic link to ") + TypeName(old.st_mode) +
                     ", not to a regular file");
    if (!m_calls.RealPath(path.c_str(), &target)) return failed("realpath", path);
  } else if (!S_ISREG(old.st_mode)) {
    return refused(std::string(" is ") + TypeName(old.st_mode) + ", not a regular file");
  }

  const std::string::size_type slash = target.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = target.substr(prefix.size());
  if (name.empty()) return refused(" does not name a file");
  const std::string directory = prefix.empty() ? "." : prefix;

  Descriptor directoryFd(m_calls, m_calls.OpenDirectory(directory.c_str()));
  if (directoryFd.get() < 0) return failed("open", directory);

  // A hidden name beside the final file; mkostemp makes it unpredictable
  // and refuses any name that already exists.
  Temporary temporary(m_calls);
  if (!temporary.Create(prefix + "." + name + ".XXXXXX")) return failed("mkstemp", target);
  created = true;

  mode_t mode;
  if (replacing) {
    struct stat made;
    if (m_calls.Fstat(temporary.fd(), &made) != 0) return failed("fstat", target);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        m_calls.Fchown(temporary.fd(), old.st_uid, old.st_gid) != 0)
      return failed("fchown", target);
    mode = old.st_mode & 0755;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0644 & ~mask;
  }
  if (m_calls.Fchmod(temporary.fd(), mode) != 0) return failed("fchmod", target);

  if (!WriteAll(m_calls, temporary.fd(), contents)) return failed("write", target);
  if (SyncRetrying(m_calls, temporary.fd()) != 0) return failed("fsync", target);
  if (!temporary.Close()) return failed("close", target);

  // Swapping the names keeps the old file under the temporary name until the
  // directory is synced, so that a failure there can still put it back. A
  // file system that cannot swap gets a plain rename.
  bool exchanged = false;
  if (replacing) {
    if (m_calls.Exchange(temporary.path().c_str(), target.c_str()) == 0) {
      exchanged = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return failed("renameat2", target);
    }
  }
  if (!exchanged) {
    if (m_calls.Rename(temporary.path().c_str(), target.c_str()) != 0)
      return failed("rename", target);
    temporary.Forget();
  }

  // EINVAL: the file system has no way to sync a directory.
  if (SyncRetrying(m_calls, directoryFd.get()) != 0 && errno != EINVAL) {
    failed("fsync", directory);
    if (exchanged) {
      m_calls.Exchange(temporary.path().c_str(), target.c_str());
    } else if (!replacing) {
      m_calls.Unlink(target.c_str());
    }
    // After a plain rename over the old file there is nothing to go back to:
    // the new file stays, complete, and the failure is still reported.
    return false;
  }
  // After a swap the temporary name holds the old file, removed on the way out.
  return true;
}
