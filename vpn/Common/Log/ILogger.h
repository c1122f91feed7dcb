#ifndef VPN_COMMON_LOG_ILOGGER_H_
#define VPN_COMMON_LOG_ILOGGER_H_

// The destination of finished log records. The log facade (CAppLog) hands
// every record to the one installed logger; tests install a capturing one.
class ILogger {
 public:
  // Writes one record: messageType is the catalogue message's syslog level
  // (0-7), text the finished record, severity the caller's letter. Returns 0,
  // or a return code when the record could not be taken.
  virtual unsigned int Log(unsigned int messageType, const char* text, const char* messageName,
                           unsigned int messageId, char severity) = 0;
  virtual ~ILogger() = default;
};

#endif  // VPN_COMMON_LOG_ILOGGER_H_
