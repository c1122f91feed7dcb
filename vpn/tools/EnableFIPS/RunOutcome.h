#ifndef VPN_TOOLS_ENABLEFIPS_RUNOUTCOME_H_
#define VPN_TOOLS_ENABLEFIPS_RUNOUTCOME_H_

#include <string>

#include "vpn/tools/EnableFIPS/PolicyChangeRecord.h"

// How one run that may change the machine (a write, --restore or
// --restart-agent) ended, as --format=json tells it to programs. A plain
// value that the run fills in as it goes; its result, reason, restart and the
// file's digest before the run come from the run's audit record (Take), so
// that the record and the object never disagree. An empty string stands for
// JSON's null.
struct RunOutcome {
  std::string operation;     // "write", "restore" or "restart-agent".
  std::string path;          // The policy file; empty before the run found it.
  bool success = false;      // The audit record's result.
  std::string reason;        // The audit record's reason; empty on success.
  bool written = false;      // This run replaced the policy file.
  std::string sha256Before;  // The file's digest before; empty: no file, unreadable, not read.
  std::string sha256;        // The digest of the document written; empty unless written.
  std::string fipsMode;      // "enabled" or "disabled" as read back; empty when not read back.
  std::string restart;       // The audit record's restart word; empty: none was considered.
  std::string initScript;    // The script handed over to; empty unless restart is "handed-over".

  // Takes result, reason, restart and the digest before from record. A
  // record without an outcome yet is a failure with the reason it sends when
  // it goes (PolicyChangeRecord::kInterrupted).
  void Take(const PolicyChangeRecord& record);
};

// The version of the JSON form's keys and their types.
const int kOutcomeSchemaVersion = 1;

// The JSON form, one object on one line ending in a newline, ASCII only
// (other characters as \u escapes, bytes that are not UTF-8 as U+FFFD):
//   {"schema_version": 1, "operation": "...", "path": "...",
//    "result": "success" | "failed", "reason": null | "...",
//    "written": false, "sha256_before": null | "...", "sha256": null | "...",
//    "fips_mode": null | "enabled" | "disabled", "restart": null | "...",
//    "init_script": null | "..."}
// Every key is always there (doc/outcome.schema.json describes the object);
// schema_version grows when a key is removed or changes its type.
// False (json untouched) only when the JSON library failed.
bool OutcomeJson(const RunOutcome& outcome, std::string& json);

#endif  // VPN_TOOLS_ENABLEFIPS_RUNOUTCOME_H_
