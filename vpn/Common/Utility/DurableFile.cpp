#include "vpn/Common/Utility/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <acl/libacl.h>
#include <attr/libattr.h>

#include "vpn/Common/Log/CAppLog.h"

namespace {

class SystemFileCalls : public IFileCalls {
 public:
  int Lstat(const char* path, struct stat* info) override { return lstat(path, info); }
  int Stat(const char* path, struct stat* info) override { return stat(path, info); }
  int Mkdir(const char* path, mode_t mode) override { return mkdir(path, mode); }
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
  int OpenForReading(const char* path) override {
    return open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }
  int OpenForWriting(const char* path) override {
    return open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  int Fstat(int fd, struct stat* info) override { return fstat(fd, info); }
  int Fchown(int fd, uid_t owner, gid_t group) override { return fchown(fd, owner, group); }
  int Fchmod(int fd, mode_t mode) override { return fchmod(fd, mode); }
  int CopyPermissions(const char* fromPath, int from, const char* toPath, int to) override {
    return perm_copy_fd(fromPath, from, toPath, to, nullptr);
  }
  // attr_copy_check_permissions is the check for a copy that keeps
  // permissions: it copies every attribute that /etc/xattr.conf lists with
  // no action, security labels (security.selinux, security.SMACK64,
  // security.capability) among them, and leaves out those it marks
  // "permissions", the access control lists that perm_copy_fd has given
  // already, and "skip", such as security.evm, which the kernel alone writes.
  int CopyAttributes(const char* fromPath, int from, const char* toPath, int to) override {
    return attr_copy_fd(fromPath, from, toPath, to, attr_copy_check_permissions, nullptr);
  }
  int Ftruncate(int fd, off_t length) override { return ftruncate(fd, length); }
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

// Keeps the signals that end a process from outside (an operator's, a
// timer's) away while it lives, and ignores SIGXFSZ so that a file-size
// limit fails the write instead of killing the process with its temporary
// file in place.
class QuietSignals {
 public:
  QuietSignals() {
    // Every signal but those that a fault raises synchronously, which cannot
    // wait, SIGKILL and SIGSTOP, which cannot be blocked, and SIGXFSZ, which
    // is ignored instead: a blocked signal stays pending even when ignored.
    sigset_t blocked;
    sigfillset(&blocked);
    for (int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGXFSZ})
      sigdelset(&blocked, kept);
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
  explicit Descriptor(IFileCalls& calls, int fd = -1) : m_calls(calls), m_fd(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  // Closes the descriptor held, if any, and holds fd instead.
  void Reset(int fd) {
    if (m_fd >= 0) m_calls.Close(m_fd);
    m_fd = fd;
  }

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

// The temporary file beside prefix + name is hidden and ends in the six
// characters that mkostemp fills in, each a letter or a digit.
const std::string::size_type kTemporarySuffixLength = 6;
std::string TemporaryTemplate(const std::string& prefix, const std::string& name) {
  return prefix + "." + name + "." + std::string(kTemporarySuffixLength, 'X');
}

// A directory stream closed when the object goes.
class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* dir) : m_dir(dir) {}
  ~DirectoryStream() {
    if (m_dir != nullptr) closedir(m_dir);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return m_dir; }

 private:
  DIR* m_dir;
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

CDurableFile::Status CDurableFile::Status::Refused(const std::string& reason) {
  Status status;
  status.m_reason = reason;
  status.m_beforeCreation = true;
  return status;
}

CDurableFile::Status CDurableFile::Status::Failed(const std::string& call, int error,
                                                  const std::string& path, bool beforeCreation) {
  Status status;
  status.m_call = call;
  status.m_error = error;
  status.m_path = path;
  status.m_beforeCreation = beforeCreation;
  return status;
}

std::string CDurableFile::Status::ToString() const {
  if (refused()) return m_reason;
  if (ok()) return "OK";
  return m_call + " failed on " + m_path + ": " + std::strerror(m_error);
}

// What the steps of one replacement share.
struct CDurableFile::Replacement {
  explicit Replacement(IFileCalls& calls) : directoryFd(calls), oldFd(calls), temporary(calls) {}

  std::string target;     // The file replaced: the path, or the file a link names.
  std::string prefix;     // target's directory with its "/", or empty.
  std::string name;       // target's last component.
  std::string directory;  // prefix, or "." when it is empty.
  struct stat old = {};   // The file replaced, when replacing.
  bool replacing = true;  // A file is there to be replaced.
  Descriptor directoryFd;
  Descriptor oldFd;  // The file replaced, open to copy what it carries.
  Temporary temporary;
  std::vector<std::string> warnings;  // For the status of a success.
};

CDurableFile::CDurableFile(IFileCalls& calls) : m_calls(calls) {}

CDurableFile::Status CDurableFile::Replace(const std::string& path, const std::string& contents) {
  QuietSignals quiet;
  Replacement r(m_calls);
  Status status = Resolve(path, r);
  if (status.ok()) status = CreateLikeOld(r);
  if (status.ok()) status = WriteAndSync(r, contents);
  if (status.ok()) status = Commit(r, contents);
  if (status.ok()) {
    for (const std::string& warning : r.warnings) status.AddWarning(warning);
  }
  return status;
}

// What is at path decides what is replaced and whose mode it keeps.
CDurableFile::Status CDurableFile::Resolve(const std::string& path, Replacement& r) {
  r.target = path;
  if (m_calls.Lstat(path.c_str(), &r.old) != 0) {
    if (errno != ENOENT) return Status::Failed("lstat", errno, path, true);
    r.replacing = false;
  } else if (S_ISLNK(r.old.st_mode)) {
    if (m_calls.Stat(path.c_str(), &r.old) != 0) {
      if (errno == ENOENT) return Status::Refused(path + " is a dangling symbolic link");
      return Status::Failed("stat", errno, path, true);
    }
    if (!S_ISREG(r.old.st_mode))
      return Status::Refused(path + " is a symbolic link to " + TypeName(r.old.st_mode) +
                             ", not to a regular file");
    if (!m_calls.RealPath(path.c_str(), &r.target))
      return Status::Failed("realpath", errno, path, true);
  } else if (!S_ISREG(r.old.st_mode)) {
    return Status::Refused(path + " is " + TypeName(r.old.st_mode) + ", not a regular file");
  }

  const std::string::size_type slash = r.target.rfind('/');
  r.prefix = slash == std::string::npos ? "" : r.target.substr(0, slash + 1);
  r.name = r.target.substr(r.prefix.size());
  if (r.name.empty()) return Status::Refused(path + " does not name a file");
  r.directory = r.prefix.empty() ? "." : r.prefix;
  return Status();
}

// The temporary file beside the target, with the old file's owner and mode.
CDurableFile::Status CDurableFile::CreateLikeOld(Replacement& r) {
  r.directoryFd.Reset(m_calls.OpenDirectory(r.directory.c_str()));
  if (r.directoryFd.get() < 0) return Status::Failed("open", errno, r.directory, true);

  // A hidden name beside the final file; mkostemp makes it unpredictable
  // and refuses any name that already exists.
  if (!r.temporary.Create(TemporaryTemplate(r.prefix, r.name)))
    return Status::Failed("mkstemp", errno, r.target, true);

  mode_t mode;
  if (r.replacing) {
    struct stat made;
    if (m_calls.Fstat(r.temporary.fd(), &made) != 0)
      return Status::Failed("fstat", errno, r.target, false);
    if ((made.st_uid != r.old.st_uid || made.st_gid != r.old.st_gid) &&
        m_calls.Fchown(r.temporary.fd(), r.old.st_uid, r.old.st_gid) != 0)
      return Status::Failed("fchown", errno, r.target, false);
    CopyAclAndAttributes(r);
    mode = r.old.st_mode & 0755;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0644 & ~mask;
  }
  if (m_calls.Fchmod(r.temporary.fd(), mode) != 0)
    return Status::Failed("fchmod", errno, r.target, false);
  return Status();
}

// Gives the temporary file the old file's access control list and extended
// attributes, after the owner (a change of owner drops a file capability)
// and before the mode, which then takes any group or world write bit away
// from the list's mask too. What cannot be copied is a warning.
void CDurableFile::CopyAclAndAttributes(Replacement& r) {
  r.oldFd.Reset(m_calls.OpenForReading(r.target.c_str()));
  if (r.oldFd.get() < 0) {
    r.warnings.push_back(
        "could not open " + r.target +
        " to copy its access control list and extended attributes: " + std::strerror(errno));
    return;
  }
  const char* from = r.target.c_str();
  const char* to = r.temporary.path().c_str();
  if (m_calls.CopyPermissions(from, r.oldFd.get(), to, r.temporary.fd()) != 0)
    r.warnings.push_back("could not copy the access control list of " + r.target + ": " +
                         std::strerror(errno));
  if (m_calls.CopyAttributes(from, r.oldFd.get(), to, r.temporary.fd()) != 0)
    r.warnings.push_back("could not copy the extended attributes of " + r.target + ": " +
                         std::strerror(errno));
}

CDurableFile::Status CDurableFile::WriteAndSync(Replacement& r, const std::string& contents) {
  if (!WriteAll(m_calls, r.temporary.fd(), contents))
    return Status::Failed("write", errno, r.target, false);
  if (SyncRetrying(m_calls, r.temporary.fd()) != 0)
    return Status::Failed("fsync", errno, r.target, false);
  if (!r.temporary.Close()) return Status::Failed("close", errno, r.target, false);
  return Status();
}

// Puts the temporary file in the target's place and syncs the directory.
CDurableFile::Status CDurableFile::Commit(Replacement& r, const std::string& contents) {
  // Swapping the names keeps the old file under the temporary name until the
  // directory is synced, so that a failure there can still put it back. A
  // file system that cannot swap gets a plain rename. A target that is a
  // mount point (a file bind-mounted over the path) cannot be renamed over.
  bool exchanged = false;
  if (r.replacing) {
    if (m_calls.Exchange(r.temporary.path().c_str(), r.target.c_str()) == 0) {
      exchanged = true;
    } else if (errno == EBUSY) {
      return WriteInPlace(r, contents);
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return Status::Failed("renameat2", errno, r.target, false);
    }
  }
  if (!exchanged) {
    if (m_calls.Rename(r.temporary.path().c_str(), r.target.c_str()) != 0) {
      if (errno == EBUSY && r.replacing) return WriteInPlace(r, contents);
      return Status::Failed("rename", errno, r.target, false);
    }
    r.temporary.Forget();
  }

  // EINVAL: the file system has no way to sync a directory. Otherwise a
  // failure is undone where it can be: the old file swapped back, or a new
  // one removed, so that a reported failure leaves the file as it was. When
  // that is not possible the new file is there to stay, and the caller hears
  // that it may not survive a power cut.
  if (SyncRetrying(m_calls, r.directoryFd.get()) != 0 && errno != EINVAL) {
    const int error = errno;
    if (exchanged && m_calls.Exchange(r.temporary.path().c_str(), r.target.c_str()) == 0)
      return Status::Failed("fsync", error, r.directory, false);
    if (!r.replacing && m_calls.Unlink(r.target.c_str()) == 0)
      return Status::Failed("fsync", error, r.directory, false);
    r.warnings.push_back("the new contents of " + r.target +
                         " are in place but may not survive a power cut: fsync failed on " +
                         r.directory + ": " + std::strerror(error));
  }
  // After a swap the temporary name holds the old file. The new one is in
  // place whatever happens to it, but a copy left behind is worth a word.
  if (exchanged) {
    if (m_calls.Unlink(r.temporary.path().c_str()) != 0 && errno != ENOENT)
      r.warnings.push_back("could not remove " + r.temporary.path() +
                           ", the previous contents of " + r.target + ": " + std::strerror(errno));
    r.temporary.Forget();
  }
  return Status();
}

// Writes contents through the target itself, which keeps its identity,
// owner, mode and attributes; a crash or a failure here can leave it torn,
// which the warning says. The temporary file goes on the way out.
CDurableFile::Status CDurableFile::WriteInPlace(Replacement& r, const std::string& contents) {
  r.warnings.clear();  // They were about the temporary file.
  Descriptor file(m_calls, m_calls.OpenForWriting(r.target.c_str()));
  if (file.get() < 0) return Status::Failed("open", errno, r.target, false);
  if (m_calls.Ftruncate(file.get(), 0) != 0)
    return Status::Failed("ftruncate", errno, r.target, false);
  if (!WriteAll(m_calls, file.get(), contents))
    return Status::Failed("write", errno, r.target, false);
  if (SyncRetrying(m_calls, file.get()) != 0)
    return Status::Failed("fsync", errno, r.target, false);
  r.warnings.push_back(r.target +
                       " is a mount point, so it could not be replaced atomically: the new "
                       "contents were written into it in place");
  return Status();
}

static bool IsStaleTemporaryName(const std::string& entry, const std::string& name) {
  const std::string::size_type suffix = name.size() + 2;
  if (entry.size() != suffix + kTemporarySuffixLength || entry[0] != '.' ||
      entry.compare(1, name.size(), name) != 0 || entry[suffix - 1] != '.')
    return false;
  for (std::string::size_type i = suffix; i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool RemoveStaleTemporaries(const std::string& path, IFileCalls& calls) {
  // The temporary files of a link's target lie beside the target.
  std::string target = path;
  struct stat info;
  if (calls.Lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::string resolved;
    if (calls.RealPath(path.c_str(), &resolved)) target = resolved;
  }
  const std::string::size_type slash = target.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = target.substr(prefix.size());
  const std::string directory = prefix.empty() ? "." : prefix;
  if (name.empty()) return true;

  DirectoryStream stream(opendir(directory.c_str()));
  if (stream.get() == nullptr) {
    if (errno == ENOENT) return true;  // Nothing was ever written there.
    CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                             "could not look for leftover temporary files in %s: %s",
                             directory.c_str(), std::strerror(errno));
    return false;
  }
  bool allRemoved = true;
  const uid_t self = geteuid();
  while (const dirent* entry = readdir(stream.get())) {
    if (!IsStaleTemporaryName(entry->d_name, name)) continue;
    const std::string leftover = prefix + entry->d_name;
    // Only a regular file of this user's: never a link, a directory or
    // another user's file that happens to have such a name.
    if (calls.Lstat(leftover.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != self)
      continue;
    if (calls.Unlink(leftover.c_str()) == 0) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                               "removed %s, left behind by an earlier replacement of %s that "
                               "did not finish",
                               leftover.c_str(), target.c_str());
    } else if (errno != ENOENT) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                               "could not remove %s, left behind by an earlier "
                               "replacement of %s: %s",
                               leftover.c_str(), target.c_str(), std::strerror(errno));
      allRemoved = false;
    }
  }
  return allRemoved;
}
