// The JSON status: arbitrary bytes loaded as a policy file, as --status
// does, and the report on what was loaded (or on the failure) printed as
// JSON. The text is one line of printable ASCII; it parses, and it holds
// exactly the documented keys in their order with the record's values: the
// path, the FIPS mode, each policy the record sets as the catalogue reads it,
// the servers in the record's order and the error.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/LogCapture.h"
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/tools/EnableFIPS/StatusReport.h"

namespace {

using fuzzsupport::Printable;
using Json = nlohmann::ordered_json;

const char kError[] = "the file cannot be read or parsed";

// The value of a string or null, or a mark that it was neither.
std::string Text(const Json& value) {
  if (value.is_null()) return "(null)";
  return value.is_string() ? value.get<std::string>() : "(not a string: " + value.dump() + ")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::LogCapture log;  // Keeps the reports off the system log.
  static const std::string path =
      std::string("/opt/qelvo/quorvalink/") + XmlLocalQLPolMgr::kPolicyFileName;
  const std::string document(reinterpret_cast<const char*>(data), size);

  XmlLocalQLPolMgr manager;
  XmlParser parser(&manager);
  const bool loaded = parser.parseBuffer(document) == 0;
  const LocalQLPolicyInfo info = manager.getLocalPolicyInfo();
  const StatusReport report = loaded ? StatusOfFile(path, true, info) : StatusOfError(path, kError);

  std::string text;
  FUZZ_CHECK(StatusJson(report, text), "document " + Printable(document));
  const std::string detail = "\ndocument " + Printable(document) + "\njson " + Printable(text);
  FUZZ_CHECK(!text.empty() && text.find('\n') == text.size() - 1, detail);
  for (const char ch : text.substr(0, text.size() - 1)) FUZZ_CHECK(ch >= 0x20 && ch < 0x7F, detail);

  const Json json = Json::parse(text, nullptr, false);
  const char* const keys[] = {"schema_version", "path",          "fips_mode",    "policies",
                              "servers",        "error",         "sha256",       "origin",
                              "record",         "previous_kept", "restart_owed", "state_directory"};
  FUZZ_CHECK(json.is_object() && json.size() == sizeof keys / sizeof keys[0], detail);
  size_t k = 0;
  for (auto item = json.begin(); item != json.end(); ++item, ++k)
    FUZZ_CHECK(item.key() == keys[k], "key " + item.key() + detail);

  FUZZ_CHECK(json["schema_version"] == 1, detail);
  FUZZ_CHECK(json["previous_kept"] == false && json["restart_owed"] == false, detail);
  FUZZ_CHECK(Text(json["path"]) == path, detail);
  FUZZ_CHECK(Text(json["error"]) == (loaded ? "(null)" : kError), detail);
  FUZZ_CHECK(Text(json["fips_mode"]) == (!loaded              ? "(null)"
                                         : info.getFipsMode() ? "enabled"
                                                              : "disabled"),
             detail);

  const Json& policies = json["policies"];
  FUZZ_CHECK(policies.is_array(), detail);
  size_t p = 0;
  if (loaded) {
    for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
      std::string value;
      if (!info.isPolicySet(policy.elementName) || !policy.read(info, value)) continue;
      FUZZ_CHECK(p < policies.size(), "no " + policy.abbreviation + detail);
      const Json& entry = policies[p++];
      FUZZ_CHECK(entry.is_object() && entry.size() == 3, detail);
      FUZZ_CHECK(Text(entry.value("abbreviation", Json())) == policy.abbreviation, detail);
      FUZZ_CHECK(Text(entry.value("element", Json())) == policy.elementName, detail);
      FUZZ_CHECK(Text(entry.value("value", Json())) == value,
                 policy.abbreviation + " " + Printable(value) + detail);
    }
  }
  FUZZ_CHECK(p == policies.size(), "policies the record does not set" + detail);

  const Json& servers = json["servers"];
  const std::list<std::string> none;
  const std::list<std::string>& expected = loaded ? info.getAuthorizedServerList() : none;
  FUZZ_CHECK(servers.is_array() && servers.size() == expected.size(), detail);
  size_t s = 0;
  for (const std::string& server : expected)
    FUZZ_CHECK(Text(servers[s++]) == server, "server " + Printable(server) + detail);
  log.clear();
  return 0;
}
