#ifndef VPN_COMMON_LOG_AUDITSENDER_H_
#define VPN_COMMON_LOG_AUDITSENDER_H_

#include <string>
#include <vector>

#include "vpn/Common/Log/IAuditSender.h"

// Sends configuration-change records (USYS_CONFIG) to the kernel's audit
// subsystem through libaudit, which adds the process, the user ids, the
// session and the terminal. Where there is no audit subsystem (a kernel
// without it, a process without CAP_AUDIT_WRITE) or the kernel's auditing is
// off, which drops every record it is sent, a record is dropped without a
// word; any other failure is one warning on the application log for the life
// of the sender. Sending never stops the caller.
//
// Nothing is loaded or opened until it is needed: the kernel's state is
// asked once (Enabled), libaudit is loaded (dlopen, kept for the life of the
// process) when auditing is on, and its socket opened, close-on-exec, at the
// first record; the destructor closes the socket. Not copyable.
class CAuditSender : public IAuditSender {
 public:
  CAuditSender();
  ~CAuditSender() override;
  CAuditSender(const CAuditSender&) = delete;
  CAuditSender& operator=(const CAuditSender&) = delete;

  // False when the kernel has no audit subsystem for this process or its
  // auditing is off; true when it is on or that cannot be told (then sending
  // tells). Asked of the kernel once.
  bool Enabled() override;
  void SendConfigChange(const std::vector<AuditField>& fields, bool success) override;

  // The message part of a record: the fields as "name=value" separated by
  // spaces, each text value encoded by libaudit (quoted, or in hexadecimal
  // when it holds a space, a quote, a control or a non-ASCII byte). Empty
  // when libaudit cannot be loaded.
  static std::string Message(const std::vector<AuditField>& fields);
  // True when error (an errno of opening the audit socket or of sending)
  // means that this machine or process has no audit subsystem to send to.
  static bool MeansNoAudit(int error);

 private:
  int Open();  // 0 when the socket is open, else the errno; tried again at each record.

  int m_fd = -1;          // The audit socket; -1 until it is open.
  int m_enabled = -1;     // Enabled's answer once asked: 1, 0; -1 not yet asked.
  int m_askError = 0;     // Why the kernel could not be asked, when it could not.
  bool m_warned = false;  // A failure was reported: the others are not.
};

#endif  // VPN_COMMON_LOG_AUDITSENDER_H_
