/*
 * Readies the process for the tool's start, then reports at its end what standard output and the
 * system log lost, each function keeping its own static memory of what it already reported.
 */
#include "vpn/tools/EnableFIPS/ProcessSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/SyslogLogger.h"

namespace {

void IgnoreSignal(int) {}

}  // namespace

void PrepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that fcntl reports as closed (EBADF) is opened again; any other error
    // leaves it alone.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, since those below it are open.
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }

  struct sigaction previous;
  // An inherited SIG_IGN is kept, so a program the tool executes inherits it unchanged.
  if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction handled = {};
  handled.sa_handler = IgnoreSignal;
  handled.sa_flags = SA_RESTART;
  sigemptyset(&handled.sa_mask);
  sigaction(SIGPIPE, &handled, nullptr);
}

bool FlushStandardOutput() {
  static bool reported = false;
  // Cleared so that a flush failing without setting errno gets the message without a cause.
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !ferror(stdout)) return true;
  if (!reported) {
    reported = true;
    if (!flushed && error != 0)
      CAppLog::LogDebugMessage(LOG_PLACE, 'E', "could not write to standard output: %s",
                               std::strerror(error));
    else
      CAppLog::LogDebugMessage(LOG_PLACE, 'E', "could not write to standard output");
  }
  return false;
}

void ReportUndeliveredRecords(const char* program, std::FILE* to) {
  static unsigned long reported = 0;
  const unsigned long undelivered = CSyslogLogger::UndeliveredRecords();
  if (undelivered == reported) return;
  // With 3 already reported and 4 now undelivered, the report says 1 record.
  const unsigned long lost = undelivered - reported;
  std::fprintf(to, "%s: warning: %lu %s could not be delivered to the system log\n", program, lost,
               lost == 1 ? "record" : "records");
  std::fflush(to);
  reported = undelivered;
}
