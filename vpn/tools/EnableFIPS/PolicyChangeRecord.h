#ifndef VPN_TOOLS_ENABLEFIPS_POLICYCHANGERECORD_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYCHANGERECORD_H_

#include <map>
#include <string>
#include <vector>

#include "vpn/Common/Log/IAuditSender.h"

// What the policy file held at one moment, as the audit record names it.
struct PolicySnapshot {
  // "enabled", "disabled", "unset" (no FipsMode element), "invalid" (another
  // value), "none" (no file) or "unknown" (unreadable, or not XML).
  std::string fipsMode = "none";
  // The SHA-256 of the file's bytes; "none" without a file, "unknown" when
  // it cannot be read.
  std::string sha256 = "none";
  // Each policy element's text by element name (grouped policies without
  // their group; a list as its items joined with ","): what "changed" compares.
  std::map<std::string, std::string> values;

  // Reads the file at path as it is, logging nothing and never waiting on a
  // FIFO or a device.
  static PolicySnapshot Of(const std::string& path);
};

// The audit record of one run that writes, or was asked to write, the
// policy: one configuration-change record for every way the run ends, with
// the operation, the path, the FIPS mode and SHA-256 before and after, the
// elements whose values changed, and the result with its reason. Where the
// run hands over to the agent's init script, the record goes first; an init
// script that cannot be started adds a second record (op=restart-agent).
// Where the sender would drop records unseen (IAuditSender::Enabled false),
// nothing is read or sent. Not copyable.
class PolicyChangeRecord {
 public:
  explicit PolicyChangeRecord(IAuditSender& sender) : m_sender(sender) {}
  // Sends the failure "interrupted" when no outcome was sent (a run stopped
  // by running out of memory, say).
  ~PolicyChangeRecord();
  PolicyChangeRecord(const PolicyChangeRecord&) = delete;
  PolicyChangeRecord& operator=(const PolicyChangeRecord&) = delete;

  // Takes the state before the run touches the file at path (under the lock):
  // read only where the record would be seen, or always when keep is true.
  void Before(const std::string& path, bool keep = false);
  // The FIPS mode the arguments ask for: op becomes enable-fips-mode or
  // disable-fips-mode. Until then (a run refused before reading its
  // arguments) op is change-fips-policy.
  void Requested(bool fipsMode);
  // Names the operation outright, for runs that do not write from arguments:
  // "restore-policy" (--restore), "restart-agent" (--restart-agent).
  void Operation(const std::string& op) { m_op = op; }

  // Sends the record of a run that wrote nothing (or failed after writing),
  // with reason, a token such as "declined"; returns status, the run's exit
  // status. Only the first outcome of a run is sent.
  int Failed(const char* reason, int status = -1);
  // Sends the record of a run that wrote and read back the policy; restart
  // says what became of the agent: "handed-over" (to its init script),
  // "not-requested", "agent-not-installed" or "no-init-script".
  void Succeeded(const char* restart);
  // Sends the second record of a run whose init script could not be
  // executed: op=restart-agent, failed, with the errno's name.
  void RestartFailed(int error);

  // The run's outcome as the record has it, sent or not (IAuditSender::Enabled
  // false): empty until Failed or Succeeded, then the reason of a failure or
  // the restart word of a success; the first outcome only.
  const std::string& reason() const { return m_reason; }
  const std::string& restart() const { return m_restart; }
  // The state Before took; "none" (no file) when it took none (not called,
  // or nothing read since the record was not to be seen).
  const PolicySnapshot& before() const { return m_before; }

  // The reason sent for a run that ended without an outcome.
  static constexpr char kInterrupted[] = "interrupted";

 private:
  void Send(bool success, const char* outcomeName, const std::string& outcome);

  IAuditSender& m_sender;
  std::string m_op = "change-fips-policy";
  std::string m_path;
  PolicySnapshot m_before;
  bool m_haveBefore = false;  // Before was called: m_path names the file.
  bool m_sent = false;
  std::string m_reason;
  std::string m_restart;
};

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYCHANGERECORD_H_
