#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/TerminalLogger.h"
#include "vpn/Common/Utility/CInstanceSmartPtr.h"
#include "vpn/Common/Utility/CountedSingleton.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/Common/Xml/ZRTSaxWriter.h"

const char* const XmlLocalQLPolMgr::kPolicyFileName = "QuorvalinkLocalPolicy.xml";
const char* const XmlLocalQLPolMgr::kRootElementName = "QuorvalinkLocalPolicy";
const char* const XmlLocalQLPolMgr::kClientVersion = "4.3.00748";

XmlLocalQLPolMgr* XmlLocalQLPolMgr::sm_pInstance = nullptr;
uint32_t XmlLocalQLPolMgr::sm_uiAcquisitionCount = 0;
CManualLock XmlLocalQLPolMgr::sm_instanceLock;

namespace {

const char kUpdatePolicy[] = "UpdatePolicy";
const char kAuthorizedServerList[] = "AuthorizedServerList";
const char kServerName[] = "ServerName";
const char kEncodingNamespace[] = "http://schemas.xmlsoap.org/encoding/";
const char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kSchemaFileName[] = "QuorvalinkLocalPolicy.xsd";
const char kVersionDelimiters[] = ".,";

// True when text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) and every character may appear in an XML document
// read back unchanged: no control characters but tab and line feed (a parser
// turns a carriage return into a line feed), no U+FFFE or U+FFFF.
bool isStorableText(const std::string& text) {
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t codePoint;
    size_t length;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    if (lead < 0x80) {
      codePoint = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      codePoint = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      codePoint = lead & 0x0F;
      length = 3;
      if (lead == 0xE0) secondMin = 0xA0;  // Overlong below U+0800.
      if (lead == 0xED) secondMax = 0x9F;  // Surrogates U+D800-U+DFFF.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      codePoint = lead & 0x07;
      length = 4;
      if (lead == 0xF0) secondMin = 0x90;  // Overlong below U+10000.
      if (lead == 0xF4) secondMax = 0x8F;  // Past U+10FFFF.
    } else {
      return false;  // A continuation byte, an overlong lead (C0, C1) or F5-FF.
    }
    if (size - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      const unsigned char low = k == 1 ? secondMin : 0x80;
      const unsigned char high = k == 1 ? secondMax : 0xBF;
      if (next < low || next > high) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
    if (control && codePoint != '\t' && codePoint != '\n') return false;
    if (codePoint == 0xFFFE || codePoint == 0xFFFF) return false;
    i += length;
  }
  return true;
}

// Calls write(item) for each non-empty piece of a server list cut at every
// "," and ";", in order and untrimmed. item is one buffer, refilled per piece.
template <typename Write>
void forEachServer(const std::string& value, Write write) {
  std::string item;
  const char* const data = value.data();
  const size_t size = value.size();
  size_t start = 0;
  for (size_t cut = 0; cut <= size; ++cut) {
    if (cut < size && data[cut] != ',' && data[cut] != ';') continue;
    if (cut > start) {
      item.assign(data + start, cut - start);
      write(item);
    }
    start = cut + 1;
  }
}

// About how many bytes writePolicyDocument makes of these policies without
// reading the texts: a server list of short names, or texts in CDATA form,
// may need more. Reserving more than is used costs only address space.
size_t documentSizeHint(const std::map<std::string, std::string>& policies,
                        const std::map<std::string, std::string>& updatePolicies) {
  size_t bytes = 512;  // Declaration, root tags and the UpdatePolicy tags.
  for (const auto* group : {&policies, &updatePolicies}) {
    for (const auto& policy : *group) {
      bytes += 2 * policy.first.size() + policy.second.size() + 8;
      // Each server name of about 16 bytes and its delimiter take 26 more.
      if (policy.first == kAuthorizedServerList) bytes += policy.second.size() * 3 / 2;
    }
  }
  return bytes;
}

// Drives writer through the whole policy document: the root-level policies,
// then, when there are any, the UpdatePolicy group, each in ascending order of
// element name, a server list as one ServerName per item.
void writePolicyDocument(ZRTSaxWriter& writer, const std::map<std::string, std::string>& policies,
                         const std::map<std::string, std::string>& updatePolicies) {
  writer.reserve(documentSizeHint(policies, updatePolicies));
  const AttributeList rootAttributes = {
      {"xmlns", kEncodingNamespace},
      {"xmlns:xsi", kSchemaInstanceNamespace},
      {"xsi:schemaLocation", std::string(kEncodingNamespace) + " " + kSchemaFileName},
      {"qlversion", XmlLocalQLPolMgr::kClientVersion},
  };
  writer.startDocument(&rootAttributes);
  for (const auto& policy : policies) {
    writer.startElement(policy.first, nullptr);
    writer.characters(policy.second);
    writer.endElement(policy.first);
  }
  if (!updatePolicies.empty()) {
    writer.startElement(kUpdatePolicy, nullptr);
    for (const auto& policy : updatePolicies) {
      writer.startElement(policy.first, nullptr);
      if (policy.first == kAuthorizedServerList) {
        const std::string serverName = kServerName;
        forEachServer(policy.second, [&](const std::string& server) {
          writer.startElement(serverName, nullptr);
          writer.characters(server);
          writer.endElement(serverName);
        });
      } else {
        writer.characters(policy.second);
      }
      writer.endElement(policy.first);
    }
    writer.endElement(kUpdatePolicy);
  }
  writer.endDocument();
}

// What the loader does with an element of a given name.
enum class ElementKind {
  kOther,  // Any element not listed: its text is ignored.
  kRootFlag,
  kUpdateFlag,  // A flag that belongs inside UpdatePolicy.
  kCertStore,
  kPreferenceCaching,
  kTunnelProtocols,
  kServerName,
  kServerList,
  kUpdatePolicy,
};

struct ElementRule {
  std::string_view name;
  ElementKind kind;
  void (LocalQLPolicyInfo::*setFlag)(bool);  // kRootFlag, kUpdateFlag.
  uint32_t storeMask;                        // kCertStore.
};

// Every element the loader acts on, with what it sets.
const ElementRule kElementRules[] = {
    {"FipsMode", ElementKind::kRootFlag, &LocalQLPolicyInfo::setFipsMode, 0},
    {"BypassDownloader", ElementKind::kRootFlag, &LocalQLPolicyInfo::setBypassDownloader, 0},
    {"RestrictWebLaunch", ElementKind::kRootFlag, &LocalQLPolicyInfo::setRestrictWebLaunch, 0},
    {"StrictCertificateTrust", ElementKind::kRootFlag,
     &LocalQLPolicyInfo::setStrictCertificateTrust, 0},
    {"EnableCRLCheck", ElementKind::kRootFlag, &LocalQLPolicyInfo::setEnableCRLCheck, 0},
    {"AllowSoftwareUpdatesFromAnyServer", ElementKind::kUpdateFlag,
     &LocalQLPolicyInfo::setAllowSoftwareUpdatesFromAnyServer, 0},
    {"AllowComplianceModuleUpdatesFromAnyServer", ElementKind::kUpdateFlag,
     &LocalQLPolicyInfo::setAllowComplianceModuleUpdatesFromAnyServer, 0},
    {"AllowVPNProfileUpdatesFromAnyServer", ElementKind::kUpdateFlag,
     &LocalQLPolicyInfo::setAllowVPNProfileUpdatesFromAnyServer, 0},
    {"AllowNQXProfileUpdatesFromAnyServer", ElementKind::kUpdateFlag,
     &LocalQLPolicyInfo::setAllowNQXProfileUpdatesFromAnyServer, 0},
    {"AllowServiceProfileUpdatesFromAnyServer", ElementKind::kUpdateFlag,
     &LocalQLPolicyInfo::setAllowServiceProfileUpdatesFromAnyServer, 0},
    {"ExcludeMacNativeCertStore", ElementKind::kCertStore, nullptr,
     LocalQLPolicyInfo::kMacNativeCertStoreMask},
    {"ExcludeWinNativeCertStore", ElementKind::kCertStore, nullptr,
     LocalQLPolicyInfo::kWinNativeCertStoreMask},
    {"ExcludePemFileCertStore", ElementKind::kCertStore, nullptr,
     LocalQLPolicyInfo::kPemFileCertStoreMask},
    {"ExcludeFirefoxNSSCertStore", ElementKind::kCertStore, nullptr,
     LocalQLPolicyInfo::kFirefoxNSSCertStoreMask},
    {"RestrictPreferenceCaching", ElementKind::kPreferenceCaching, nullptr, 0},
    {"RestrictTunnelProtocols", ElementKind::kTunnelProtocols, nullptr, 0},
    {kServerName, ElementKind::kServerName, nullptr, 0},
    {kAuthorizedServerList, ElementKind::kServerList, nullptr, 0},
    {kUpdatePolicy, ElementKind::kUpdatePolicy, nullptr, 0},
};

// The rule for an element name (exact, case-sensitive), or null.
const ElementRule* findElementRule(const std::string& name) {
  // The rules by the length of their names, modulo the number of buckets: a
  // lookup compares the name with the one or few rules of its bucket, never
  // with the whole table.
  constexpr size_t kBuckets = 32;
  struct Index {
    std::vector<const ElementRule*> buckets[kBuckets];
    Index() {
      for (const ElementRule& rule : kElementRules)
        buckets[rule.name.size() % kBuckets].push_back(&rule);
    }
  };
  static const Index index;
  const std::string_view wanted(name);
  for (const ElementRule* rule : index.buckets[wanted.size() % kBuckets]) {
    if (rule->name == wanted) return rule;
  }
  return nullptr;
}

}  // namespace

bool PolicyDefinition::isAllowedValue(std::string& value) const {
  if (allowedValues.empty()) return isStorableText(value);
  for (const std::string& allowed : allowedValues) {
    if (strcasecmp(value.c_str(), allowed.c_str()) == 0) {
      value = allowed;
      return true;
    }
  }
  return false;
}

XmlLocalQLPolMgr::XmlLocalQLPolMgr() : m_bInServerList(false), m_bInUpdatePolicy(false) {
  // Plain text constants: the table costs nothing until the catalogue is built
  // from it, with each string made once.
  struct Entry {
    const char* abbreviation;
    const char* elementName;
    bool inUpdatePolicy;
    const char* allowedValues[6];  // Ended by the first null.
  };
  static const Entry kEntries[] = {
      {"fm", "FipsMode", false, {"false", "true"}},
      {"bd", "BypassDownloader", false, {"false", "true"}},
      {"rwl", "RestrictWebLaunch", false, {"false", "true"}},
      {"sct", "StrictCertificateTrust", false, {"false", "true"}},
      {"ecc", "EnableCRLCheck", false, {"true", "false"}},
      {"rpc",
       "RestrictPreferenceCaching",
       false,
       {"false", "Credentials", "Thumbprints", "CredentialsAndThumbprints", "All"}},
      {"rtp", "RestrictTunnelProtocols", false, {"false", "TLS", "IPSec"}},
      {"efn", "ExcludeFirefoxNSSCertStore", false, {"false", "true"}},
      {"epf", "ExcludePemFileCertStore", false, {"false", "true"}},
      {"emn", "ExcludeMacNativeCertStore", false, {"false", "true"}},
      {"ewn", "ExcludeWinNativeCertStore", false, {"false", "true"}},
      {"upsu", "AllowSoftwareUpdatesFromAnyServer", true, {"true", "false"}},
      {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true, {"true", "false"}},
      {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true, {"true", "false"}},
      {"upip", "AllowNQXProfileUpdatesFromAnyServer", true, {"true", "false"}},
      {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true, {"true", "false"}},
      {"upal", kAuthorizedServerList, true, {}},
  };
  m_policyOrder.reserve(sizeof kEntries / sizeof kEntries[0]);
  for (const Entry& entry : kEntries) {
    PolicyDefinition& definition = m_policyCatalogue[entry.abbreviation];
    definition.elementName = entry.elementName;
    definition.inUpdatePolicy = entry.inUpdatePolicy;
    const char* const* end = entry.allowedValues;
    while (*end != nullptr) ++end;
    definition.allowedValues.assign(entry.allowedValues, end);
    m_policyOrder.push_back(entry.abbreviation);
  }
}

XmlLocalQLPolMgr::~XmlLocalQLPolMgr() = default;

const PolicyDefinition* XmlLocalQLPolMgr::findPolicy(const std::string& abbreviation) const {
  auto found = m_policyCatalogue.find(abbreviation);
  return found == m_policyCatalogue.end() ? nullptr : &found->second;
}

LocalQLPolicyInfo XmlLocalQLPolMgr::getLocalPolicyInfo() const { return m_localPolicyInfo; }

bool XmlLocalQLPolMgr::getPolicyValue(const LocalQLPolicyInfo& info,
                                      const std::string& abbreviation, std::string& value) const {
  using Flag = bool (LocalQLPolicyInfo::*)() const;
  static const std::map<std::string, Flag> kFlags = {
      {"FipsMode", &LocalQLPolicyInfo::getFipsMode},
      {"BypassDownloader", &LocalQLPolicyInfo::getBypassDownloader},
      {"RestrictWebLaunch", &LocalQLPolicyInfo::getRestrictWebLaunch},
      {"StrictCertificateTrust", &LocalQLPolicyInfo::getStrictCertificateTrust},
      {"EnableCRLCheck", &LocalQLPolicyInfo::getEnableCRLCheck},
      {"ExcludeFirefoxNSSCertStore", &LocalQLPolicyInfo::isFirefoxNSSCertStoreExcluded},
      {"ExcludePemFileCertStore", &LocalQLPolicyInfo::isPemFileCertStoreExcluded},
      {"ExcludeMacNativeCertStore", &LocalQLPolicyInfo::isMacNativeCertStoreExcluded},
      {"ExcludeWinNativeCertStore", &LocalQLPolicyInfo::isWinNativeCertStoreExcluded},
      {"AllowSoftwareUpdatesFromAnyServer",
       &LocalQLPolicyInfo::getAllowSoftwareUpdatesFromAnyServer},
      {"AllowComplianceModuleUpdatesFromAnyServer",
       &LocalQLPolicyInfo::getAllowComplianceModuleUpdatesFromAnyServer},
      {"AllowVPNProfileUpdatesFromAnyServer",
       &LocalQLPolicyInfo::getAllowVPNProfileUpdatesFromAnyServer},
      {"AllowNQXProfileUpdatesFromAnyServer",
       &LocalQLPolicyInfo::getAllowNQXProfileUpdatesFromAnyServer},
      {"AllowServiceProfileUpdatesFromAnyServer",
       &LocalQLPolicyInfo::getAllowServiceProfileUpdatesFromAnyServer},
  };
  const PolicyDefinition* definition = findPolicy(abbreviation);
  if (definition == nullptr || !info.isPolicySet(definition->elementName)) return false;
  const std::string& element = definition->elementName;

  const auto flag = kFlags.find(element);
  if (flag != kFlags.end()) {
    value = (info.*flag->second)() ? "true" : "false";
    return true;
  }
  if (element == kAuthorizedServerList) {
    std::string servers;
    for (const std::string& server : info.getAuthorizedServerList())
      servers += (servers.empty() ? "" : ",") + server;
    value = servers;
    return true;
  }
  // The record numbers the caching levels and the tunnel protocols in the
  // order of their catalogue values ("false" first).
  int32_t level = -1;
  if (element == "RestrictPreferenceCaching") level = info.getRestrictPreferenceCaching();
  if (element == "RestrictTunnelProtocols") level = info.getRestrictTunnelProtocols();
  if (level < 0 || static_cast<size_t>(level) >= definition->allowedValues.size()) return false;
  value = definition->allowedValues[static_cast<size_t>(level)];
  return true;
}

// Generation's reports name GenerateLocalPolicy whichever call runs its
// checks, so that a run's records do not depend on how the tool calls them.
#define GENERATION_PLACE "GenerateLocalPolicy", VPN_MODULE, __LINE__

bool XmlLocalQLPolMgr::GenerateLocalPolicy(const char* const* args, int32_t count, bool overwrite) {
  if (args == nullptr || count < 0) {
    CAppLog::LogDebugMessage(GENERATION_PLACE, 'E', "Invalid Arguments");
    return false;
  }
  if (!overwrite && localPolicyExists()) {
    CAppLog::LogDebugMessage(
        GENERATION_PLACE, 'W',
        "Local Security Policy file already exists and therefore will not be generated");
    return true;
  }
  PolicyArguments result;
  collectPolicies(args, count, count, result);
  return writeLocalPolicy(result.policies, result.updatePolicies);
}

bool XmlLocalQLPolMgr::collectPolicies(const char* const* args, int32_t count, int32_t ownFrom,
                                       PolicyArguments& result) {
  result = PolicyArguments();
  if (args == nullptr || count < 0) {
    CAppLog::LogDebugMessage(GENERATION_PLACE, 'E', "Invalid Arguments");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (args[i] == nullptr) continue;
    // A warning about the caller's own addition is its doing, not the user's.
    std::optional<CSystemLogOnly> logOnly;
    if (i >= ownFrom) logOnly.emplace();
    const std::string text = args[i];
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      CAppLog::LogDebugMessage(
          GENERATION_PLACE, 'W',
          "ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
          text.c_str());
      result.skipped.push_back(i);
      continue;
    }
    const std::string abbreviation = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    if (value.empty()) continue;

    const PolicyDefinition* definition = findPolicy(abbreviation);
    if (definition == nullptr) {
      CAppLog::LogDebugMessage(GENERATION_PLACE, 'W', "ignoring undefined abbreviation %s",
                               abbreviation.c_str());
      result.skipped.push_back(i);
      continue;
    }
    if (!definition->isAllowedValue(value)) {
      CAppLog::LogDebugMessage(GENERATION_PLACE, 'W', "%s is not an allowed value for policy %s",
                               value.c_str(), definition->elementName.c_str());
      result.skipped.push_back(i);
      continue;
    }
    std::map<std::string, std::string>& group =
        definition->inUpdatePolicy ? result.updatePolicies : result.policies;
    if (!group.emplace(definition->elementName, value).second) {
      CAppLog::LogDebugMessage(GENERATION_PLACE, 'W',
                               "ignoring duplicate policy arg %s. The first value will be used",
                               definition->elementName.c_str());
      result.skipped.push_back(i);
    }
  }
  return true;
}

bool XmlLocalQLPolMgr::localPolicyExists() {
  const std::string path = localPolicyPath();
  return !path.empty() && fileExists(path);
}

std::string XmlLocalQLPolMgr::localPolicyPath() {
  // Without a directory the bare file name would be looked up relative to
  // the current directory.
  const std::string directory = getLocalSecurityPolicyDir();
  return directory.empty() ? std::string() : directory + kPolicyFileName;
}

std::string XmlLocalQLPolMgr::getLocalSecurityPolicyDir() {
  if (!m_policyDir.empty()) return m_policyDir;
  CInstanceSmartPtr<CStoragePath> storagePath;
  if (!storagePath) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "CInstanceSmartPtr<StoragePath>",
                           CSTORAGEPATH_ERROR_NO_INSTANCE, nullptr, nullptr);
    return std::string();
  }
  return storagePath->GetInstallPath();
}

std::string XmlLocalQLPolMgr::renderLocalPolicy(
    const std::map<std::string, std::string>& policies,
    const std::map<std::string, std::string>& updatePolicies) {
  ZRTSaxWriter writer(std::string(), kPolicyFileName, kRootElementName);
  writePolicyDocument(writer, policies, updatePolicies);
  return writer.getDocument();
}

bool XmlLocalQLPolMgr::writeLocalPolicy(const std::map<std::string, std::string>& policies,
                                        const std::map<std::string, std::string>& updatePolicies) {
  ZRTSaxWriter writer(getLocalSecurityPolicyDir(), kPolicyFileName, kRootElementName);
  writePolicyDocument(writer, policies, updatePolicies);

  const uint32_t result = writer.writeDocument();
  if (result != 0) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "ZRTSaxWriter::writeDocument", result, nullptr, nullptr);
    return false;
  }
  return true;
}

uint32_t XmlLocalQLPolMgr::loadLocalPolicy() {
  m_localPolicyInfo.reset();
  // A parse that broke off may have left the element state of its document
  // behind; each load starts outside every element.
  m_currentElement.clear();
  m_elementText.clear();
  m_bInUpdatePolicy = false;
  m_bInServerList = false;

  const std::string path = localPolicyPath();
  if (path.empty()) return GLOBAL_ERROR_UNEXPECTED;
  if (!fileExists(path)) {
    // Something that is not a regular file at the path is not "no policy":
    // answering with the defaults would hide it.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return 0;
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "%s is not a regular file", path.c_str());
    return GLOBAL_ERROR_UNEXPECTED;
  }
  XmlParser parser(this);
  return parser.parseFile(path);
}

void XmlLocalQLPolMgr::startElement(const std::string& name) {
  applyGatheredText();
  m_currentElement.clear();
  const ElementRule* rule = findElementRule(name);
  const ElementKind kind = rule == nullptr ? ElementKind::kOther : rule->kind;
  if (kind == ElementKind::kUpdatePolicy) m_bInUpdatePolicy = true;
  if (kind == ElementKind::kServerList) {
    if (m_bInUpdatePolicy) m_bInServerList = true;
    return;
  }
  if (kind == ElementKind::kServerName && !m_bInServerList) return;
  m_currentElement.append(name);  // Empty here: this keeps its storage.
}

void XmlLocalQLPolMgr::endElement(const std::string& name) {
  applyGatheredText();
  m_currentElement.clear();
  // Compared as views: a name of another length is told apart at once.
  const std::string_view ended(name);
  if (ended == std::string_view(kAuthorizedServerList))
    m_bInServerList = false;
  else if (ended == std::string_view(kUpdatePolicy))
    m_bInUpdatePolicy = false;
}

void XmlLocalQLPolMgr::setElementValue(const std::string& text) {
  // The parser delivers an element's text in pieces (at references, CDATA
  // boundaries and its own buffer ends); they are applied once joined.
  if (!m_currentElement.empty()) m_elementText += text;
}

void XmlLocalQLPolMgr::applyGatheredText() {
  if (m_elementText.empty()) return;
  setElementValue(m_currentElement, m_elementText);
  m_elementText.clear();  // Keeps its storage for the next element's text.
}

void XmlLocalQLPolMgr::setElementValue(const std::string& element, const std::string& text) {
  // Enumeration texts by value. The tunnel protocols are recognised both in
  // the form the writer stores ("TLS", "IPSec") and in lower case.
  static const char* const kCachingLevels[] = {"false", "Credentials", "Thumbprints",
                                               "CredentialsAndThumbprints", "All"};
  struct EnumText {
    const char* text;
    int32_t value;
  };
  static const EnumText kTunnelProtocols[] = {
      {"false", 0}, {"tls", 1}, {"TLS", 1}, {"ipsec", 2}, {"IPSec", 2}};

  const ElementRule* rule = findElementRule(element);
  if (rule == nullptr) return;
  switch (rule->kind) {
    case ElementKind::kRootFlag:
      (m_localPolicyInfo.*rule->setFlag)(text == "true");
      m_localPolicyInfo.markPolicySet(element);
      break;
    case ElementKind::kUpdateFlag:
      if (m_bInUpdatePolicy) {
        (m_localPolicyInfo.*rule->setFlag)(text == "true");
        m_localPolicyInfo.markPolicySet(element);
      } else {
        CAppLog::LogDebugMessage(LOG_PLACE, 'W', "Local Policy XML structure is incorrect.");
      }
      break;
    case ElementKind::kCertStore:
      if (text == "true") m_localPolicyInfo.addExcludedCertStores(rule->storeMask);
      m_localPolicyInfo.markPolicySet(element);
      break;
    case ElementKind::kPreferenceCaching:
      m_localPolicyInfo.markPolicySet(element);
      for (int32_t level = 0; level < 5; ++level) {
        if (text == kCachingLevels[level]) m_localPolicyInfo.setRestrictPreferenceCaching(level);
      }
      break;
    case ElementKind::kTunnelProtocols:
      m_localPolicyInfo.markPolicySet(element);
      for (const EnumText& protocol : kTunnelProtocols) {
        if (text == protocol.text) m_localPolicyInfo.setRestrictTunnelProtocols(protocol.value);
      }
      break;
    case ElementKind::kServerName:
      m_localPolicyInfo.addAuthorizedServer(text);
      // Loading starts from an empty list: mark it at its first server only.
      if (m_localPolicyInfo.getAuthorizedServerList().size() == 1)
        m_localPolicyInfo.markPolicySet(kAuthorizedServerList);
      break;
    default:  // Grouping elements and the root: their own text is ignored.
      break;
  }
}

void XmlLocalQLPolMgr::addAttribute(const std::string& name, const std::string& value) {
  if (m_currentElement != kRootElementName || name != "qlversion") return;
  m_localPolicyInfo.setVersion(value);
  const CVersion fileVersion(value, kVersionDelimiters);
  const CVersion clientVersion(kClientVersion, kVersionDelimiters);
  if (fileVersion.Compare(clientVersion) > 0) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                             "The parsed Local Security Policy File version is newer than the "
                             "current Quorvalink Client. Unexpected behaviors can result.");
  }
}

uint32_t XmlLocalQLPolMgr::CreateSingletonInstance(XmlLocalQLPolMgr*& instance) {
  instance = nullptr;
  CManualLockGuard guard(sm_instanceLock);
  if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0)
    return XMLLOCALQLPOLMGR_ERROR_ALREADY_INITIALIZED;
  instance = new XmlLocalQLPolMgr();
  sm_pInstance = instance;
  sm_uiAcquisitionCount = 1;
  return 0;
}

XmlLocalQLPolMgr* XmlLocalQLPolMgr::AcquireInstance() {
  return AcquireCountedInstance(sm_pInstance, sm_uiAcquisitionCount, sm_instanceLock);
}

void XmlLocalQLPolMgr::ReleaseInstance(XmlLocalQLPolMgr* instance) {
  ReleaseCountedInstance(instance, sm_pInstance, sm_uiAcquisitionCount, sm_instanceLock);
}

uint32_t XmlLocalQLPolMgr::GetAcquisitionCount() {
  return CountedInstanceAcquisitions(sm_uiAcquisitionCount, sm_instanceLock);
}
