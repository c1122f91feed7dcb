#ifndef VPN_COMMON_LOG_IAUDITSENDER_H_
#define VPN_COMMON_LOG_IAUDITSENDER_H_

#include <string>
#include <vector>

// One key=value pair of an audit record. A token (letters, digits and
// "-_.,:") is written as it is; text, which may hold anything (a path, say),
// is encoded as the audit tools expect, quoted or in hexadecimal.
struct AuditField {
  std::string name;
  std::string value;
  bool text = false;
};

// The destination of the records that prove a change of the system's
// configuration (the Linux audit trail); tests stand in a capturing one.
class IAuditSender {
 public:
  virtual ~IAuditSender() = default;
  // False when records would be dropped unseen (no audit subsystem, or the
  // kernel's auditing off): a caller may then spare itself building them.
  virtual bool Enabled() { return true; }
  // Sends one configuration-change record holding fields, in their order,
  // with its result (success or failure). Never fails the caller: what could
  // not be sent is the sender's to report.
  virtual void SendConfigChange(const std::vector<AuditField>& fields, bool success) = 0;
};

#endif  // VPN_COMMON_LOG_IAUDITSENDER_H_
