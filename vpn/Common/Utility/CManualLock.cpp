#include "vpn/Common/Utility/CManualLock.h"

CManualLock::CManualLock() : m_lockCount(0) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CManualLock::~CManualLock() {
  while (Unlock() != 0) {
  }
  pthread_mutex_destroy(&m_mutex);
}

void CManualLock::Lock() {
  pthread_mutex_lock(&m_mutex);
  ++m_lockCount;
}

bool CManualLock::TryLock() {
  if (pthread_mutex_trylock(&m_mutex) != 0) return false;
  ++m_lockCount;
  return true;
}

long CManualLock::Unlock() {
  // Only the holder may touch the count. The try succeeds for the holder (the
  // mutex is recursive) and for anyone while the lock is free, when the count
  // is 0; it fails while another thread holds the lock, and a thread without
  // a hold has nothing to give back.
  if (pthread_mutex_trylock(&m_mutex) != 0) return 0;
  if (m_lockCount == 0) {
    pthread_mutex_unlock(&m_mutex);
    return 0;
  }
  long left = static_cast<long>(--m_lockCount);
  pthread_mutex_unlock(&m_mutex);  // The hold taken by the try.
  pthread_mutex_unlock(&m_mutex);  // The hold given back.
  return left;
}
