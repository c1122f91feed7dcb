#include "vpn/Common/Log/AuditSender.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libaudit.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"

namespace {

// The functions of libaudit that records need, loaded on first use: a run
// that links the library (and its libcap-ng) pays for loading them whether
// it sends a record or not, about a tenth of an ordinary run's instructions.
struct AuditLibrary {
  decltype(&audit_open) open = nullptr;
  decltype(&audit_close) close = nullptr;
  decltype(&audit_log_user_message) logUserMessage = nullptr;
  decltype(&audit_encode_nv_string) encode = nullptr;
  decltype(&set_aumessage_mode) setMessageMode = nullptr;
  int error = 0;  // Why it could not be loaded (an errno), or 0.

  // The library, loaded once for the life of the process; check error.
  static const AuditLibrary& Get() {
    static const AuditLibrary library = Load();
    return library;
  }

 private:
  static AuditLibrary Load() {
    AuditLibrary library;
    errno = 0;
    void* handle = dlopen("libaudit.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      library.error = errno != 0 ? errno : ELIBACC;
      return library;
    }
    library.open = reinterpret_cast<decltype(&audit_open)>(dlsym(handle, "audit_open"));
    library.close = reinterpret_cast<decltype(&audit_close)>(dlsym(handle, "audit_close"));
    library.logUserMessage = reinterpret_cast<decltype(&audit_log_user_message)>(
        dlsym(handle, "audit_log_user_message"));
    library.encode = reinterpret_cast<decltype(&audit_encode_nv_string)>(
        dlsym(handle, "audit_encode_nv_string"));
    library.setMessageMode =
        reinterpret_cast<decltype(&set_aumessage_mode)>(dlsym(handle, "set_aumessage_mode"));
    if (library.open == nullptr || library.close == nullptr || library.logUserMessage == nullptr ||
        library.encode == nullptr || library.setMessageMode == nullptr)
      library.error = ELIBBAD;
    return library;
  }
};

// Asks the kernel for its audit status (AUDIT_GET) over a netlink socket of
// its own. Returns 1 when auditing is on (or locked on), 0 when it is off,
// -1 with *error when that cannot be told (no CAP_AUDIT_CONTROL, say).
int KernelAuditing(int* error) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_AUDIT);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct {
    nlmsghdr header;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(0);
  request.header.nlmsg_type = AUDIT_GET;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  request.header.nlmsg_seq = 1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int answer = -1;
  *error = 0;
  if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    *error = errno;
  } else {
    // The kernel answers at once: an acknowledgement and the status.
    alignas(nlmsghdr) char buffer[MAX_AUDIT_MESSAGE_LENGTH];
    for (int replies = 0; replies < 2 && answer < 0 && *error == 0; ++replies) {
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) break;
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) {
        *error = errno;
        break;
      }
      for (auto* message = reinterpret_cast<nlmsghdr*>(buffer);
           NLMSG_OK(message, static_cast<unsigned int>(got)); message = NLMSG_NEXT(message, got)) {
        if (message->nlmsg_type == NLMSG_ERROR) {
          const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
          if (failure->error != 0) *error = -failure->error;
        } else if (message->nlmsg_type == AUDIT_GET &&
                   message->nlmsg_len >= NLMSG_LENGTH(sizeof(audit_status))) {
          answer = static_cast<const audit_status*>(NLMSG_DATA(message))->enabled != 0 ? 1 : 0;
        }
      }
    }
  }
  close(fd);
  if (answer < 0 && *error == 0) *error = ETIMEDOUT;
  return answer;
}

}  // namespace

CAuditSender::CAuditSender() = default;

CAuditSender::~CAuditSender() {
  if (m_fd >= 0) AuditLibrary::Get().close(m_fd);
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

bool CAuditSender::Enabled() {
  if (m_enabled < 0) {
    const int state = KernelAuditing(&m_askError);
    // Without the right to ask (EPERM) records may still be allowed: sending
    // tells. A kernel without audit answers so here already.
    m_enabled =
        state == 0 || (state < 0 && MeansNoAudit(m_askError) && m_askError != EPERM) ? 0 : 1;
    // Loaded now, while the run has descriptors to spare, for the records to come.
    if (m_enabled == 1) AuditLibrary::Get();
  }
  return m_enabled == 1;
}

std::string CAuditSender::Message(const std::vector<AuditField>& fields) {
  const AuditLibrary& library = AuditLibrary::Get();
  if (library.error != 0) return std::string();
  std::string message;
  for (const AuditField& field : fields) {
    if (!message.empty()) message += ' ';
    if (!field.text) {
      message += field.name + "=" + field.value;
      continue;
    }
    char* encoded = library.encode(field.name.c_str(), field.value.c_str(),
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
  const AuditLibrary& library = AuditLibrary::Get();
  if (library.error != 0) return library.error;
  // libaudit's own complaints would go to standard error.
  library.setMessageMode(MSG_QUIET, DBG_NO);
  m_fd = library.open();
  if (m_fd < 0) return errno;
  // The init script that may replace this process has nothing to send.
  const int flags = fcntl(m_fd, F_GETFD);
  if (flags >= 0) fcntl(m_fd, F_SETFD, flags | FD_CLOEXEC);
  return 0;
}

void CAuditSender::SendConfigChange(const std::vector<AuditField>& fields, bool success) {
  if (!Enabled()) return;
  // A socket the kernel could not be asked through (no descriptor left, say)
  // would fail the same way for libaudit.
  int error =
      m_askError != 0 && !MeansNoAudit(m_askError) && m_askError != ETIMEDOUT ? m_askError : Open();
  if (error == 0) {
    const std::string message = Message(fields);
    // Negative: -errno; 0: libaudit found nobody to send to, or no right to.
    const int rc = AuditLibrary::Get().logUserMessage(m_fd, AUDIT_USYS_CONFIG, message.c_str(),
                                                      nullptr, nullptr, nullptr, success ? 1 : 0);
    error = rc < 0 ? -rc : 0;
  }
  if (error == 0 || MeansNoAudit(error) || m_warned) return;
  m_warned = true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot send the audit record of this run: %s",
                           std::strerror(error));
}
