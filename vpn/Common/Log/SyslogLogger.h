#ifndef VPN_COMMON_LOG_SYSLOGLOGGER_H_
#define VPN_COMMON_LOG_SYSLOGLOGGER_H_

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>

#include "vpn/Common/Log/ILogger.h"

// Writes each record as one entry of the system log, facility LOG_DAEMON,
// with the process id. Newlines in a record become spaces, and the record is
// taken as it is, never as a format.
//
// The logger is its own client of the system log socket (/dev/log), a
// datagram socket or, failing that, a stream socket, connected at the first
// record. It sends the bytes the C library's syslog() would send, but never
// waits: a record that the socket cannot take at once (a full queue, a full
// backlog, no socket at all) is dropped. Not copyable; safe to call from
// several threads.
class CSyslogLogger : public ILogger {
 public:
  // With openLog, records carry ident (which must outlive the logger) and the
  // process id; without it, the program's short name and no process id, as
  // the C library's default connection gives them.
  CSyslogLogger(const char* ident, bool openLog);
  // The same, sending to the socket at socketPath instead of /dev/log.
  CSyslogLogger(const char* ident, bool openLog, const char* socketPath);
  ~CSyslogLogger() override;  // Closes the connection, if any.

  CSyslogLogger(const CSyslogLogger&) = delete;
  CSyslogLogger& operator=(const CSyslogLogger&) = delete;

  // 0 after the record was sent or dropped; GLOBAL_ERROR_BAD_PARAMETER for a
  // null text.
  unsigned int Log(unsigned int messageType, const char* text, const char* messageName,
                   unsigned int messageId, char severity) override;

  // The priority of a report (LogReport::PriorityOf): messageType 0-6 is
  // itself the priority; otherwise the letter decides.
  static int GetSyslogPriority(unsigned int messageType, char severity);

  // The record as the system log receives it:
  // "<PRIORITY>Mmm dd hh:mm:ss IDENT[PID]: TEXT", the day padded with a
  // space, "[PID]" left out when pid is 0, and only "<PRIORITY>: TEXT" when
  // localTime is null. A stream socket gets a NUL after it as well.
  static std::string FormatRecord(int priority, const struct tm* localTime, const char* ident,
                                  pid_t pid, const std::string& text);

 private:
  // Opens and connects the socket when not connected; false when there is
  // none to connect to now (the record is then dropped).
  bool Connect();
  void Disconnect();
  // True when the record went out whole.
  bool Send(const std::string& record);

  bool m_bLogOpened;
  const char* m_ident;
  std::string m_socketPath;
  std::mutex m_mutex;  // Guards the connection below.
  int m_socket = -1;
  int m_socketType;  // SOCK_DGRAM, or SOCK_STREAM once the path proved to be one.
};

#endif  // VPN_COMMON_LOG_SYSLOGLOGGER_H_
