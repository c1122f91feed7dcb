/*
 * ModelCatalogue pairs each policy's abbreviation and element with its accepted spellings and a
 * setter that writes a stored value into a LocalQLPolicyInfo. ModelGeneration checks an argument
 * list against that catalogue, gathers warnings in order and applies each accepted value to the
 * record it returns. Describe flattens a record to one line, so that two records compare as
 * strings.
 */
#include "tests/support/PolicyModel.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>

namespace testsupport {
namespace {

// Lengths are compared first, then each byte after tolower. The unsigned char cast keeps bytes
// above 0x7F out of the negative range that tolower does not accept.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (tolower(static_cast<unsigned char>(a[k])) != tolower(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

}  // namespace

std::vector<ModelPolicy> ModelCatalogue() {
  using Info = LocalQLPolicyInfo;
  const std::vector<std::string> flag = {"false", "true"};
  // Compares with an exact "true". By the time apply runs, ModelGeneration has replaced the value
  // with the catalogue's spelling, so "TRUE" arrives here as "true".
  auto root = [](void (Info::*set)(bool)) {
    return [set](Info& i, const std::string& value) { (i.*set)(value == "true"); };
  };
  // Only "true" adds the mask, and "false" leaves the excluded stores as they are. Masks from
  // several store policies therefore add up in one record.
  auto store = [](uint32_t mask) {
    return [mask](Info& i, const std::string& value) {
      if (value == "true") i.addExcludedCertStores(mask);
    };
  };
  // Passes the value's position in texts to the setter: with the tunnel list, "IPSec" gives 2 and
  // "false" gives 0. A value that is not in texts leaves the field untouched.
  auto index = [](std::vector<std::string> texts, void (Info::*set)(int32_t)) {
    return [texts, set](Info& i, const std::string& value) {
      for (size_t k = 0; k < texts.size(); ++k)
        if (texts[k] == value) (i.*set)(static_cast<int32_t>(k));
    };
  };
  const std::vector<std::string> caching = {"false", "Credentials", "Thumbprints",
                                            "CredentialsAndThumbprints", "All"};
  const std::vector<std::string> tunnel = {"false", "TLS", "IPSec"};
  return {
      {"fm", "FipsMode", flag, root(&Info::setFipsMode)},
      {"bd", "BypassDownloader", flag, root(&Info::setBypassDownloader)},
      {"rwl", "RestrictWebLaunch", flag, root(&Info::setRestrictWebLaunch)},
      {"sct", "StrictCertificateTrust", flag, root(&Info::setStrictCertificateTrust)},
      {"ecc", "EnableCRLCheck", flag, root(&Info::setEnableCRLCheck)},
      {"rpc", "RestrictPreferenceCaching", caching,
       index(caching, &Info::setRestrictPreferenceCaching)},
      {"rtp", "RestrictTunnelProtocols", tunnel, index(tunnel, &Info::setRestrictTunnelProtocols)},
      {"efn", "ExcludeFirefoxNSSCertStore", flag, store(0x8)},
      {"epf", "ExcludePemFileCertStore", flag, store(0xC00)},
      {"emn", "ExcludeMacNativeCertStore", flag, store(0x2104)},
      {"ewn", "ExcludeWinNativeCertStore", flag, store(0xC3)},
      {"upsu", "AllowSoftwareUpdatesFromAnyServer", flag,
       root(&Info::setAllowSoftwareUpdatesFromAnyServer)},
      {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", flag,
       root(&Info::setAllowComplianceModuleUpdatesFromAnyServer)},
      {"upvp", "AllowVPNProfileUpdatesFromAnyServer", flag,
       root(&Info::setAllowVPNProfileUpdatesFromAnyServer)},
      {"upip", "AllowNQXProfileUpdatesFromAnyServer", flag,
       root(&Info::setAllowNQXProfileUpdatesFromAnyServer)},
      {"upsp", "AllowServiceProfileUpdatesFromAnyServer", flag,
       root(&Info::setAllowServiceProfileUpdatesFromAnyServer)},
      {"upal",
       "AuthorizedServerList",
       {},
       [](Info& i, const std::string& value) {
         // Splits at ',' or ';' and drops empty pieces. The appended ',' flushes the last piece,
         // so "a;;b" adds "a" and then "b". Spaces are kept inside names.
         std::string item;
         for (char ch : value + ",") {
           if (ch != ',' && ch != ';') {
             item += ch;
           } else if (!item.empty()) {
             i.addAuthorizedServer(item);
             item.clear();
           }
         }
       }},
  };
}

ModelOutcome ModelGeneration(const std::vector<ModelPolicy>& catalogue,
                             const std::vector<ModelArgument>& arguments) {
  ModelOutcome outcome;
  std::map<std::string, std::string> chosen;  // By element.
  outcome.record.setVersion("4.3.00748");
  for (const ModelArgument& argument : arguments) {
    // A null entry is skipped with no warning and no count.
    if (argument.isNull) continue;
    const std::string& text = argument.text;
    // The split is at the first '=', so "upal=a=b" names upal with the value "a=b".
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      outcome.warnings.push_back("ignoring invalid argument " + text +
                                 ". Arguments in the form policy_abbreviation=value expected");
      continue;
    }
    const std::string abbreviation = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    // An empty value such as "fm=" is dropped silently and does not claim its element, so a later
    // "fm=true" is still accepted.
    if (value.empty()) continue;
    const ModelPolicy* policy = nullptr;
    for (const ModelPolicy& p : catalogue)
      if (abbreviation == p.abbreviation) policy = &p;
    if (policy == nullptr) {
      outcome.warnings.push_back("ignoring undefined abbreviation " + abbreviation);
      continue;
    }
    // A policy with no allowed forms takes any value that is not marked unstorable. Any other
    // policy needs a case-insensitive match, and the match replaces the value with the listed
    // spelling, so "fm=TRUE" stores "true".
    bool allowed = policy->allowed.empty() && !argument.unstorable;
    for (const std::string& form : policy->allowed) {
      if (EqualsIgnoringCase(form, value)) {
        value = form;
        allowed = true;
      }
    }
    if (!allowed) {
      outcome.warnings.push_back(value + " is not an allowed value for policy " + policy->element);
      ++outcome.refused;
      continue;
    }
    // The duplicate check comes after validation. "fm=maybe fm=true" therefore refuses the first
    // value and accepts the second, instead of warning about a duplicate.
    if (chosen.count(policy->element) != 0) {
      outcome.warnings.push_back("ignoring duplicate policy arg " + std::string(policy->element) +
                                 ". The first value will be used");
      continue;
    }
    chosen[policy->element] = value;
    policy->apply(outcome.record, value);
    ++outcome.accepted;
  }
  return outcome;
}

// Bools print as 0 or 1 and the store mask prints in hex. Each server is wrapped in braces, so
// empty names or leftover separators stay visible.
std::string Describe(const LocalQLPolicyInfo& r) {
  std::ostringstream out;
  out << "version=" << r.getVersion() << " fm=" << r.getFipsMode()
      << " bd=" << r.getBypassDownloader() << " rwl=" << r.getRestrictWebLaunch()
      << " sct=" << r.getStrictCertificateTrust() << " ecc=" << r.getEnableCRLCheck()
      << " rpc=" << r.getRestrictPreferenceCaching() << " rtp=" << r.getRestrictTunnelProtocols()
      << " stores=0x" << std::hex << r.getExcludedCertStores() << std::dec
      << " upsu=" << r.getAllowSoftwareUpdatesFromAnyServer()
      << " upcu=" << r.getAllowComplianceModuleUpdatesFromAnyServer()
      << " upvp=" << r.getAllowVPNProfileUpdatesFromAnyServer()
      << " upip=" << r.getAllowNQXProfileUpdatesFromAnyServer()
      << " upsp=" << r.getAllowServiceProfileUpdatesFromAnyServer() << " servers=[";
  for (const std::string& server : r.getAuthorizedServerList()) out << "{" << server << "}";
  out << "]";
  return out.str();
}

}  // namespace testsupport
