#include "vpn/tools/EnableFIPS/StatusReport.h"

#include <nlohmann/json.hpp>

#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"

StatusReport StatusOfFile(const std::string& path, bool exists, const LocalQLPolicyInfo& info) {
  StatusReport report;
  report.path = path;
  if (!exists) {
    report.fipsMode = StatusReport::FipsMode::kNotConfigured;
    return report;
  }
  report.fipsMode =
      info.getFipsMode() ? StatusReport::FipsMode::kEnabled : StatusReport::FipsMode::kDisabled;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    std::string value;
    if (info.isPolicySet(policy.elementName) && policy.read(info, value))
      report.policies.push_back({policy.abbreviation, policy.elementName, value});
  }
  const std::list<std::string>& servers = info.getAuthorizedServerList();
  report.servers.assign(servers.begin(), servers.end());
  return report;
}

StatusReport StatusOfError(const std::string& path, const std::string& error) {
  StatusReport report;
  report.path = path;
  report.error = error;
  return report;
}

int StatusExitCode(const StatusReport& report) {
  switch (report.fipsMode) {
    case StatusReport::FipsMode::kEnabled:
      return 0;
    case StatusReport::FipsMode::kDisabled:
    case StatusReport::FipsMode::kNotConfigured:
      return 1;
    default:
      return -1;
  }
}

std::string StatusText(const StatusReport& report) {
  switch (report.fipsMode) {
    case StatusReport::FipsMode::kUnknown:
      return std::string();
    case StatusReport::FipsMode::kNotConfigured:
      return "FIPS mode: not configured (no local policy file)\n";
    default:
      break;
  }
  std::string text = report.fipsMode == StatusReport::FipsMode::kEnabled ? "FIPS mode: enabled\n"
                                                                         : "FIPS mode: disabled\n";
  for (const StatusReport::Policy& policy : report.policies)
    text += policy.abbreviation + "=" + ShellWord(policy.value) + "\n";
  return text;
}

bool StatusJson(const StatusReport& report, std::string& json) {
  // Keys in the order documented, which is also the order they are written in.
  nlohmann::ordered_json object;
  object["path"] = report.path;
  switch (report.fipsMode) {
    case StatusReport::FipsMode::kEnabled:
      object["fips_mode"] = "enabled";
      break;
    case StatusReport::FipsMode::kDisabled:
      object["fips_mode"] = "disabled";
      break;
    case StatusReport::FipsMode::kNotConfigured:
      object["fips_mode"] = "not configured";
      break;
    case StatusReport::FipsMode::kUnknown:
      object["fips_mode"] = nullptr;
      break;
  }
  object["policies"] = nlohmann::ordered_json::array();
  for (const StatusReport::Policy& policy : report.policies) {
    object["policies"].push_back({{"abbreviation", policy.abbreviation},
                                  {"element", policy.element},
                                  {"value", policy.value}});
  }
  object["servers"] = report.servers;
  if (report.error.empty())
    object["error"] = nullptr;
  else
    object["error"] = report.error;
  try {
    // Text that is not UTF-8 would make dump throw; it is replaced instead.
    json = object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::ordered_json::exception&) {
    return false;
  }
  return true;
}
