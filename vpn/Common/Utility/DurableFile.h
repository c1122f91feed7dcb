#ifndef VPN_COMMON_UTILITY_DURABLEFILE_H_
#define VPN_COMMON_UTILITY_DURABLEFILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The system calls through which CDurableFile and createDirectoryPath touch
// the file system, so that a test can make any one of them fail. Each
// behaves as the call it is named after: -1 (false for RealPath) with errno
// set on failure.
class IFileCalls {
 public:
  virtual ~IFileCalls() = default;

  virtual int Lstat(const char* path, struct stat* info) = 0;
  virtual int Stat(const char* path, struct stat* info) = 0;
  // realpath: the absolute path of path with every link resolved.
  virtual bool RealPath(const char* path, std::string* resolved) = 0;
  virtual int Mkdir(const char* path, mode_t mode) = 0;
  // open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC).
  virtual int OpenDirectory(const char* path) = 0;
  // mkostemp(pathTemplate, O_CLOEXEC): creates a new file exclusively, mode
  // 0600, under a name made by replacing the template's final "XXXXXX".
  virtual int MakeTemporary(char* pathTemplate) = 0;
  // open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC).
  virtual int OpenForReading(const char* path) = 0;
  // open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC).
  virtual int OpenForWriting(const char* path) = 0;
  virtual int Fstat(int fd, struct stat* info) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  // libacl's perm_copy_fd: gives to the permission bits and the POSIX access
  // control list of from (whose path is fromPath) to the file open as to.
  virtual int CopyPermissions(const char* fromPath, int from, const char* toPath, int to) = 0;
  // libattr's attr_copy_fd: copies every other extended attribute, security
  // labels included, except those that /etc/xattr.conf says to skip.
  virtual int CopyAttributes(const char* fromPath, int from, const char* toPath, int to) = 0;
  // llistxattr: the names of the extended attributes of path, access
  // control lists and security labels among them.
  virtual int ListAttributes(const char* path, std::vector<std::string>* names) = 0;
  // fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length): reserves the blocks of
  // the first length bytes without changing the file's size or contents.
  virtual int Allocate(int fd, off_t length) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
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
// Two cases succeed with a warning instead: a file that is a mount point (a
// file bind-mounted over the path), which no rename can replace, is written
// in place (below); and when the directory cannot be synced and the rename
// cannot be undone, the new file stays but may not survive a power cut.
//
// Writing in place: the old bytes are read into memory and, when a copy
// directory is set, kept in a synced copy there named NAME.previous.XXXXXX
// (the directory is made mode 0700 when missing and used only when it is a
// real directory of the running user that no one else may write; otherwise
// a warning says that no durable copy exists). Then the space for the new
// length is reserved, the new bytes written over the old from the start, the
// file cut to the new length and synced. On any failure the old bytes are
// written back and synced, and the failure is an ordinary one. If even that
// fails the status is damaged(): the temporary file holding the complete new
// document is kept, the old bytes are kept in the copy (or, without one, in
// a hidden copy made beside the file), and damage() names both. The copy
// goes once the file is whole again. A copy left by a killed process is never
// removed or restored: each later write in place names it in a warning, for
// the administrator to compare with the file and remove.
//
// A new file gets mode 0644 less the umask. A replaced file keeps its owner,
// group, permission bits (less any group or world write bit), access control
// list and extended attributes, security labels included; an interrupted
// copy is tried again. A copy that still fails fails the replacement when
// the old file has what could not be copied (an access control list,
// extended attributes), and is a warning when it has none. A symbolic link
// to a regular file is followed: its target is replaced in the target's own
// directory and the link stays. A dangling link, a link to anything but
// a regular file, and anything at the path that is not a regular file (a
// directory, FIFO, socket, device) are refused before anything is created.
//
// Two replacements of one path at the same time, in one process or in two,
// do not disturb each other: each writes its own temporary file and each
// rename is atomic, so the file ends as the whole document of the one that
// renamed last, and both succeed. Keeping a read-modify-write of the file
// consistent needs a lock around it, which is the caller's.
//
// Every signal that can wait is blocked while a replacement runs (a pending
// one takes effect after it, with the old or the new file complete), and
// SIGXFSZ is ignored so that a file-size limit shows as a failing write. A
// process killed all the same (SIGKILL, a power cut) can leave its temporary
// file, which RemoveStaleTemporaries removes. Replace logs nothing: the
// caller reports the status and its warnings. Not copyable.
class CDurableFile {
 public:
  // The outcome of a replacement: success, the path refused, or a system
  // call that failed (call() names it, "mkstemp", "write", "fsync",
  // "rename"..., with its errno and the path it acted on).
  class Status {
   public:
    Status() = default;  // Success.
    static Status Refused(const std::string& reason);
    static Status Failed(const std::string& call, int error, const std::string& path,
                         bool beforeCreation);
    // A failure after which the file may be neither its old nor its new
    // contents; damage says so and where both are kept.
    static Status Damaged(const std::string& call, int error, const std::string& path,
                          const std::string& damage);

    // True when the new contents are in place: synced and put there
    // atomically, unless a warning says otherwise.
    bool ok() const { return m_call.empty() && m_reason.empty(); }
    // True when the path was refused; nothing was touched.
    bool refused() const { return !m_reason.empty(); }
    // True when a failure may have left the file torn: neither old nor new.
    bool damaged() const { return !m_damage.empty(); }
    // For a damaged file, what is on disk and where the old and the new
    // contents are kept, in one sentence; empty otherwise.
    const std::string& damage() const { return m_damage; }
    // True when the failure came before the temporary file existed: the path
    // was refused, or it could not be opened for writing.
    bool beforeCreation() const { return m_beforeCreation; }
    // The failing call, its errno and what it acted on; empty, 0 and empty
    // unless a call failed.
    const std::string& call() const { return m_call; }
    int error() const { return m_error; }
    const std::string& path() const { return m_path; }
    // "OK"; the reason of a refusal ("/p is a FIFO, not a regular file"); or
    // "CALL failed on PATH: ERROR TEXT".
    std::string ToString() const;
    // What went wrong without costing the success, one sentence each for the
    // caller to report as a warning (an old copy that could not be removed).
    // A failure can carry some too (a temporary file that could not be
    // removed).
    const std::vector<std::string>& warnings() const { return m_warnings; }
    void AddWarning(const std::string& warning) { m_warnings.push_back(warning); }

   private:
    std::string m_call;
    int m_error = 0;
    std::string m_path;
    std::string m_reason;
    std::string m_damage;
    bool m_beforeCreation = false;
    std::vector<std::string> m_warnings;
  };

  // Uses calls, which must outlive this object; by default the system's.
  explicit CDurableFile(IFileCalls& calls = IFileCalls::System());
  CDurableFile(const CDurableFile&) = delete;
  CDurableFile& operator=(const CDurableFile&) = delete;

  // Where a file written in place has its old bytes kept until it is whole
  // again (see above); empty, the default, keeps them in memory only.
  void SetCopyDirectory(const std::string& directory) { m_copyDirectory = directory; }

  // Replaces the file at path with contents.
  Status Replace(const std::string& path, const std::string& contents);

 private:
  struct Replacement;
  Status Resolve(const std::string& path, Replacement& r);
  Status CreateLikeOld(Replacement& r);
  Status CopyAclAndAttributes(Replacement& r);
  enum class Carried { kAnything, kAcl, kOtherAttributes };
  bool Carries(const Replacement& r, Carried what, bool* has);
  Status WriteAndSync(Replacement& r, const std::string& contents);
  Status Commit(Replacement& r, const std::string& contents);
  Status WriteInPlace(Replacement& r, const std::string& contents);
  bool KeepCopy(const std::string& prefix, const std::string& name, const std::string& bytes,
                std::string* copy, std::string* why);
  bool UsableCopyDirectory(std::string* why);
  void NameLeftoverCopies(Replacement& r, const std::string& own);
  bool WriteBack(const std::string& target, const std::string& bytes, std::string* why);

  IFileCalls& m_calls;
  std::string m_copyDirectory;
};

// Removes what replacements of path that were killed before they finished
// left behind: the regular files of the running user in the directory of
// path (of its target, for a link to a file) whose names have exactly the
// temporary file's form, "." + the file's name + "." + six letters or
// digits. Nothing else is ever removed: no link, directory or other user's
// file, no other name. Each removal is logged as a warning naming the file.
// It cannot tell a leftover from the temporary file of a replacement that is
// running now: call it only under a lock that keeps other writers of path
// out. True when nothing is left; false (logged as a warning) when the
// directory cannot be read or a leftover cannot be removed. A directory that
// does not exist (missing, or a component of its path is not a directory)
// has nothing to remove and nothing is said.
bool RemoveStaleTemporaries(const std::string& path, IFileCalls& calls = IFileCalls::System());

#endif  // VPN_COMMON_UTILITY_DURABLEFILE_H_
