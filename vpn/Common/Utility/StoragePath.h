#ifndef VPN_COMMON_UTILITY_STORAGEPATH_H_
#define VPN_COMMON_UTILITY_STORAGEPATH_H_

#include <cstdint>
#include <string>

#include "vpn/Common/Utility/CManualLock.h"
#include "vpn/Common/Utility/CountedSingleton.h"

// A folder identifier of GetUILogPath; no value is supported on this platform.
using CSIDL = int;

// Where the VPN client keeps its files: a counted, process-wide singleton.
// CreateSingletonInstance registers the one instance with one acquisition;
// each AcquireInstance adds one and each ReleaseInstance gives one back; the
// last release deletes the instance. Creation must happen once, on one
// thread, before anything acquires; acquisition and release are serialized
// by sm_InstanceLock. The path operations need no lock and never fail.
class CStoragePath {
 public:
  // Sets instance to the singleton, creating and registering it when there is
  // none; an existing instance is handed out again as one more acquisition.
  // Returns 0, or the constructor's code (logged; instance null).
  static uint32_t CreateSingletonInstance(CStoragePath*& instance, const std::string& arg);
  // The registered instance with one more acquisition; null (nothing
  // changed) when there is none. Never creates.
  static CStoragePath* AcquireInstance();
  // Gives back one acquisition of the registered instance, deleting it at the
  // last; an instance that is not the registered one is deleted at once.
  // instance must not be null.
  static void ReleaseInstance(CStoragePath* instance);
  // Outstanding acquisitions of the registered instance; 0 when there is none.
  static uint32_t GetAcquisitionCount();

  // Sets result to 0; arg is not used on this platform. Construct on the heap
  // and give the instance to ReleaseInstance, which deletes it.
  CStoragePath(uint32_t& result, const std::string& arg);
  CStoragePath(const CStoragePath&) = delete;
  CStoragePath& operator=(const CStoragePath&) = delete;

  std::string GetInstallPath() const;             // /opt/qelvo/quorvalink/
  std::string GetBinPath() const;                 // /opt/qelvo/quorvalink/bin/
  std::string GetProfilePath() const;             // /opt/qelvo/quorvalink/profile
  std::string GetFeedbackModuleDataPath() const;  // .../CustomerExperienceFeedback/moduledata
  // /opt/qelvo/quorvalink/ when perUser is false, else
  // GetUserProgramDataPath(userName).
  std::string GetProgramDataPath(bool perUser, const std::string& userName) const;
  // The home directory of userName (of the real user when empty) followed by
  // "/"; "." with a warning logged when the user database has no such entry.
  // Uses the process-wide result area of the user database: not for two
  // threads at once.
  std::string GetUserProgramDataPath(const std::string& userName) const;
  // Sets path to "/tmp/". 0, or CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG (not
  // logged) when bufferLength is below its length, 5.
  uint32_t GetTempPath(std::string& path, unsigned int bufferLength) const;
  // Unsupported here: logs a warning and returns the empty string.
  std::string GetUILogPath(CSIDL folder) const;

 private:
  ~CStoragePath();  // Only ReleaseInstance deletes an instance.
  template <class T>
  friend void ReleaseCountedInstance(T* instance, T*& registered, uint32_t& count,
                                     CManualLock& lock);

  const std::string m_installPath;

  static CStoragePath* sm_pInstance;      // The registered instance, or null.
  static uint32_t sm_uiAcquisitionCount;  // Non-zero exactly while sm_pInstance is set.
  static CManualLock sm_InstanceLock;     // Guards the two members above.
};

#endif  // VPN_COMMON_UTILITY_STORAGEPATH_H_
