/*
 * Tests the counted-singleton lifecycle of CStoragePath and its path getters. The instance is
 * process-wide, so each test must leave the acquisition count at 0, or it would leak into the next
 * test; the fixture checks this before and after every test. The lifecycle tests trace the count
 * through creation, acquisition and release. The path tests compare results against fixed strings
 * or the current user's database entry, and use LogCapture to check which warnings are logged and
 * from which function.
 */
#include "vpn/Common/Utility/StoragePath.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Utility/CInstanceSmartPtr.h"

namespace {

using testsupport::FunctionOf;
using testsupport::LogCapture;

// Every test starts and must end without a registered instance.
class StoragePathTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs against a singleton left
  // registered by an earlier test.
  void SetUp() override { ASSERT_EQ(0u, CStoragePath::GetAcquisitionCount()); }
  void TearDown() override { EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount()); }
};

TEST_F(StoragePathTest, AcquisitionsAreCountedAndTheLastReleaseDestroys) {
  EXPECT_EQ(nullptr, CStoragePath::AcquireInstance());  // Never creates.
  EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount());

  CStoragePath* created = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(created, ""));
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(1u, CStoragePath::GetAcquisitionCount());
  EXPECT_EQ(created, CStoragePath::AcquireInstance());
  EXPECT_EQ(created, CStoragePath::AcquireInstance());
  EXPECT_EQ(3u, CStoragePath::GetAcquisitionCount());
  // Each pass gives back one of the three acquisitions, and the last pass deletes the instance, so
  // created must not be dereferenced after the loop.
  for (uint32_t left : {2u, 1u, 0u}) {
    CStoragePath::ReleaseInstance(created);
    EXPECT_EQ(left, CStoragePath::GetAcquisitionCount());
  }
  // Once the registration is gone, acquisition returns null again instead of the deleted pointer.
  EXPECT_EQ(nullptr, CStoragePath::AcquireInstance());
}

TEST_F(StoragePathTest, SecondCreationHandsOutTheSameInstance) {
  CStoragePath* first = nullptr;
  CStoragePath* second = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(first, ""));
  // The differing arg has no effect, because an existing instance is handed out without
  // constructing a new one.
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(second, "ignored"));
  EXPECT_EQ(first, second);
  // A creation while an instance is registered counts as an acquisition, so each pointer needs its
  // own release.
  EXPECT_EQ(2u, CStoragePath::GetAcquisitionCount());
  CStoragePath::ReleaseInstance(second);
  CStoragePath::ReleaseInstance(first);

  // After the last release a creation registers a fresh instance.
  CStoragePath* third = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(third, ""));
  EXPECT_EQ(1u, CStoragePath::GetAcquisitionCount());
  CStoragePath::ReleaseInstance(third);
}

TEST_F(StoragePathTest, ReleasingAnUnregisteredInstanceDeletesItAlone) {
  CStoragePath* registered = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(registered, ""));
  uint32_t rc = 1;
  // Constructed directly, which bypasses registration and leaves the singleton state untouched.
  CStoragePath* other = new CStoragePath(rc, "");
  EXPECT_EQ(0u, rc);
  CStoragePath::ReleaseInstance(other);  // Deleted; the sanitizer run sees a leak otherwise.
  // The registered instance keeps its single acquisition.
  EXPECT_EQ(1u, CStoragePath::GetAcquisitionCount());
  CStoragePath::ReleaseInstance(registered);
}

TEST_F(StoragePathTest, ReleasingNothingChangesNothing) {
  // With no instance registered, a null release must not count down past 0.
  CStoragePath::ReleaseInstance(nullptr);
  EXPECT_EQ(0u, CStoragePath::GetAcquisitionCount());
  EXPECT_EQ(nullptr, CStoragePath::AcquireInstance());
}

TEST_F(StoragePathTest, SmartPointerHoldsOneAcquisition) {
  {
    // With nothing registered, the smart pointer holds null and tests false.
    CInstanceSmartPtr<CStoragePath> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(nullptr, empty.get());
  }
  CStoragePath* created = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(created, ""));
  {
    CInstanceSmartPtr<CStoragePath> held;
    ASSERT_TRUE(held);
    EXPECT_EQ(created, held.get());
    // The smart pointer took its own acquisition on construction, on top of the creator's.
    EXPECT_EQ(2u, CStoragePath::GetAcquisitionCount());
    EXPECT_EQ("/opt/qelvo/quorvalink/", held->GetInstallPath());
  }
  // Leaving the scope gave that acquisition back.
  EXPECT_EQ(1u, CStoragePath::GetAcquisitionCount());
  CStoragePath::ReleaseInstance(created);
}

TEST_F(StoragePathTest, FixedPaths) {
  CStoragePath* paths = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(paths, ""));
  EXPECT_EQ("/opt/qelvo/quorvalink/", paths->GetInstallPath());
  EXPECT_EQ("/opt/qelvo/quorvalink/bin/", paths->GetBinPath());
  EXPECT_EQ("/opt/qelvo/quorvalink/profile", paths->GetProfilePath());
  EXPECT_EQ("/opt/qelvo/quorvalink/CustomerExperienceFeedback/moduledata",
            paths->GetFeedbackModuleDataPath());
  EXPECT_EQ("/opt/qelvo/quorvalink/", paths->GetProgramDataPath(false, "nobody"));

  std::string temp = "stale";
  // 4 is one short of the five characters of the temp path, so the error is returned, yet temp is
  // still overwritten.
  EXPECT_EQ(CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG, paths->GetTempPath(temp, 4));
  EXPECT_EQ("/tmp/", temp);
  temp = "stale";
  // A buffer of exactly the path length is enough.
  EXPECT_EQ(0u, paths->GetTempPath(temp, 5));
  EXPECT_EQ("/tmp/", temp);
  CStoragePath::ReleaseInstance(paths);
}

TEST_F(StoragePathTest, UserProgramDataPathComesFromTheUserDatabase) {
  CStoragePath* paths = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(paths, ""));
  // The expected home is read the same way the code under test reads it for an empty name.
  const passwd* self = getpwuid(getuid());
  ASSERT_NE(nullptr, self);
  const std::string home = std::string(self->pw_dir) + "/";
  const std::string name = self->pw_name;

  LogCapture cap;
  // An empty name, the user's own name and the per-user program data path all resolve to the same
  // home, and none of them logs anything.
  EXPECT_EQ(home, paths->GetUserProgramDataPath(""));
  EXPECT_EQ(home, paths->GetUserProgramDataPath(name));
  EXPECT_EQ(home, paths->GetProgramDataPath(true, ""));
  EXPECT_TRUE(cap.records().empty());

  // A name absent from the user database gives the fallback and exactly one warning.
  EXPECT_EQ(".", paths->GetUserProgramDataPath("no-such-user-here-4711"));
  ASSERT_EQ(1u, cap.records().size());
  // The warning must be attributed to GetUserProgramDataPath itself.
  EXPECT_EQ("GetUserProgramDataPath", FunctionOf(cap.records()[0]));
  EXPECT_EQ('W', cap.records()[0].severity);
  EXPECT_EQ("Error retrieving user pswd struct.", cap.messages()[0]);
  CStoragePath::ReleaseInstance(paths);
}

TEST_F(StoragePathTest, UILogPathIsUnsupported) {
  CStoragePath* paths = nullptr;
  ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(paths, ""));
  LogCapture cap;
  // The folder value is ignored: 0, 26 and -1 each give the empty string and one warning.
  for (CSIDL folder : {0, 26, -1}) EXPECT_EQ("", paths->GetUILogPath(folder));
  ASSERT_EQ(3u, cap.records().size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ("GetUILogPath", FunctionOf(cap.records()[i]));
    EXPECT_EQ('W', cap.records()[i].severity);
    EXPECT_EQ(
        "Call unsupported on CSIDL value provided to CStoragePath::GetUILogPath returned an "
        "empty string.",
        cap.messages()[i]);
  }
  CStoragePath::ReleaseInstance(paths);
}

}  // namespace
