#ifndef VPN_COMMON_LOG_LOGREPORT_H_
#define VPN_COMMON_LOG_LOGREPORT_H_

// One report as its caller made it, handed by the log facade (CAppLog) to
// every registered ILogObserver beside the finished record text that the
// installed logger receives. The pointers are valid only during the call.
struct LogReport {
  unsigned int messageId = 0;    // MID_DEBUG_MESSAGE, MID_DEBUG_RETURN_CODE or another.
  unsigned int messageType = 7;  // The catalogue message's type (0-6 a syslog level).
  const char* messageName = "";  // The catalogue message's name, "MID_DEBUG_MESSAGE" etc.
  char severity = 0;             // The caller's letter: 'E', 'W', 'I', 'T', ...
  // The place of the report; null function and file for a message by id.
  const char* function = nullptr;
  const char* file = nullptr;
  int line = 0;
  // The text after the record's fixed fields: the caller's message, or for a
  // message by id the whole record.
  const char* message = "";
  // A return-code report's invoked function, code and description; null
  // invokedFunction for every other report.
  const char* invokedFunction = nullptr;
  unsigned int returnCode = 0;
  const char* description = nullptr;
  const char* text = "";  // The finished record, as the logger receives it.

  // The syslog priority of the report: a messageType of 0-6 is itself the
  // priority; otherwise the letter decides: 'E' LOG_ERR, 'W' LOG_WARNING,
  // 'I' and 'T' LOG_NOTICE, anything else LOG_DEBUG.
  int priority() const { return PriorityOf(messageType, severity); }
  static int PriorityOf(unsigned int messageType, char severity);
};

#endif  // VPN_COMMON_LOG_LOGREPORT_H_
