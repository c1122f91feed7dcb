#ifndef VPN_TOOLS_ENABLEFIPS_STATUSREPORT_H_
#define VPN_TOOLS_ENABLEFIPS_STATUSREPORT_H_

#include <string>
#include <vector>

#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/tools/EnableFIPS/StateDirectory.h"

// What the tool recorded about the last policy document it wrote.
struct PolicyRecord {
  std::string sha256;                  // The document's SHA-256, 64 lowercase hex digits.
  long long time = 0;                  // When it was written, in seconds since the epoch.
  bool restored = false;               // Put back by --restore rather than generated.
  std::vector<std::string> arguments;  // The arguments it was generated from (none if restored).
};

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

  // Whether the file is what the tool last wrote (SetToolState).
  enum class Origin {
    kUnknown,     // The file could not be read.
    kAsWritten,   // Its digest is the one the tool recorded.
    kModified,    // The tool wrote the policy, and the file changed (or went) since.
    kNotWritten,  // The tool has no record of writing it.
  };
  Origin origin = Origin::kUnknown;
  std::string sha256;  // The file's digest; empty when there is no file or it could not be read.
  bool recorded = false;
  PolicyRecord record;        // When recorded: the tool's record of its last write.
  bool previousKept = false;  // A previous policy is kept for --restore.
  bool restartOwed = false;   // The Ansible collection's marker of an owed restart is there.
  // Where the tool keeps its record, the previous policy and the collection's marker.
  std::string stateDirectory = kStateDirectory;
};

// The report on the file at path, which exists (as loaded into info) or not;
// the policies are those that info says the file sets, named by the policy
// catalogue.
StatusReport StatusOfFile(const std::string& path, bool exists, const LocalQLPolicyInfo& info);

// The report on a file that could not be read or parsed, for the reason given.
StatusReport StatusOfError(const std::string& path, const std::string& error);

// Sets report's origin from the file's digest (empty when there is no file)
// and the tool's record of its last write, when there is one (recorded).
// Leaves a report of an error as it is.
void SetToolState(StatusReport& report, const std::string& fileSha256, bool recorded,
                  const PolicyRecord& record);

// time (seconds since the epoch) as "2026-12-13T10:25:46Z".
std::string UtcTime(long long time);

// The exit status of --status: 0 when FIPS mode is enabled, 1 when it is
// disabled or there is no file, -1 when the file could not be read.
int StatusExitCode(const StatusReport& report);

// The text form: "FIPS mode: enabled", "FIPS mode: disabled" or "FIPS mode:
// not configured (no local policy file)", then one "abbreviation=value" line
// per policy, the value one shell word on one line (ShellWord). After the
// first line, unless there is neither a file nor a record, a line tells
// where the file comes from: "Policy file: written by EnableFIPS at TIME,
// unchanged since", "Policy file: changed since EnableFIPS wrote it at TIME"
// or "Policy file: not written by EnableFIPS".
// Empty for a file that could not be read: its reason goes to the log.
std::string StatusText(const StatusReport& report);

// The version of the JSON form's keys and their types.
const int kStatusSchemaVersion = 1;

// The JSON form, one object on one line, ASCII only (other characters as
// \u escapes, bytes that are not UTF-8 as U+FFFD):
//   {"schema_version": 1, "path": "...",
//    "fips_mode": "enabled" | "disabled" | "not configured" | null,
//    "policies": [{"abbreviation": "...", "element": "...", "value": "..."}, ...],
//    "servers": ["...", ...], "error": null | "...",
//    "sha256": null | "...", "origin": "as written" | "modified" | "not written" | null,
//    "record": null | {"sha256": "...", "time": "...Z", "restored": false,
//                      "arguments": ["...", ...]},
//    "previous_kept": false, "restart_owed": false,
//    "state_directory": "/var/lib/enablefips"}
// Every key is always there; fips_mode and origin are null exactly when error
// is not. schema_version grows when a key is removed or changes its type
// (doc/status.schema.json describes the object).
// False (json untouched) only when the JSON library failed.
bool StatusJson(const StatusReport& report, std::string& json);

#endif  // VPN_TOOLS_ENABLEFIPS_STATUSREPORT_H_
