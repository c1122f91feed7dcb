#ifndef VPN_COMMON_XML_LOCALQLPOLICYINFO_H_
#define VPN_COMMON_XML_LOCALQLPOLICYINFO_H_

#include <cstdint>
#include <list>
#include <set>
#include <string>

// The local policy as the program understands it: one typed field per policy
// of the catalogue plus the document's version. A plain value object: it owns
// its strings and its server list, copies are deep, and setters store what
// they are given without checks.
class LocalQLPolicyInfo {
 public:
  // The bits each excluded certificate store owns in the exclusion mask. A
  // store counts as excluded when any bit of its mask is set.
  static constexpr uint32_t kWinNativeCertStoreMask = 0xC3;
  static constexpr uint32_t kFirefoxNSSCertStoreMask = 0x8;
  static constexpr uint32_t kMacNativeCertStoreMask = 0x2104;
  static constexpr uint32_t kPemFileCertStoreMask = 0xC00;

  LocalQLPolicyInfo();  // Every field at its default (see reset).
  LocalQLPolicyInfo(const LocalQLPolicyInfo& other);
  LocalQLPolicyInfo& operator=(const LocalQLPolicyInfo& other);  // Same as copyFrom.
  virtual ~LocalQLPolicyInfo();

  // Copies the version, every setting and the server list of other (the own
  // list is replaced). Copying a record onto itself changes nothing.
  virtual LocalQLPolicyInfo& copyFrom(const LocalQLPolicyInfo& other);

  // Back to the defaults: empty version, the five leading flags false, both
  // enumerations and the exclusion mask 0, the five Allow flags true, no
  // servers.
  void reset();

  std::string getVersion() const { return m_version; }
  void setVersion(const std::string& version) { m_version = version; }

  bool getFipsMode() const { return m_bFipsMode; }
  void setFipsMode(bool value) { m_bFipsMode = value; }
  bool getBypassDownloader() const { return m_bBypassDownloader; }
  void setBypassDownloader(bool value) { m_bBypassDownloader = value; }
  bool getRestrictWebLaunch() const { return m_bRestrictWebLaunch; }
  void setRestrictWebLaunch(bool value) { m_bRestrictWebLaunch = value; }
  bool getStrictCertificateTrust() const { return m_bStrictCertificateTrust; }
  void setStrictCertificateTrust(bool value) { m_bStrictCertificateTrust = value; }
  bool getEnableCRLCheck() const { return m_bEnableCRLCheck; }
  void setEnableCRLCheck(bool value) { m_bEnableCRLCheck = value; }

  // 0 "false", 1 "Credentials", 2 "Thumbprints", 3 "CredentialsAndThumbprints", 4 "All".
  int32_t getRestrictPreferenceCaching() const { return m_iRestrictPreferenceCaching; }
  void setRestrictPreferenceCaching(int32_t value) { m_iRestrictPreferenceCaching = value; }
  // 0 unrestricted, 1 TLS only, 2 IPSec only.
  int32_t getRestrictTunnelProtocols() const { return m_iRestrictTunnelProtocols; }
  void setRestrictTunnelProtocols(int32_t value) { m_iRestrictTunnelProtocols = value; }

  // The exclusion mask: the union of the masks of the excluded stores. Bits
  // are only ever added; reset clears them.
  uint32_t getExcludedCertStores() const { return m_uiExcludedCertStores; }
  void addExcludedCertStores(uint32_t mask) { m_uiExcludedCertStores |= mask; }
  bool isWinNativeCertStoreExcluded() const;
  bool isFirefoxNSSCertStoreExcluded() const;
  bool isMacNativeCertStoreExcluded() const;
  bool isPemFileCertStoreExcluded() const;

  bool getAllowSoftwareUpdatesFromAnyServer() const { return m_bAllowSoftwareUpdates; }
  void setAllowSoftwareUpdatesFromAnyServer(bool value) { m_bAllowSoftwareUpdates = value; }
  bool getAllowComplianceModuleUpdatesFromAnyServer() const {
    return m_bAllowComplianceModuleUpdates;
  }
  void setAllowComplianceModuleUpdatesFromAnyServer(bool value) {
    m_bAllowComplianceModuleUpdates = value;
  }
  bool getAllowVPNProfileUpdatesFromAnyServer() const { return m_bAllowVPNProfileUpdates; }
  void setAllowVPNProfileUpdatesFromAnyServer(bool value) { m_bAllowVPNProfileUpdates = value; }
  bool getAllowNQXProfileUpdatesFromAnyServer() const { return m_bAllowNQXProfileUpdates; }
  void setAllowNQXProfileUpdatesFromAnyServer(bool value) { m_bAllowNQXProfileUpdates = value; }
  bool getAllowServiceProfileUpdatesFromAnyServer() const { return m_bAllowServiceProfileUpdates; }
  void setAllowServiceProfileUpdatesFromAnyServer(bool value) {
    m_bAllowServiceProfileUpdates = value;
  }

  // Which policies the record was given, by element name: loading marks each
  // policy element of its file that it applied, and the server list once it
  // holds a server; reset clears the marks, which the setters leave alone.
  bool isPolicySet(const std::string& elementName) const {
    return m_setPolicies.count(elementName) != 0;
  }
  void markPolicySet(const std::string& elementName) { m_setPolicies.insert(elementName); }

  // The authorized update servers in document order, duplicates kept.
  const std::list<std::string>& getAuthorizedServerList() const { return m_authorizedServerList; }
  void addAuthorizedServer(const std::string& server) { m_authorizedServerList.push_back(server); }

 private:
  std::string m_version;
  bool m_bFipsMode;
  bool m_bBypassDownloader;
  bool m_bRestrictWebLaunch;
  bool m_bStrictCertificateTrust;
  bool m_bEnableCRLCheck;
  int32_t m_iRestrictPreferenceCaching;
  int32_t m_iRestrictTunnelProtocols;
  uint32_t m_uiExcludedCertStores;
  bool m_bAllowSoftwareUpdates;
  bool m_bAllowComplianceModuleUpdates;
  bool m_bAllowVPNProfileUpdates;
  bool m_bAllowNQXProfileUpdates;
  bool m_bAllowServiceProfileUpdates;
  std::list<std::string> m_authorizedServerList;
  std::set<std::string> m_setPolicies;  // Element names of the policies given a value.
};

#endif  // VPN_COMMON_XML_LOCALQLPOLICYINFO_H_
