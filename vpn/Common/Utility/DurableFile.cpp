#include "vpn/Common/Utility/DurableFile.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <acl/libacl.h>
#include <attr/libattr.h>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/UniqueFd.h"

namespace {

// libacl's and libattr's copying functions, loaded on first use: only a file
// that has extended attributes (an access control list among them) needs
// them, and a run that links the two libraries pays for loading them whether
// it uses them or not (about a tenth of an ordinary run's instructions).
struct AttributeCopying {
  decltype(&perm_copy_fd) permCopy = nullptr;
  decltype(&attr_copy_fd) attributeCopy = nullptr;
  decltype(&attr_copy_check_permissions) checkPermissions = nullptr;

  // The functions, or null (errno ELIBACC) when a library cannot be loaded.
  static const AttributeCopying* Get() {
    static const AttributeCopying loaded = Load();
    if (loaded.permCopy != nullptr) return &loaded;
    errno = ELIBACC;
    return nullptr;
  }

 private:
  static AttributeCopying Load() {
    AttributeCopying copying;
    void* acl = dlopen("libacl.so.1", RTLD_NOW | RTLD_LOCAL);
    void* attr = dlopen("libattr.so.1", RTLD_NOW | RTLD_LOCAL);
    if (acl == nullptr || attr == nullptr) return copying;
    // The libraries stay loaded for the life of the process.
    copying.attributeCopy = reinterpret_cast<decltype(&attr_copy_fd)>(dlsym(attr, "attr_copy_fd"));
    copying.checkPermissions = reinterpret_cast<decltype(&attr_copy_check_permissions)>(
        dlsym(attr, "attr_copy_check_permissions"));
    copying.permCopy = reinterpret_cast<decltype(&perm_copy_fd)>(dlsym(acl, "perm_copy_fd"));
    if (copying.attributeCopy == nullptr || copying.checkPermissions == nullptr)
      copying.permCopy = nullptr;
    return copying;
  }
};

// True when the file open at fd has no extended attribute at all (or its
// file system has none); then there is nothing to copy.
bool HasNoAttributes(int fd) {
  const ssize_t size = flistxattr(fd, nullptr, 0);
  return size == 0 || (size < 0 && errno == ENOTSUP);
}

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
  // Without an access control list perm_copy_fd would copy only the mode,
  // which the replacement sets itself.
  int CopyPermissions(const char* fromPath, int from, const char* toPath, int to) override {
    if (HasNoAttributes(from)) return 0;
    const AttributeCopying* copying = AttributeCopying::Get();
    return copying == nullptr ? -1 : copying->permCopy(fromPath, from, toPath, to, nullptr);
  }
  // attr_copy_check_permissions is the check for a copy that keeps
  // permissions: it copies every attribute that /etc/xattr.conf lists with
  // no action, security labels (security.selinux, security.SMACK64,
  // security.capability) among them, and leaves out those it marks
  // "permissions", the access control lists that perm_copy_fd has given
  // already, and "skip", such as security.evm, which the kernel alone writes.
  int CopyAttributes(const char* fromPath, int from, const char* toPath, int to) override {
    if (HasNoAttributes(from)) return 0;
    const AttributeCopying* copying = AttributeCopying::Get();
    return copying == nullptr ? -1
                              : copying->attributeCopy(fromPath, from, toPath, to,
                                                       copying->checkPermissions, nullptr);
  }
  int ListAttributes(const char* path, std::vector<std::string>* names) override {
    names->clear();
    for (;;) {
      const ssize_t size = llistxattr(path, nullptr, 0);
      if (size <= 0) return size < 0 ? -1 : 0;
      std::vector<char> list(static_cast<size_t>(size));
      const ssize_t got = llistxattr(path, list.data(), list.size());
      if (got < 0 && errno == ERANGE) continue;  // It grew since the first call.
      if (got < 0) return -1;
      for (ssize_t start = 0; start < got;) {
        const std::string name(list.data() + start);
        names->push_back(name);
        start += static_cast<ssize_t>(name.size()) + 1;
      }
      return 0;
    }
  }
  int Allocate(int fd, off_t length) override {
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
  }
  int Ftruncate(int fd, off_t length) override { return ftruncate(fd, length); }
  ssize_t Read(int fd, void* buffer, size_t count) override { return read(fd, buffer, count); }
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

// The temporary file: closed and removed when the object goes, unless its
// name was consumed by a rename.
class Temporary {
 public:
  explicit Temporary(IFileCalls& calls) : m_calls(calls), m_fd(calls, -1) {}
  ~Temporary() {
    m_fd.reset();
    if (!m_path.empty()) m_calls.Unlink(m_path.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // Creates the file from pathTemplate; false with errno on failure.
  bool Create(const std::string& pathTemplate) {
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    m_fd.reset(m_calls.MakeTemporary(name.data()));
    if (!m_fd.valid()) return false;
    m_path = name.data();
    return true;
  }
  // Closes the descriptor; false with errno when close reports an error.
  // An interrupted close has still closed it, and the data is synced by then.
  bool Close() { return m_fd.Close(); }
  // Closes and removes the file; false with errno when it could not be
  // removed. Either way it is no longer this object's.
  bool Remove() {
    m_fd.reset();
    const std::string path = m_path;
    m_path.clear();
    return path.empty() || m_calls.Unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  void Forget() { m_path.clear(); }
  int fd() const { return m_fd.get(); }
  const std::string& path() const { return m_path; }

 private:
  IFileCalls& m_calls;
  UniqueFd m_fd;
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
  if (S_ISREG(mode)) return "a regular file";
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

bool ReadAll(IFileCalls& calls, int fd, std::string* contents) {
  contents->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = calls.Read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    contents->append(buffer, static_cast<size_t>(got));
  }
}

// Calls call until it is not interrupted; its last result.
template <typename Call>
int Retrying(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// "CALL failed on PATH: ERROR TEXT", as Status::ToString says it.
std::string FailureText(const std::string& call, int error, const std::string& path) {
  return call + " failed on " + path + ": " + std::strerror(error);
}

// A copy of the old bytes of a file written in place is named after the
// file, ".previous.", and the six characters that mkostemp fills in.
const char kCopyInfix[] = ".previous.";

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

CDurableFile::Status CDurableFile::Status::Damaged(const std::string& call, int error,
                                                   const std::string& path,
                                                   const std::string& damage) {
  Status status = Failed(call, error, path, false);
  status.m_damage = damage;
  return status;
}

std::string CDurableFile::Status::ToString() const {
  if (refused()) return m_reason;
  if (ok()) return "OK";
  return m_call + " failed on " + m_path + ": " + std::strerror(m_error);
}

// What the steps of one replacement share.
struct CDurableFile::Replacement {
  explicit Replacement(IFileCalls& calls)
      : directoryFd(calls, -1), oldFd(calls, -1), temporary(calls) {}

  std::string target;     // The file replaced: the path, or the file a link names.
  std::string prefix;     // target's directory with its "/", or empty.
  std::string name;       // target's last component.
  std::string directory;  // prefix, or "." when it is empty.
  struct stat old = {};   // The file replaced, when replacing.
  bool replacing = true;  // A file is there to be replaced.
  UniqueFd directoryFd;
  UniqueFd oldFd;  // The file replaced, open to copy what it carries.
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
  for (const std::string& warning : r.warnings) status.AddWarning(warning);
  // What is still under the temporary name after a failure, or after a write
  // in place, goes now, so that a removal that fails is heard. A damaged
  // file's temporary holds the new contents and has been handed over.
  const std::string temporary = r.temporary.path();
  if (!temporary.empty() && !r.temporary.Remove())
    status.AddWarning("could not remove " + temporary +
                      ", the temporary file of a replacement of " + r.target + ": " +
                      std::strerror(errno));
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
  r.directoryFd.reset(m_calls.OpenDirectory(r.directory.c_str()));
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
    const Status copied = CopyAclAndAttributes(r);
    if (!copied.ok()) return copied;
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
// from the list's mask too. An interrupted call is made again. What still
// cannot be copied fails the replacement when the old file has it, so that
// no access control is dropped unseen, and is a warning when it has none.
CDurableFile::Status CDurableFile::CopyAclAndAttributes(Replacement& r) {
  const char* from = r.target.c_str();
  const char* to = r.temporary.path().c_str();
  struct Step {
    const char* call;
    Carried lost;  // What the new file lacks when the step fails.
    std::string warning;
  };
  const Step steps[] = {
      {"open", Carried::kAnything,
       "could not open " + r.target + " to copy its access control list and extended attributes"},
      {"perm_copy_fd", Carried::kAcl, "could not copy the access control list of " + r.target},
      {"attr_copy_fd", Carried::kOtherAttributes,
       "could not copy the extended attributes of " + r.target},
  };
  for (const Step& step : steps) {
    int result;
    if (&step == &steps[0]) {
      r.oldFd.reset(Retrying([&] { return m_calls.OpenForReading(from); }));
      result = r.oldFd.get();
    } else if (step.lost == Carried::kAcl) {
      result = Retrying(
          [&] { return m_calls.CopyPermissions(from, r.oldFd.get(), to, r.temporary.fd()); });
    } else {
      result = Retrying(
          [&] { return m_calls.CopyAttributes(from, r.oldFd.get(), to, r.temporary.fd()); });
    }
    if (result >= 0) continue;
    const int error = errno;
    bool has = true;
    if (Carries(r, step.lost, &has) && !has) {
      r.warnings.push_back(step.warning + ": " + std::strerror(error));
    } else {
      return Status::Failed(step.call, error, r.target, false);
    }
    if (&step == &steps[0]) break;  // Nothing to copy from.
  }
  return Status();
}

// Sets *has to whether the old file carries what; false when that cannot be
// told, so that the caller assumes it does.
bool CDurableFile::Carries(const Replacement& r, Carried what, bool* has) {
  std::vector<std::string> names;
  if (Retrying([&] { return m_calls.ListAttributes(r.target.c_str(), &names); }) != 0) {
    if (errno != ENOTSUP) return false;
    names.clear();  // A file system without them: the file has none.
  }
  *has = false;
  for (const std::string& name : names) {
    const bool acl = name == "system.posix_acl_access" || name == "system.posix_acl_default";
    if (what == Carried::kAnything || acl == (what == Carried::kAcl)) *has = true;
  }
  return true;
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
// owner, mode and attributes. Its old bytes are held in memory and, where a
// copy directory serves, in a synced copy there, so that neither a failure
// nor a kill can lose them; a failure once the file was touched writes them
// back. The temporary file keeps the new contents until the file is whole.
CDurableFile::Status CDurableFile::WriteInPlace(Replacement& r, const std::string& contents) {
  r.warnings.clear();  // They were about the temporary file.
  std::string old;
  {
    UniqueFd in(m_calls, Retrying([&] { return m_calls.OpenForReading(r.target.c_str()); }));
    if (in.get() < 0) return Status::Failed("open", errno, r.target, false);
    if (!ReadAll(m_calls, in.get(), &old)) return Status::Failed("read", errno, r.target, false);
  }
  std::string copy, noCopy;
  if (!m_copyDirectory.empty()) {
    if (UsableCopyDirectory(&noCopy) &&
        KeepCopy(m_copyDirectory + "/", r.name, old, &copy, &noCopy))
      NameLeftoverCopies(r, copy);
    if (copy.empty())
      r.warnings.push_back(
          "no durable copy of the previous contents of " + r.target +
          " exists while it is written in place, only the one in memory: " + noCopy);
  }
  // The copy goes once the file is whole, old or new, again.
  auto dropCopy = [&] {
    if (!copy.empty() && m_calls.Unlink(copy.c_str()) != 0 && errno != ENOENT)
      r.warnings.push_back("could not remove " + copy + ", the previous contents of " + r.target +
                           ": " + std::strerror(errno));
  };

  UniqueFd file(m_calls, Retrying([&] { return m_calls.OpenForWriting(r.target.c_str()); }));
  if (file.get() < 0) {
    const int error = errno;
    dropCopy();
    return Status::Failed("open", error, r.target, false);
  }
  // Reserved space makes a full file system fail here, before the first
  // byte changes. A file system that cannot reserve is written all the same.
  if (!contents.empty() &&
      Retrying([&] { return m_calls.Allocate(file.get(), static_cast<off_t>(contents.size())); }) !=
          0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int error = errno;
    dropCopy();
    return Status::Failed("fallocate", error, r.target, false);
  }

  // The new bytes over the old from the start, then the file cut to their
  // length: a failure leaves a mixture, which the old bytes then replace.
  const char* failed = nullptr;
  if (!WriteAll(m_calls, file.get(), contents))
    failed = "write";
  else if (Retrying([&] {
             return m_calls.Ftruncate(file.get(), static_cast<off_t>(contents.size()));
           }) != 0)
    failed = "ftruncate";
  else if (SyncRetrying(m_calls, file.get()) != 0)
    failed = "fsync";
  if (failed == nullptr) {
    dropCopy();
    r.warnings.push_back(r.target +
                         " is a mount point, so it could not be replaced atomically: the new "
                         "contents were written into it in place");
    return Status();
  }

  const int error = errno;
  std::string notBack;
  if (WriteBack(r.target, old, &notBack)) {
    dropCopy();
    return Status::Failed(failed, error, r.target, false);
  }
  // Torn: the old bytes must outlive this process. Without a copy in the
  // copy directory one is made beside the file, hidden.
  std::string besideWhy;
  if (copy.empty()) KeepCopy(r.prefix, "." + r.name, old, &copy, &besideWhy);
  const std::string oldKept =
      copy.empty()
          ? "are kept nowhere (" + (noCopy.empty() ? std::string("no copy directory") : noCopy) +
                "; " + besideWhy + ")"
          : "are kept in " + copy;
  const std::string temporary = r.temporary.path();
  r.temporary.Forget();
  return Status::Damaged(failed, error, r.target,
                         r.target + " may be torn, neither its previous nor its new contents: " +
                             FailureText(failed, error, r.target) +
                             ", and writing the previous contents back " + "failed too (" +
                             notBack + "); the previous contents " + oldKept +
                             ", the new contents in " + temporary);
}

// Writes bytes over the file at target and cuts it to their length, synced;
// false with why ("CALL failed on PATH: ERROR TEXT") on failure.
bool CDurableFile::WriteBack(const std::string& target, const std::string& bytes,
                             std::string* why) {
  UniqueFd file(m_calls, Retrying([&] { return m_calls.OpenForWriting(target.c_str()); }));
  const char* failed = nullptr;
  if (file.get() < 0)
    failed = "open";
  else if (!WriteAll(m_calls, file.get(), bytes))
    failed = "write";
  else if (Retrying([&] {
             return m_calls.Ftruncate(file.get(), static_cast<off_t>(bytes.size()));
           }) != 0)
    failed = "ftruncate";
  else if (SyncRetrying(m_calls, file.get()) != 0)
    failed = "fsync";
  if (failed == nullptr) return true;
  *why = FailureText(failed, errno, target);
  return false;
}

// Keeps bytes in a new file prefix + name + ".previous.XXXXXX", synced with
// its directory; its path in *copy, or false with why. The copy is written
// under the hidden name "." + that name and renamed once synced, so that a
// copy under the plain name is always whole.
bool CDurableFile::KeepCopy(const std::string& prefix, const std::string& name,
                            const std::string& bytes, std::string* copy, std::string* why) {
  Temporary kept(m_calls);
  const std::string pathTemplate =
      prefix + "." + name + kCopyInfix + std::string(kTemporarySuffixLength, 'X');
  const std::string directory = prefix.empty() ? "." : prefix;
  if (!kept.Create(pathTemplate)) {
    *why = FailureText("mkstemp", errno, pathTemplate);
    return false;
  }
  const std::string whole = prefix + kept.path().substr(prefix.size() + 1);
  UniqueFd directoryFd(m_calls, -1);
  const char* failed = nullptr;
  std::string on = kept.path();
  if (!WriteAll(m_calls, kept.fd(), bytes)) {
    failed = "write";
  } else if (SyncRetrying(m_calls, kept.fd()) != 0) {
    failed = "fsync";
  } else if (!kept.Close()) {
    failed = "close";
  } else if (m_calls.Rename(kept.path().c_str(), whole.c_str()) != 0) {
    failed = "rename";
  } else {
    kept.Forget();
    on = directory;
    directoryFd.reset(m_calls.OpenDirectory(directory.c_str()));
    if (directoryFd.get() < 0)
      failed = "open";
    else if (SyncRetrying(m_calls, directoryFd.get()) != 0 && errno != EINVAL)
      failed = "fsync";
    // A copy that may not survive a power cut is no copy to count on.
    if (failed != nullptr) {
      const int error = errno;
      m_calls.Unlink(whole.c_str());
      errno = error;
    }
  }
  if (failed != nullptr) {
    *why = FailureText(failed, errno, on);
    return false;
  }
  *copy = whole;
  return true;
}

// The copy directory, made when missing; false with why unless it is a
// real directory of this user's that no one else may write.
bool CDurableFile::UsableCopyDirectory(std::string* why) {
  const char* directory = m_copyDirectory.c_str();
  struct stat info;
  if (m_calls.Lstat(directory, &info) != 0) {
    if (errno != ENOENT) {
      *why = FailureText("lstat", errno, m_copyDirectory);
      return false;
    }
    if (m_calls.Mkdir(directory, 0700) != 0 && errno != EEXIST) {
      *why = FailureText("mkdir", errno, m_copyDirectory);
      return false;
    }
    if (m_calls.Lstat(directory, &info) != 0) {
      *why = FailureText("lstat", errno, m_copyDirectory);
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    *why = m_copyDirectory + " is " + TypeName(info.st_mode) + ", not a directory";
  } else if (info.st_uid != geteuid()) {
    *why = m_copyDirectory + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
           std::to_string(geteuid());
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = m_copyDirectory + " may be written by others";
  } else {
    return true;
  }
  return false;
}

// Names in a warning each copy of the target's old bytes in the copy
// directory other than own: a write in place that was killed left it. An
// unfinished copy under its hidden name was left by one killed before it
// touched the file; it goes, and its removal is named too.
void CDurableFile::NameLeftoverCopies(Replacement& r, const std::string& own) {
  DirectoryStream stream(opendir(m_copyDirectory.c_str()));
  if (stream.get() == nullptr) return;
  const std::string head = r.name + kCopyInfix;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(stream.get())) {
    const std::string entryName = entry->d_name;
    const std::string path = m_copyDirectory + "/" + entryName;
    const std::string::size_type hidden = entryName.empty() || entryName[0] != '.' ? 0 : 1;
    struct stat info;
    if (entryName.size() != hidden + head.size() + kTemporarySuffixLength ||
        entryName.compare(hidden, head.size(), head) != 0 || path == own ||
        m_calls.Lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    found.push_back(entryName);
  }
  std::sort(found.begin(), found.end());
  for (const std::string& entryName : found) {
    const std::string path = m_copyDirectory + "/" + entryName;
    if (entryName[0] != '.') {
      r.warnings.push_back(path + " holds the previous contents of " + r.target +
                           " from a write in place that did not finish; it is kept for an "
                           "administrator to compare with the file, restore by hand if need be, "
                           "and remove");
    } else if (m_calls.Unlink(path.c_str()) == 0) {
      r.warnings.push_back("removed " + path + ", an unfinished copy of the previous contents of " +
                           r.target + " left by a write in place that stopped before it began");
    } else if (errno != ENOENT) {
      r.warnings.push_back("could not remove " + path +
                           ", an unfinished copy of the previous contents of " + r.target + ": " +
                           std::strerror(errno));
    }
  }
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
    // Nothing was ever written where no directory is.
    if (errno == ENOENT || errno == ENOTDIR) return true;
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
