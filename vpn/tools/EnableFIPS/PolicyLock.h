#ifndef VPN_TOOLS_ENABLEFIPS_POLICYLOCK_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYLOCK_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

// The lock that lets one run of the tool at a time change the local policy:
// an exclusive flock(2) on the policy's directory itself. The directory is
// never removed, needs no write permission to be locked (a read-only install
// directory still locks, and its failure is the writer's to report), and adds
// no file beside the policy; the kernel releases the lock when the last
// descriptor of it goes, so a run that was killed leaves nothing to clean up.
// Advisory: it orders the runs that take it. Not copyable.
class CPolicyLock {
 public:
  enum class Status {
    kLocked,       // Held until this object goes (see KeepThroughExec).
    kNoDirectory,  // Missing and could not be created, or not a directory:
                   // there is nothing to lock, and nothing can be written there.
    kTimedOut,     // Another holder kept it for the whole wait.
    kFailed,       // The directory could not be opened or locked: see error().
  };

  CPolicyLock() = default;
  ~CPolicyLock();  // Releases the lock, when held.
  CPolicyLock(const CPolicyLock&) = delete;
  CPolicyLock& operator=(const CPolicyLock&) = delete;

  // Takes the lock on directory (releasing any lock held before), creating the directory (and its
  // parents, as the policy writer does) when it does not exist. When another holder has it, calls
  // waiting once with the holder's process id (0 when it cannot be known) and tries again until
  // wait has passed. Never waits when wait is 0.
  Status Acquire(const std::string& directory, std::chrono::milliseconds wait,
                 const std::function<void(pid_t holder)>& waiting);

  // The errno of a kFailed Acquire.
  int error() const { return m_error; }

  // Keeps the lock held across an execv of this process until the program it
  // becomes has ended, without handing the lock's descriptor to that program
  // (whose own children, a daemon say, would otherwise hold it on). A small
  // keeper process inherits the lock and ends when this process does. False
  // when no keeper could be started: the lock then ends at the execv. True
  // when nothing is held.
  bool KeepThroughExec();

  // The process holding an flock on the file open at fd, as the kernel's
  // table of locks (/proc/locks) names it; 0 when it cannot be told.
  static pid_t Holder(int fd);

 private:
  int m_fd = -1;  // The locked directory, close-on-exec; -1 when nothing is held.
  int m_error = 0;
};

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYLOCK_H_
