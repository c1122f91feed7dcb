#ifndef VPN_COMMON_UTILITY_DURABLEFILE_H_
#define VPN_COMMON_UTILITY_DURABLEFILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The system calls through which CDurableFile touches the file system, so
// that a test can make any one of them fail. Each behaves as the call it is
// named after: -1 (false for RealPath) with errno set on failure.
class IFileCalls {
 public:
  virtual ~IFileCalls() = default;

  virtual int Lstat(const char* path, struct stat* info) = 0;
  virtual int Stat(const char* path, struct stat* info) = 0;
  // realpath: the absolute path of path with every link resolved.
  virtual bool RealPath(const char* path, std::string* resolved) = 0;
  // open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC).
  virtual int OpenDirectory(const char* path) = 0;
  // mkostemp(pathTemplate, O_CLOEXEC): creates a new file exclusively, mode
  // 0600, under a name made by replacing the template's final "XXXXXX".
  virtual int MakeTemporary(char* pathTemplate) = 0;
  virtual int Fstat(int fd, struct stat* info) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  // renameat2 with RENAME_EXCHANGE: swaps the two names atomically.
  virtual int Exchange(const char* first, const char* second) = 0;
  virtual int Unlink(const char* path) = 0;

  // The calls of the running system.
  static IFileCalls& System();
};

// Replaces a file all or nothing: the new contents go to a temporary file
// created exclusively, under an unpredictable name, in the directory of the
// final file; they are written, synced and renamed over the final path, and
// the directory is synced, so that after success the new file survives a
// power cut. On any failure the temporary file is gone and the old file, if
// there was one, is as it was, byte for byte.
//
// A new file gets mode 0644 less the umask. A replaced file keeps its owner,
// group and permission bits, less any group or world write bit. A symbolic
// link to a regular file is followed: its target is replaced in the target's
// own directory and the link stays. A dangling link, a link to anything but
// a regular file, and anything at the path that is not a regular file (a
// directory, FIFO, socket, device) are refused before anything is created.
//
// SIGINT, SIGTERM and SIGHUP are blocked while a replacement runs (a pending
// one takes effect after it, with the old or the new file complete), and
// SIGXFSZ is ignored so that a file-size limit shows as a failing write.
// Nothing is logged: the caller reports the Failure. Not copyable.
class CDurableFile {
 public:
  // Why a replacement failed: either a system call failed (call names it,
  // "mkstemp", "write", "fsync", "rename"..., with its errno and the path it
  // acted on), or the path was refused (call empty, reason says why).
  // opening tells a failure before the temporary file existed (the path
  // could not be opened for writing) from a later one.
  struct Failure {
    std::string call;
    int error = 0;
    std::string path;
    std::string reason;
    bool opening = false;
  };

  // Uses calls, which must outlive this object; by default the system's.
  explicit CDurableFile(IFileCalls& calls = IFileCalls::System());
  CDurableFile(const CDurableFile&) = delete;
  CDurableFile& operator=(const CDurableFile&) = delete;

  // Replaces the file at path with contents. True when the new file is in
  // place and synced; false with *failure filled (when not null) otherwise.
  bool Replace(const std::string& path, const std::string& contents, Failure* failure);

 private:
  IFileCalls& m_calls;
};

#endif  // VPN_COMMON_UTILITY_DURABLEFILE_H_
