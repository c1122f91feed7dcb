#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "vpn/Common/Log/CAppLog.h"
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

}  // namespace

XmlLocalQLPolMgr::XmlLocalQLPolMgr() : m_bInServerList(false), m_bInUpdatePolicy(false) {}

XmlLocalQLPolMgr::~XmlLocalQLPolMgr() = default;

LocalQLPolicyInfo XmlLocalQLPolMgr::getLocalPolicyInfo() const { return m_localPolicyInfo; }

bool XmlLocalQLPolMgr::getPolicyValue(const LocalQLPolicyInfo& info,
                                      const std::string& abbreviation, std::string& value) const {
  const PolicyDefinition* policy = PolicyCatalogue::Find(abbreviation);
  if (policy == nullptr || !info.isPolicySet(policy->elementName)) return false;
  return policy->read(info, value);
}

bool XmlLocalQLPolMgr::GenerateLocalPolicy(const char* const* args, int32_t count, bool overwrite) {
  if (args == nullptr || count < 0) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Invalid Arguments");
    return false;
  }
  if (!overwrite && localPolicyExists()) {
    CAppLog::LogDebugMessage(
        LOG_PLACE, 'W',
        "Local Security Policy file already exists and therefore will not be generated");
    return true;
  }
  PolicyArguments result;
  GenerateLocalPolicy(args, count, result);
  return writeLocalPolicy(result.policies, result.updatePolicies);
}

bool XmlLocalQLPolMgr::GenerateLocalPolicy(const char* const* args, int32_t count,
                                           PolicyArguments& result) {
  if (args == nullptr || count < 0) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Invalid Arguments");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (args[i] == nullptr) continue;
    const std::string text = args[i];
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      CAppLog::LogDebugMessage(
          LOG_PLACE, 'W',
          "ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
          text.c_str());
      result.skipped.push_back(i);
      continue;
    }
    const std::string abbreviation = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    if (value.empty()) continue;

    const PolicyDefinition* definition = PolicyCatalogue::Find(abbreviation);
    if (definition == nullptr) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "ignoring undefined abbreviation %s",
                               abbreviation.c_str());
      result.skipped.push_back(i);
      continue;
    }
    if (!definition->isAllowedValue(value)) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s is not an allowed value for policy %s",
                               value.c_str(), definition->elementName.c_str());
      result.skipped.push_back(i);
      continue;
    }
    std::map<std::string, std::string>& group =
        definition->inUpdatePolicy ? result.updatePolicies : result.policies;
    if (!group.emplace(definition->elementName, value).second) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W',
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
  writer.setCopyDirectory(m_copyDir);
  writePolicyDocument(writer, policies, updatePolicies);

  const uint32_t result = writer.writeDocument();
  if (result != 0) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "ZRTSaxWriter::writeDocument", result, nullptr, nullptr);
    return false;
  }
  return true;
}

void XmlLocalQLPolMgr::resetRecord() {
  m_localPolicyInfo.reset();
  // A parse that broke off may have left the element state of its document
  // behind; each load starts outside every element.
  m_currentElement.clear();
  m_elementText.clear();
  m_bInUpdatePolicy = false;
  m_bInServerList = false;
}

uint32_t XmlLocalQLPolMgr::loadLocalPolicy(const std::string& document, bool regularFile) {
  resetRecord();
  if (!regularFile) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "%s is not a regular file", localPolicyPath().c_str());
    return GLOBAL_ERROR_UNEXPECTED;
  }
  XmlParser parser(this);
  return parser.parseFileBytes(document);
}

uint32_t XmlLocalQLPolMgr::loadLocalPolicy() {
  resetRecord();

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
  // Compared as views: a name of another length is told apart at once.
  const std::string_view started(name);
  if (started == std::string_view(kUpdatePolicy)) m_bInUpdatePolicy = true;
  if (started == std::string_view(kAuthorizedServerList)) {
    if (m_bInUpdatePolicy) m_bInServerList = true;
    return;
  }
  if (started == std::string_view(kServerName) && !m_bInServerList) return;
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
  // A ServerName here is one inside the server list (see startElement); a
  // file may hold a great many, so the list's policy is looked up once.
  static const PolicyDefinition* const kServerList =
      PolicyCatalogue::FindElement(kAuthorizedServerList);
  const bool server = std::string_view(element) == std::string_view(kServerName);
  const PolicyDefinition* policy = server ? kServerList : PolicyCatalogue::FindElement(element);
  if (policy == nullptr) return;  // A grouping element, the root or an unknown one.
  if (policy->inUpdatePolicy && !m_bInUpdatePolicy) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "Local Policy XML structure is incorrect.");
    return;
  }
  policy->apply(m_localPolicyInfo, text);
  // Loading starts from an empty list: mark it at its first server only.
  if (!server || m_localPolicyInfo.getAuthorizedServerList().size() == 1)
    m_localPolicyInfo.markPolicySet(policy->elementName);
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
