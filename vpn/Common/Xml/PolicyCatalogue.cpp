#include "vpn/Common/Xml/PolicyCatalogue.h"

#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdint>

#include "vpn/Common/i18n/Utf8.h"

namespace {

using Info = LocalQLPolicyInfo;

const bool kRoot = false;
const bool kUpdatePolicy = true;

// True when text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) of characters that a document gives back unchanged
// and that end no line: no control character (C0 with tab and line feed, DEL,
// C1; a parser would turn a carriage return into a line feed), no U+2028 or
// U+2029 (line and paragraph separators), no U+FFFE or U+FFFF. A server name
// is printed one to a line (--status) and read back by other programs, where
// a line break would make it read as another setting.
bool isStorableText(const std::string& text) {
  uint32_t codePoint = 0;
  for (size_t i = 0, length; i < text.size(); i += length) {
    if ((length = DecodeUtf8(text, i, codePoint)) == 0) return false;
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) return false;
    if (codePoint == 0x2028 || codePoint == 0x2029) return false;
    if (codePoint == 0xFFFE || codePoint == 0xFFFF) return false;
  }
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A flag: the loader sets it when the text is "true" and clears it for any
// other text; it reads back as "true" or "false".
PolicyDefinition Flag(const char* abbreviation, const char* element, bool group,
                      std::vector<std::string> values, bool (Info::*get)() const,
                      void (Info::*set)(bool)) {
  PolicyDefinition policy{abbreviation, element, group, std::move(values), nullptr, nullptr};
  policy.apply = [set](Info& record, const std::string& text) { (record.*set)(text == "true"); };
  policy.read = [get](const Info& record, std::string& value) {
    value = (record.*get)() ? "true" : "false";
    return true;
  };
  return policy;
}

// An excluded certificate store: "true" adds the store's mask to the record's
// exclusion mask, any other text leaves it; it reads back as "true" when any
// bit of the mask is set.
PolicyDefinition Store(const char* abbreviation, const char* element, uint32_t mask) {
  PolicyDefinition policy{abbreviation, element, kRoot, {"false", "true"}, nullptr, nullptr};
  policy.apply = [mask](Info& record, const std::string& text) {
    if (text == "true") record.addExcludedCertStores(mask);
  };
  policy.read = [mask](const Info& record, std::string& value) {
    value = (record.getExcludedCertStores() & mask) != 0 ? "true" : "false";
    return true;
  };
  return policy;
}

// A choice that the record keeps as the number of its value in the list
// ("false" first). The loader recognises the listed forms, and with
// alsoLowerCase their lower-case forms too; other texts leave the number.
PolicyDefinition Levels(const char* abbreviation, const char* element,
                        std::vector<std::string> values, bool alsoLowerCase,
                        int32_t (Info::*get)() const, void (Info::*set)(int32_t)) {
  PolicyDefinition policy{abbreviation, element, kRoot, values, nullptr, nullptr};
  std::vector<std::string> loaded = values;
  if (alsoLowerCase)
    for (const std::string& value : values) loaded.push_back(LowerCase(value));
  const size_t count = values.size();
  policy.apply = [loaded, count, set](Info& record, const std::string& text) {
    for (size_t k = 0; k < loaded.size(); ++k)
      if (text == loaded[k]) (record.*set)(static_cast<int32_t>(k % count));
  };
  policy.read = [values, get](const Info& record, std::string& value) {
    const int32_t level = (record.*get)();
    if (level < 0 || static_cast<size_t>(level) >= values.size()) return false;
    value = values[static_cast<size_t>(level)];
    return true;
  };
  return policy;
}

// The server list: free text that the writer cuts into one ServerName per
// name; each ServerName is appended to the record's list, which reads back as
// the names joined with ",".
PolicyDefinition Servers(const char* abbreviation, const char* element) {
  PolicyDefinition policy{abbreviation, element, kUpdatePolicy, {}, nullptr, nullptr};
  policy.apply = [](Info& record, const std::string& text) { record.addAuthorizedServer(text); };
  policy.read = [](const Info& record, std::string& value) {
    std::string servers;
    for (const std::string& server : record.getAuthorizedServerList())
      servers += (servers.empty() ? "" : ",") + server;
    value = servers;
    return true;
  };
  return policy;
}

std::vector<PolicyDefinition> BuildCatalogue() {
  const std::vector<std::string> falseTrue = {"false", "true"};
  const std::vector<std::string> trueFalse = {"true", "false"};
  return {
      Flag("fm", "FipsMode", kRoot, falseTrue, &Info::getFipsMode, &Info::setFipsMode),
      Flag("bd", "BypassDownloader", kRoot, falseTrue, &Info::getBypassDownloader,
           &Info::setBypassDownloader),
      Flag("rwl", "RestrictWebLaunch", kRoot, falseTrue, &Info::getRestrictWebLaunch,
           &Info::setRestrictWebLaunch),
      Flag("sct", "StrictCertificateTrust", kRoot, falseTrue, &Info::getStrictCertificateTrust,
           &Info::setStrictCertificateTrust),
      Flag("ecc", "EnableCRLCheck", kRoot, trueFalse, &Info::getEnableCRLCheck,
           &Info::setEnableCRLCheck),
      Levels("rpc", "RestrictPreferenceCaching",
             {"false", "Credentials", "Thumbprints", "CredentialsAndThumbprints", "All"}, false,
             &Info::getRestrictPreferenceCaching, &Info::setRestrictPreferenceCaching),
      Levels("rtp", "RestrictTunnelProtocols", {"false", "TLS", "IPSec"}, true,
             &Info::getRestrictTunnelProtocols, &Info::setRestrictTunnelProtocols),
      Store("efn", "ExcludeFirefoxNSSCertStore", Info::kFirefoxNSSCertStoreMask),
      Store("epf", "ExcludePemFileCertStore", Info::kPemFileCertStoreMask),
      Store("emn", "ExcludeMacNativeCertStore", Info::kMacNativeCertStoreMask),
      Store("ewn", "ExcludeWinNativeCertStore", Info::kWinNativeCertStoreMask),
      Flag("upsu", "AllowSoftwareUpdatesFromAnyServer", kUpdatePolicy, trueFalse,
           &Info::getAllowSoftwareUpdatesFromAnyServer,
           &Info::setAllowSoftwareUpdatesFromAnyServer),
      Flag("upcu", "AllowComplianceModuleUpdatesFromAnyServer", kUpdatePolicy, trueFalse,
           &Info::getAllowComplianceModuleUpdatesFromAnyServer,
           &Info::setAllowComplianceModuleUpdatesFromAnyServer),
      Flag("upvp", "AllowVPNProfileUpdatesFromAnyServer", kUpdatePolicy, trueFalse,
           &Info::getAllowVPNProfileUpdatesFromAnyServer,
           &Info::setAllowVPNProfileUpdatesFromAnyServer),
      Flag("upip", "AllowNQXProfileUpdatesFromAnyServer", kUpdatePolicy, trueFalse,
           &Info::getAllowNQXProfileUpdatesFromAnyServer,
           &Info::setAllowNQXProfileUpdatesFromAnyServer),
      Flag("upsp", "AllowServiceProfileUpdatesFromAnyServer", kUpdatePolicy, trueFalse,
           &Info::getAllowServiceProfileUpdatesFromAnyServer,
           &Info::setAllowServiceProfileUpdatesFromAnyServer),
      Servers("upal", "AuthorizedServerList"),
  };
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

const std::vector<PolicyDefinition>& PolicyCatalogue::Policies() {
  static const std::vector<PolicyDefinition> catalogue = BuildCatalogue();
  return catalogue;
}

const std::vector<std::string>& PolicyCatalogue::Abbreviations() {
  static const std::vector<std::string> abbreviations = [] {
    std::vector<std::string> list;
    for (const PolicyDefinition& policy : Policies()) list.push_back(policy.abbreviation);
    return list;
  }();
  return abbreviations;
}

const PolicyDefinition* PolicyCatalogue::Find(std::string_view abbreviation) {
  for (const PolicyDefinition& policy : Policies())
    if (policy.abbreviation == abbreviation) return &policy;
  return nullptr;
}

const PolicyDefinition* PolicyCatalogue::FindElement(std::string_view elementName) {
  for (const PolicyDefinition& policy : Policies())
    if (policy.elementName == elementName) return &policy;
  return nullptr;
}
