/*
 * Builds the --status report and renders it. A report starts from StatusOfFile, for a parsed or
 * absent file, or from StatusOfError. SetToolState then compares the file's digest with the tool's
 * record to set origin, and previousKept and restartOwed are plain fields filled in afterwards.
 * StatusText gives shell-readable lines, StatusJson gives one ASCII JSON line, and StatusExitCode
 * gives the exit status. All three branch on fipsMode, where kUnknown marks a report of an error.
 */
#include "vpn/tools/EnableFIPS/StatusReport.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/tools/EnableFIPS/ShellWord.h"

StatusReport StatusOfFile(const std::string& path, bool exists, const LocalQLPolicyInfo& info) {
  StatusReport report;
  report.path = path;
  // A missing file has no policies or servers; origin is left for SetToolState.
  if (!exists) {
    report.fipsMode = StatusReport::FipsMode::kNotConfigured;
    return report;
  }
  report.fipsMode =
      info.getFipsMode() ? StatusReport::FipsMode::kEnabled : StatusReport::FipsMode::kDisabled;
  // A policy is listed only when the file marks it set and the catalogue's reader yields a value,
  // so the list keeps the catalogue's order.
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

void SetToolState(StatusReport& report, const std::string& fileSha256, bool recorded,
                  const PolicyRecord& record) {
  // An error report keeps an empty digest, origin kUnknown and no record, so its JSON shows them
  // as null even when a record exists.
  if (report.fipsMode == StatusReport::FipsMode::kUnknown) return;
  report.sha256 = fileSha256;
  report.recorded = recorded;
  if (recorded) report.record = record;
  // When the file the tool wrote is gone, an empty digest is compared with the record's digest, so
  // the file counts as modified.
  if (!recorded)
    report.origin = StatusReport::Origin::kNotWritten;
  else if (fileSha256 == record.sha256)
    report.origin = StatusReport::Origin::kAsWritten;
  else
    report.origin = StatusReport::Origin::kModified;
}

std::string UtcTime(long long time) {
  const std::time_t when = static_cast<std::time_t>(time);
  std::tm parts = {};
  char text[64] = "";
  // If the time cannot be converted, the seconds are returned as a decimal number instead.
  if (gmtime_r(&when, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return std::to_string(time);
  return text;
}

int StatusExitCode(const StatusReport& report) {
  switch (report.fipsMode) {
    case StatusReport::FipsMode::kEnabled:
      return 0;
    case StatusReport::FipsMode::kDisabled:
    case StatusReport::FipsMode::kNotConfigured:
      return 1;
    // Only kUnknown, the state of an error report, reaches here.
    default:
      return -1;
  }
}

namespace {

// The line of StatusText that tells where the file comes from; empty when
// there is nothing to tell.
std::string OriginLine(const StatusReport& report) {
  switch (report.origin) {
    case StatusReport::Origin::kAsWritten:
      return "Policy file: written by EnableFIPS at " + UtcTime(report.record.time) +
             ", unchanged since\n";
    case StatusReport::Origin::kModified:
      return "Policy file: changed since EnableFIPS wrote it at " + UtcTime(report.record.time) +
             "\n";
    case StatusReport::Origin::kNotWritten:
      // With neither a file nor a record there is nothing to tell, so no origin line is written.
      if (report.fipsMode == StatusReport::FipsMode::kNotConfigured) return std::string();
      return "Policy file: not written by EnableFIPS\n";
    case StatusReport::Origin::kUnknown:
      break;
  }
  return std::string();
}

}  // namespace

std::string StatusText(const StatusReport& report) {
  switch (report.fipsMode) {
    case StatusReport::FipsMode::kUnknown:
      return std::string();
    case StatusReport::FipsMode::kNotConfigured:
      return "FIPS mode: not configured (no local policy file)\n" + OriginLine(report);
    default:
      break;
  }
  std::string text = report.fipsMode == StatusReport::FipsMode::kEnabled ? "FIPS mode: enabled\n"
                                                                         : "FIPS mode: disabled\n";
  text += OriginLine(report);
  for (const StatusReport::Policy& policy : report.policies)
    text += policy.abbreviation + "=" + ShellWord(policy.value) + "\n";
  return text;
}

bool StatusJson(const StatusReport& report, std::string& json) {
  // Keys in the order documented, which is also the order they are written in.
  nlohmann::ordered_json object;
  object["schema_version"] = kStatusSchemaVersion;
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
  // The key is set to an empty array first, so it is present even when no policy is set.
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
  // Null is written first so the key keeps its place in the order before it is overwritten.
  object["sha256"] = nullptr;
  if (!report.sha256.empty()) object["sha256"] = report.sha256;
  switch (report.origin) {
    case StatusReport::Origin::kAsWritten:
      object["origin"] = "as written";
      break;
    case StatusReport::Origin::kModified:
      object["origin"] = "modified";
      break;
    case StatusReport::Origin::kNotWritten:
      object["origin"] = "not written";
      break;
    case StatusReport::Origin::kUnknown:
      object["origin"] = nullptr;
      break;
  }
  object["record"] = nullptr;
  if (report.recorded) {
    object["record"] = {{"sha256", report.record.sha256},
                        {"time", UtcTime(report.record.time)},
                        {"restored", report.record.restored},
                        {"arguments", report.record.arguments}};
  }
  object["previous_kept"] = report.previousKept;
  object["restart_owed"] = report.restartOwed;
  object["state_directory"] = report.stateDirectory;
  try {
    // Text that is not UTF-8 would make dump throw; it is replaced instead.
    json = object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::ordered_json::exception&) {
    return false;
  }
  return true;
}
