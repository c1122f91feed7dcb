#ifndef VPN_TOOLS_ENABLEFIPS_POLICYLOCK_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYLOCK_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "vpn/Common/Utility/UniqueFd.h"

// The lock that lets one run of the tool at a time change the local policy:
// a POSIX record lock (fcntl(2)) on a lock file that only root can open, in a
// directory that only root can write. Nobody else can open the file, so no
// other user can hold, delay or fake the lock. The file holds the process id
// of the run that holds it, so that a waiting run can tell a run of the tool
// from any other holder.
//
// A record lock belongs to the process, not to its descriptors: the kernel
// releases it when the process ends, children created by fork never have it,
// and it survives an execv as long as its descriptor does. KeepThroughExec
// relies on exactly that: the run keeps the lock while it is the agent's init
// script, and the lock ends with the script's process, however the script
// ends and whatever it waits for, with no helper process to reap, stop or
// outlive it; a daemon the script starts inherits at most a descriptor, never
// the lock. (A helper holding an flock(2) for the script would be either the
// script's child, which a script that waits for any child waits for forever,
// or a process that, once stopped, keeps the lock past the script.) The
// other side of it: the lock is the process's, so one process holds at most
// one CPolicyLock, and closing any other descriptor of the lock file would
// release it. A script that closes the descriptor (numbered 100 or above,
// away from those scripts redirect) releases the lock early: a later restart
// may then overlap, but nothing waits for ever. Advisory: it orders the runs
// that take it. Not copyable.
class CPolicyLock {
 public:
  enum class Status {
    kLocked,    // Held until this object goes (see KeepThroughExec).
    kTimedOut,  // Another holder kept it for the whole wait.
    kUnsafe,    // The lock file or its directory is not root's alone: see problem().
    kFailed,    // The lock file could not be created, opened or locked: see error().
  };

  // Who holds the lock, as a waiting run sees it.
  struct Holder {
    pid_t pid = 0;        // 0 when it cannot be told.
    bool isRun = false;   // A run of this program (or the init script it became).
    std::string command;  // The holder's command name (/proc/PID/comm); may be empty.
  };

  CPolicyLock() = default;
  ~CPolicyLock();  // Releases the lock, when held.
  CPolicyLock(const CPolicyLock&) = delete;
  CPolicyLock& operator=(const CPolicyLock&) = delete;

  // Takes the lock on the file at path, an absolute path whose directory's
  // own directory (/run) only root can write (releasing any lock held
  // before). path's directory is created (0700) when missing, never its
  // parents.
  // The directory must be owned by this process's user (root) and writable by
  // no one else, the file a regular file of the same owner that no one else
  // may open; a symbolic link at either is refused, and the file is opened
  // without following one. When another process holds the lock, calls
  // waiting once with the holder and tries again until wait has passed.
  // Never waits when wait is 0.
  Status Acquire(const std::string& path, std::chrono::milliseconds wait,
                 const std::function<void(const Holder& holder)>& waiting);

  // The errno of a kFailed Acquire.
  int error() const { return m_error; }
  // What is wrong with the lock's place after a kUnsafe Acquire, as a clause
  // naming the path ("/run/x is a symbolic link").
  const std::string& problem() const { return m_problem; }

  // Keeps the lock held across an execv of this process until the program it
  // becomes has ended: the lock's descriptor stays open through the execv.
  // False, with errno, when it could not be kept: the lock then ends at the
  // execv. True when nothing is held.
  bool KeepThroughExec();

 private:
  // Sets holder to who holds the lock on the file open at fd, as F_GETLK
  // and the file tell (pid 0 when it cannot be told). False when the lock
  // was free, or passed to another holder, while it was looked at.
  static bool FindHolder(int fd, Holder* holder);
  void Release();  // Closes the file, releasing the lock, when open.

  UniqueFd m_fd;  // The lock file (locked once Acquire returns kLocked), close-on-exec.
  int m_error = 0;
  std::string m_problem;
};

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYLOCK_H_
