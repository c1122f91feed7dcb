#ifndef VPN_COMMON_LOG_SYSLOGLOGGER_H_
#define VPN_COMMON_LOG_SYSLOGLOGGER_H_

#include <sys/types.h>

#include <chrono>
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
// record. It sends the bytes the C library's syslog() would send. When the
// socket cannot take a record (a full queue, a full stream backlog) it waits
// for room as long as the log keeps taking records; after one second in which
// it took none, the logger stops waiting for good and drops each record that
// cannot go at once. A stream record is sent whole: once its first byte is
// out the rest follows, and only a connection that then stops taking bytes
// for a second is closed, so that the cut record is the connection's last.
// Every record that does not reach the socket (none there, one that refuses
// it, one that never drained) is counted, process-wide. Not copyable; safe to
// call from several threads.
class CSyslogLogger : public ILogger {
 public:
  // With openLog, records carry ident (which must outlive the logger; null
  // means the program's short name) and the process id, and this becomes the
  // identity of the loggers constructed without openLog, as openlog() sets it
  // for syslog(), until this logger is destroyed. Without openLog, records
  // carry that identity, or the program's short name and no process id when
  // no opening logger exists.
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

  // How many records the loggers of this process could not deliver so far.
  static unsigned long UndeliveredRecords();

 private:
  enum class Outcome {
    kDone,    // Connected, or the record went out whole.
    kBusy,    // The log cannot take it now: a full queue or backlog.
    kBroken,  // No socket, a refused connection, or one that failed.
  };
  using Deadline = std::chrono::steady_clock::time_point;

  // True when the record reached the socket whole.
  bool Deliver(const std::string& record);
  // Opens and connects the socket when not connected.
  Outcome Connect();
  void Disconnect();
  // Sends the record; once part of a stream record is out, waits for the
  // rest until a second passes without progress (then closes the connection
  // and stops waiting for good).
  Outcome Send(const std::string& record);
  // Waits until the connected socket has room, or (not connected) a moment
  // for a full backlog to drain; false once deadline has passed.
  bool WaitForRoom(Deadline deadline);

  bool m_bLogOpened;
  const char* m_ident;  // Null for a logger that takes the process's identity.
  std::string m_socketPath;
  std::mutex m_mutex;  // Guards the connection below.
  int m_socket = -1;
  int m_socketType;      // SOCK_DGRAM, or SOCK_STREAM once the path proved to be one.
  bool m_bWaits = true;  // False once the log took nothing for a whole second.
};

#endif  // VPN_COMMON_LOG_SYSLOGLOGGER_H_
