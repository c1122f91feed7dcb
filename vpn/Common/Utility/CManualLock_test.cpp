#include "vpn/Common/Utility/CManualLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether another thread can take the lock right now (and gives it back).
bool FreeForOtherThread(CManualLock& lock) {
  bool taken = false;
  std::thread other([&] {
    taken = lock.TryLock();
    if (taken) lock.Unlock();
  });
  other.join();
  return taken;
}

TEST(CManualLockTest, RecursiveHoldsAreCountedAndReleasedOneByOne) {
  CManualLock lock;
  lock.Lock();
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());  // The holder takes it once more.
  EXPECT_FALSE(FreeForOtherThread(lock));
  EXPECT_EQ(2, lock.Unlock());
  EXPECT_EQ(1, lock.Unlock());
  EXPECT_FALSE(FreeForOtherThread(lock));
  EXPECT_EQ(0, lock.Unlock());
  EXPECT_TRUE(FreeForOtherThread(lock));
  EXPECT_EQ(0, lock.Unlock());  // No hold left: nothing happens.
  EXPECT_TRUE(FreeForOtherThread(lock));
}

TEST(CManualLockTest, TryLockFromSecondThreadFailsWithoutWaiting) {
  CManualLock lock;
  lock.Lock();
  bool taken = true;
  std::thread other([&] { taken = lock.TryLock(); });
  other.join();  // Would hang here if TryLock waited.
  EXPECT_FALSE(taken);
  EXPECT_EQ(0, lock.Unlock());
}

TEST(CManualLockTest, LockFromSecondThreadWaitsForTheLastUnlock) {
  CManualLock lock;
  lock.Lock();
  lock.Lock();
  int shared = 0;
  std::thread other([&] {
    lock.Lock();
    shared = 2;
    lock.Unlock();
  });
  shared = 1;  // The other thread cannot write before both holds are gone.
  lock.Unlock();
  EXPECT_EQ(1, shared);
  lock.Unlock();
  other.join();
  EXPECT_EQ(2, shared);
}

TEST(CManualLockTest, UnlockByThreadWithoutHoldLeavesTheHolderAlone) {
  CManualLock lock;
  lock.Lock();
  long result = -1;
  std::thread other([&] { result = lock.Unlock(); });
  other.join();
  EXPECT_EQ(0, result);
  EXPECT_FALSE(FreeForOtherThread(lock));  // Still held by this thread.
  EXPECT_EQ(0, lock.Unlock());
  EXPECT_TRUE(FreeForOtherThread(lock));
}

}  // namespace
