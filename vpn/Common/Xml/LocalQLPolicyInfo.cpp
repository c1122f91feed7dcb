/*
 * Implements the policy record's lifecycle. Construction starts from reset's defaults, while copy
 * construction and assignment both go through copyFrom, which assigns each field in turn and
 * rebuilds the server list and the set of marked policies. The four store queries test the shared
 * exclusion mask against the store masks declared in the header.
 */
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"

LocalQLPolicyInfo::LocalQLPolicyInfo() { reset(); }

// copyFrom assigns every field, including the server list and the policy marks, so no reset is
// needed first.
LocalQLPolicyInfo::LocalQLPolicyInfo(const LocalQLPolicyInfo& other) { copyFrom(other); }

LocalQLPolicyInfo& LocalQLPolicyInfo::operator=(const LocalQLPolicyInfo& other) {
  return copyFrom(other);
}

LocalQLPolicyInfo::~LocalQLPolicyInfo() = default;

LocalQLPolicyInfo& LocalQLPolicyInfo::copyFrom(const LocalQLPolicyInfo& other) {
  // Emptying the own list first would lose a record's servers when it is
  // copied onto itself.
  if (&other == this) return *this;
  m_version = other.m_version;
  m_bFipsMode = other.m_bFipsMode;
  m_bBypassDownloader = other.m_bBypassDownloader;
  m_bRestrictWebLaunch = other.m_bRestrictWebLaunch;
  m_bStrictCertificateTrust = other.m_bStrictCertificateTrust;
  m_bEnableCRLCheck = other.m_bEnableCRLCheck;
  m_iRestrictPreferenceCaching = other.m_iRestrictPreferenceCaching;
  m_iRestrictTunnelProtocols = other.m_iRestrictTunnelProtocols;
  m_uiExcludedCertStores = other.m_uiExcludedCertStores;
  m_bAllowSoftwareUpdates = other.m_bAllowSoftwareUpdates;
  m_bAllowComplianceModuleUpdates = other.m_bAllowComplianceModuleUpdates;
  m_bAllowVPNProfileUpdates = other.m_bAllowVPNProfileUpdates;
  m_bAllowNQXProfileUpdates = other.m_bAllowNQXProfileUpdates;
  m_bAllowServiceProfileUpdates = other.m_bAllowServiceProfileUpdates;
  // The own servers are dropped before appending, so the result holds exactly other's servers in
  // order, duplicates included: a target holding old, copied from new1,new2, ends with new1,new2.
  m_authorizedServerList.clear();
  for (const std::string& server : other.m_authorizedServerList)
    m_authorizedServerList.push_back(server);
  m_setPolicies = other.m_setPolicies;
  return *this;
}

void LocalQLPolicyInfo::reset() {
  m_version.clear();
  m_bFipsMode = false;
  m_bBypassDownloader = false;
  m_bRestrictWebLaunch = false;
  m_bStrictCertificateTrust = false;
  m_bEnableCRLCheck = false;
  m_iRestrictPreferenceCaching = 0;
  m_iRestrictTunnelProtocols = 0;
  m_uiExcludedCertStores = 0;
  // Unlike the five flags above, the five Allow flags default to true, and the default-record test
  // checks both groups.
  m_bAllowSoftwareUpdates = true;
  m_bAllowComplianceModuleUpdates = true;
  m_bAllowVPNProfileUpdates = true;
  m_bAllowNQXProfileUpdates = true;
  m_bAllowServiceProfileUpdates = true;
  m_authorizedServerList.clear();
  m_setPolicies.clear();
}

bool LocalQLPolicyInfo::isWinNativeCertStoreExcluded() const {
  // A single overlapping bit is enough: with mask 0x01, 0x01 & 0xC3 is nonzero, so the WinNative
  // store reads as excluded, while 0x10 overlaps no store mask and excludes nothing.
  return (m_uiExcludedCertStores & kWinNativeCertStoreMask) != 0;
}

bool LocalQLPolicyInfo::isFirefoxNSSCertStoreExcluded() const {
  return (m_uiExcludedCertStores & kFirefoxNSSCertStoreMask) != 0;
}

bool LocalQLPolicyInfo::isMacNativeCertStoreExcluded() const {
  return (m_uiExcludedCertStores & kMacNativeCertStoreMask) != 0;
}

bool LocalQLPolicyInfo::isPemFileCertStoreExcluded() const {
  return (m_uiExcludedCertStores & kPemFileCertStoreMask) != 0;
}
