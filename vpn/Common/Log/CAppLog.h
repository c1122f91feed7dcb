#ifndef VPN_COMMON_LOG_CAPPLOG_H_
#define VPN_COMMON_LOG_CAPPLOG_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Log/ILogObserver.h"
#include "vpn/Common/Log/ILogger.h"

// The place of a log report: the calling function's plain name, its module
// (source path without extension, set by the build as VPN_MODULE) and line.
//   CAppLog::LogDebugMessage(LOG_PLACE, 'E', "Failed to open file %s", path);
#define LOG_PLACE __func__, VPN_MODULE, __LINE__

#define VPN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The process-wide application log. Constructing a CAppLog starts the facade,
// destroying it stops it; starts and stops are counted, and the last stop
// deletes the installed logger. Reports are accepted in any state and are
// dropped while no logger is installed; no report call ever fails.
//
// Start and stop are serialized by the log lock; the report calls take no
// lock, so the facade must be started before any thread reports and stopped
// only after every reporting thread has finished.
class CAppLog {
 public:
  // Starts the facade and sets result to 0. The first start installs logger
  // when given (the facade then owns it), otherwise a CSyslogLogger opened
  // with ident, which must outlive the process's use of the system log. A
  // logger passed while another is installed is ignored and stays the
  // caller's.
  CAppLog(unsigned long& result, const char* ident, ILogger* logger = nullptr);
  ~CAppLog();  // One stop; an unmatched stop does nothing.

  CAppLog(const CAppLog&) = delete;
  CAppLog& operator=(const CAppLog&) = delete;

  // Message 1 (MID_DEBUG_MESSAGE): the caller's message, cut at 1,023
  // characters; a null format gives an empty message.
  static void LogDebugMessage(const char* function, const char* file, int line, char severity,
                              const char* format, ...) VPN_PRINTF(5, 6);

  // Message 2 (MID_DEBUG_RETURN_CODE) about the code that invokedFunction
  // returned. A null description is filled from the error-code catalogue for
  // codes from 0xFE000000 on, else "unknown"; format may be null.
  static void LogReturnCode(const char* function, const char* file, int line, char severity,
                            const char* invokedFunction, unsigned int returnCode,
                            const char* description, const char* format, ...) VPN_PRINTF(8, 9);

  // A catalogue message by id with the severity letter 'T', or the given one.
  // The letter is passed as an int: the last named parameter of a variadic
  // function must be of a type that is not promoted.
  static void LogMessage(unsigned int messageId, ...);
  static void LogMessageWithSeverity(unsigned int messageId, int severity, ...);
  // The core of every report: formats the message's catalogue format (cut at
  // 2,047 characters) and hands it to the installed logger, if any, then the
  // report to each registered observer.
  static void LogMessageV(unsigned int messageId, char severity, va_list arguments);

  // Registers an observer (not owned) of every later report, with its parts
  // as data, until it is removed; false (nothing registered) for null or
  // when kMaxObservers are registered. Like start and stop, these run under
  // the log lock but must not race with reports on other threads.
  static constexpr int kMaxObservers = 4;
  static bool AddObserver(ILogObserver* observer);
  static void RemoveObserver(ILogObserver* observer);  // One registration; none: no effect.

  static ILogger* sm_pLogger;                     // Owned; null when stopped.
  static const LOG_ERROR_TABLE* sm_pErrorTables;  // Set by every start.
  static uint32_t sm_errorTablesCount;            // 172 after the first start.
  static int32_t sm_instanceCount;                // Starts not yet matched by a stop.

 private:
  // Formats report's message with the variadic arguments into its record and
  // hands both on (LogMessageV).
  static void Report(const LogReport* parts, ...);
  static void Report(const LogReport& parts, va_list arguments);
  static ILogObserver* sm_observers[kMaxObservers];  // The first sm_observerCount are set.
  static int sm_observerCount;
};

// Bounded string helpers. Sizes are in bytes and count the terminating NUL.

// 0 for a null or empty s or a zero max; else the length before the first
// NUL, at most max.
size_t SafeStrLen(const char* s, size_t max);
// Copies at most size - 1 characters of src and terminates dst (when dst is
// non-null and size non-zero). Returns the length of src within size, 0 for
// a null src.
size_t SafeStrCopy(char* dst, const char* src, size_t size);
// Appends src to dst within size and terminates. Returns the length of dst
// plus that of src, or size when dst or src is null or dst has no NUL within
// size.
size_t SafeStrCat(char* dst, const char* src, size_t size);
// First character among the first max characters of s (up to its NUL) that
// occurs in set; null when none or when an argument is null.
const char* SafeStrPBrk(const char* s, const char* set, size_t max);
// vsnprintf into buf, always terminated. Returns size without writing when
// size is 0 or buf or format is null; vsnprintf's (untruncated) length on
// success; size with an empty text in buf when formatting fails.
size_t SafeVsnprintf(char* buf, size_t size, const char* format, va_list args);
size_t SafeSnprintf(char* buf, size_t size, const char* format, ...) VPN_PRINTF(3, 4);

#endif  // VPN_COMMON_LOG_CAPPLOG_H_
