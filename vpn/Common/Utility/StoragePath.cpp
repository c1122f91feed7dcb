/*
 * Implements the counted singleton and the path getters declared alongside it. Creation,
 * acquisition and release all run under sm_InstanceLock. The CountedSingleton helpers do the
 * counting for acquire and release, while creation does the first registration itself. The path
 * getters read only constants, m_installPath or the user database, never the singleton's shared
 * state, so they take no lock.
 */
#include "vpn/Common/Utility/StoragePath.h"

#include <pwd.h>
#include <unistd.h>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/CountedSingleton.h"

namespace {

const char kInstallDirectory[] = "/opt/qelvo/quorvalink";
const char kTempPath[] = "/tmp/";

}  // namespace

CStoragePath* CStoragePath::sm_pInstance = nullptr;
uint32_t CStoragePath::sm_uiAcquisitionCount = 0;
CManualLock CStoragePath::sm_InstanceLock;

uint32_t CStoragePath::CreateSingletonInstance(CStoragePath*& instance, const std::string& arg) {
  CManualLockGuard guard(sm_InstanceLock);
  instance = nullptr;
  if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
    instance = AcquireInstance();
    return 0;
  }
  uint32_t rc = 0;
  // The constructor reports failure through rc instead of throwing, so rc is checked before the
  // instance is registered.
  instance = new CStoragePath(rc, arg);
  if (rc == 0) {
    sm_pInstance = instance;
    // The creator's own reference counts as the first acquisition: two later AcquireInstance calls
    // bring the count to 3, and three releases bring it back to 0.
    sm_uiAcquisitionCount = 1;
    return 0;
  }
  // This is also the only way to free it, because the destructor is private.
  ReleaseInstance(instance);  // Not registered, so deleted at once.
  instance = nullptr;
  CAppLog::LogReturnCode(LOG_PLACE, 'E', "CStoragePath", rc, nullptr, nullptr);
  return rc;
}

CStoragePath* CStoragePath::AcquireInstance() {
  return AcquireCountedInstance(sm_pInstance, sm_uiAcquisitionCount, sm_InstanceLock);
}

void CStoragePath::ReleaseInstance(CStoragePath* instance) {
  ReleaseCountedInstance(instance, sm_pInstance, sm_uiAcquisitionCount, sm_InstanceLock);
}

uint32_t CStoragePath::GetAcquisitionCount() {
  return CountedInstanceAcquisitions(sm_uiAcquisitionCount, sm_InstanceLock);
}

CStoragePath::CStoragePath(uint32_t& result, const std::string& /*arg*/)
    : m_installPath(std::string(kInstallDirectory) + "/") {
  result = 0;
}

CStoragePath::~CStoragePath() = default;

std::string CStoragePath::GetInstallPath() const { return m_installPath; }

std::string CStoragePath::GetBinPath() const { return m_installPath + "bin/"; }

std::string CStoragePath::GetProfilePath() const { return m_installPath + "profile"; }

std::string CStoragePath::GetFeedbackModuleDataPath() const {
  return m_installPath + "CustomerExperienceFeedback" + "/" + "moduledata";
}

std::string CStoragePath::GetProgramDataPath(bool perUser, const std::string& userName) const {
  if (perUser) return GetUserProgramDataPath(userName);
  // Built from the constant, not from m_installPath, but the two give the same value.
  return std::string(kInstallDirectory) + "/";
}

std::string CStoragePath::GetUserProgramDataPath(const std::string& userName) const {
  // An empty name looks up the real user ID, not the effective one, so a set-user-ID process
  // resolves its caller's home.
  const passwd* entry = userName.empty() ? getpwuid(getuid()) : getpwnam(userName.c_str());
  if (entry == nullptr || entry->pw_dir == nullptr) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "Error retrieving user pswd struct.");
    return ".";
  }
  return std::string(entry->pw_dir) + "/";
}

uint32_t CStoragePath::GetTempPath(std::string& path, unsigned int bufferLength) const {
  path = kTempPath;
  // path is set even when the error is returned. A bufferLength of 4 is below the 5 characters of
  // the temp path and fails, while 5 passes.
  if (bufferLength < path.size()) return CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG;
  return 0;
}

std::string CStoragePath::GetUILogPath(CSIDL /*folder*/) const {
  CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                           "Call unsupported on CSIDL value provided to "
                           "CStoragePath::GetUILogPath returned an empty string.");
  return std::string();
}
