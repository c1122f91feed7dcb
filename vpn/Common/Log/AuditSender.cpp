#include "vpn/Common/Log/AuditSender.h"

#include <fcntl.h>
#include <libaudit.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"

CAuditSender::CAuditSender() = default;

CAuditSender::~CAuditSender() {
  if (m_fd >= 0) audit_close(m_fd);
}

bool CAuditSender::MeansNoAudit(int error) {
  switch (error) {
    case EPROTONOSUPPORT:  // A kernel built without audit.
    case EINVAL:
    case EAFNOSUPPORT:
    case EPERM:         // No CAP_AUDIT_WRITE: an ordinary user, an unprivileged container.
    case ECONNREFUSED:  // Nobody receives records.
      return true;
    default:
      return false;
  }
}

std::string CAuditSender::Message(const std::vector<AuditField>& fields) {
  std::string message;
  for (const AuditField& field : fields) {
    if (!message.empty()) message += ' ';
    if (!field.text) {
      message += field.name + "=" + field.value;
      continue;
    }
    char* encoded = audit_encode_nv_string(field.name.c_str(), field.value.c_str(),
                                           static_cast<unsigned int>(field.value.size()));
    if (encoded == nullptr) {
      message += field.name + "=?";
      continue;
    }
    message += encoded;
    free(encoded);
  }
  return message;
}

int CAuditSender::Open() {
  if (m_fd >= 0) return 0;
  // libaudit's own complaints would go to standard error.
  set_aumessage_mode(MSG_QUIET, DBG_NO);
  m_fd = audit_open();
  if (m_fd < 0) return errno;
  // The init script that may replace this process has nothing to send.
  const int flags = fcntl(m_fd, F_GETFD);
  if (flags >= 0) fcntl(m_fd, F_SETFD, flags | FD_CLOEXEC);
  return 0;
}

void CAuditSender::SendConfigChange(const std::vector<AuditField>& fields, bool success) {
  int error = Open();
  if (error == 0) {
    const std::string message = Message(fields);
    // Negative: -errno; 0: libaudit found nobody to send to, or no right to.
    const int rc = audit_log_user_message(m_fd, AUDIT_USYS_CONFIG, message.c_str(), nullptr,
                                          nullptr, nullptr, success ? 1 : 0);
    error = rc < 0 ? -rc : 0;
  }
  if (error == 0 || MeansNoAudit(error) || m_warned) return;
  m_warned = true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot send the audit record of this run: %s",
                           std::strerror(error));
}
