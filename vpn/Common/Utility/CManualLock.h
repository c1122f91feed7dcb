#ifndef VPN_COMMON_UTILITY_CMANUALLOCK_H_
#define VPN_COMMON_UTILITY_CMANUALLOCK_H_

#include <pthread.h>

#include <cstdint>

// A recursive mutex that counts the holds taken through it, so that its
// destructor can release whatever is still held. Each Lock or successful
// TryLock must be matched by one Unlock. Not copyable.
class CManualLock {
 public:
  CManualLock();
  virtual ~CManualLock();  // Releases every remaining hold, then the mutex.

  CManualLock(const CManualLock&) = delete;
  CManualLock& operator=(const CManualLock&) = delete;

  void Lock();     // Blocks; the holding thread may take the lock again.
  bool TryLock();  // True when the lock was taken; never waits.
  long Unlock();   // Holds left after this call; 0 (and no effect) when none were held.

 private:
  pthread_mutex_t m_mutex;
  int64_t m_lockCount;  // Changed only by the thread that holds m_mutex.
};

// Holds a CManualLock for the lifetime of a scope.
class CManualLockGuard {
 public:
  explicit CManualLockGuard(CManualLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CManualLockGuard() { m_lock.Unlock(); }
  CManualLockGuard(const CManualLockGuard&) = delete;
  CManualLockGuard& operator=(const CManualLockGuard&) = delete;

 private:
  CManualLock& m_lock;
};

#endif  // VPN_COMMON_UTILITY_CMANUALLOCK_H_
