#ifndef VPN_COMMON_UTILITY_COUNTEDSINGLETON_H_
#define VPN_COMMON_UTILITY_COUNTEDSINGLETON_H_

#include <cstdint>

#include "vpn/Common/Utility/CManualLock.h"

// The bookkeeping shared by the counted singletons (CStoragePath,
// XmlLocalQLPolMgr). Each class keeps its registered instance, the count of
// its outstanding acquisitions and their lock as class-wide members and
// passes them here; creation, which differs between the classes, stays with
// them. All three take the lock for their whole work.

// The registered instance with its count raised by one, or null (and no
// change) when none is registered.
template <class T>
T* AcquireCountedInstance(T* registered, uint32_t& count, CManualLock& lock) {
  CManualLockGuard guard(lock);
  if (registered == nullptr) return nullptr;
  ++count;
  return registered;
}

// Gives back one acquisition of instance: the registered instance is deleted
// (and unregistered) when its count reaches 0; any other non-null instance
// is deleted at once and the count is left alone.
template <class T>
void ReleaseCountedInstance(T* instance, T*& registered, uint32_t& count, CManualLock& lock) {
  if (instance == nullptr) return;
  CManualLockGuard guard(lock);
  if (instance != registered) {
    delete instance;
    return;
  }
  if (count > 0 && --count > 0) return;
  registered = nullptr;
  count = 0;
  delete instance;
}

// The count, read under the lock.
inline uint32_t CountedInstanceAcquisitions(const uint32_t& count, CManualLock& lock) {
  CManualLockGuard guard(lock);
  return count;
}

#endif  // VPN_COMMON_UTILITY_COUNTEDSINGLETON_H_
