#ifndef VPN_TOOLS_ENABLEFIPS_STATUSREPORT_H_
#define VPN_TOOLS_ENABLEFIPS_STATUSREPORT_H_

#include <string>
#include <vector>

#include "vpn/Common/Xml/LocalQLPolicyInfo.h"

// What --status tells about the local policy file, and its two forms: lines
// that can be given back to the tool as arguments, and one JSON object for
// programs. A plain value; build it with StatusOfFile or StatusOfError.
struct StatusReport {
  enum class FipsMode { kUnknown, kNotConfigured, kEnabled, kDisabled };

  // One policy that the file sets, as an argument would give it.
  struct Policy {
    std::string abbreviation;  // "rtp"
    std::string element;       // "RestrictTunnelProtocols"
    std::string value;         // "TLS"; the server list joined with ","
  };

  std::string path;  // The policy file.
  FipsMode fipsMode = FipsMode::kUnknown;
  std::vector<Policy> policies;      // In the catalogue's order.
  std::vector<std::string> servers;  // The server list, in the file's order.
  std::string error;                 // Why the file could not be read; empty when it was.
};

// The report on the file at path, which exists (as loaded into info) or not;
// the policies are those that info says the file sets, named by the policy
// catalogue.
StatusReport StatusOfFile(const std::string& path, bool exists, const LocalQLPolicyInfo& info);

// The report on a file that could not be read or parsed, for the reason given.
StatusReport StatusOfError(const std::string& path, const std::string& error);

// The exit status of --status: 0 when FIPS mode is enabled, 1 when it is
// disabled or there is no file, -1 when the file could not be read.
int StatusExitCode(const StatusReport& report);

// The text form: "FIPS mode: enabled", "FIPS mode: disabled" or "FIPS mode:
// not configured (no local policy file)", then one "abbreviation=value" line
// per policy, the value one shell word on one line (ShellWord).
// Empty for a file that could not be read: its reason goes to the log.
std::string StatusText(const StatusReport& report);

// The JSON form, one object on one line, ASCII only (other characters as
// \u escapes, bytes that are not UTF-8 as U+FFFD):
//   {"path": "...", "fips_mode": "enabled" | "disabled" | "not configured" | null,
//    "policies": [{"abbreviation": "...", "element": "...", "value": "..."}, ...],
//    "servers": ["...", ...], "error": null | "..."}
// Every key is always there; fips_mode is null exactly when error is not.
// False (json untouched) only when the JSON library failed.
bool StatusJson(const StatusReport& report, std::string& json);

#endif  // VPN_TOOLS_ENABLEFIPS_STATUSREPORT_H_
