/*
 * Implements the process-wide log facade and its bounded string helpers. Starts and stops, and
 * observer changes, run under one lazily created lock and count instances; the last stop deletes
 * the installed logger. Each report call formats the caller's own text into a 1,024-byte buffer,
 * fills a LogReport and passes both to Report. Report formats the catalogue format of the message
 * id into a 2,048-byte record, gives it to the logger and then to each observer. Report reads the
 * logger and observer list without the lock, so they must not change while other threads report.
 */
#include "vpn/Common/Log/CAppLog.h"

#include <cstdio>
#include <cstring>

#include "vpn/Common/Log/MessageCatalogue.h"
#include "vpn/Common/Log/SyslogLogger.h"
#include "vpn/Common/Utility/CManualLock.h"

ILogger* CAppLog::sm_pLogger = nullptr;
const LOG_ERROR_TABLE* CAppLog::sm_pErrorTables = nullptr;
uint32_t CAppLog::sm_errorTablesCount = 0;
int32_t CAppLog::sm_instanceCount = 0;
// Zero-initialized; only the first sm_observerCount entries are ever read.
ILogObserver* CAppLog::sm_observers[kMaxObservers] = {};
int CAppLog::sm_observerCount = 0;

namespace {

// Buffer sizes count the terminating NUL: a caller's message keeps at most 1,023 characters and a
// record at most 2,047.
constexpr size_t kMessageSize = 1024;
constexpr size_t kRecordSize = 2048;

// The process-wide log lock, created on first use.
CManualLock& GetLogLock() {
  // A function-local static is built on first call, so the lock exists whenever a start or stop
  // first needs it.
  static CManualLock lock;
  return lock;
}

// The catalogue text of an error code, or null when the catalogue has none.
const char* LookUpErrorText(unsigned int code) {
  if (CAppLog::sm_errorTablesCount == 0 || CAppLog::sm_pErrorTables == nullptr) return nullptr;
  // An error code keeps its module in bits 16 to 23 and its index in the low 16 bits: 0xFE57000C
  // gives module 0x57 (87) and index 12. The top byte is not checked here.
  uint32_t module = (code >> 16) & 0xFF;
  uint32_t index = code & 0xFFFF;
  // A module past the table, such as 0xFEFF0000 (module 255), has no text.
  if (module >= CAppLog::sm_errorTablesCount) return nullptr;
  const LOG_ERROR_TABLE& table = CAppLog::sm_pErrorTables[module];
  // A module with no texts gives null, so the caller writes "unknown".
  if (table.texts == nullptr || table.count == 0) return nullptr;
  if (index < table.count && table.texts[index] != nullptr) return table.texts[index];
  // An index past the count, or a null slot, falls back to the last text: 0xFE0000FF gives index
  // 255 of module 0.
  return table.texts[table.count - 1];  // The module's ..._ERROR_UNKNOWN.
}

}  // namespace

CAppLog::CAppLog(unsigned long& result, const char* ident, ILogger* logger) {
  CManualLockGuard hold(GetLogLock());
  ++sm_instanceCount;
  // Every start sets the tables again, not only the first.
  sm_pErrorTables = g_errorTables.data();
  sm_errorTablesCount = kErrorTableCount;
  // Only the first start installs a logger; one passed to a later start is neither used nor
  // deleted.
  if (sm_pLogger == nullptr)
    sm_pLogger = logger != nullptr ? logger : new CSyslogLogger(ident, true);
  result = 0;
}

CAppLog::~CAppLog() {
  CManualLockGuard hold(GetLogLock());
  // An unmatched stop returns here, so the count never goes below zero.
  if (sm_instanceCount == 0) return;
  if (--sm_instanceCount == 0) {
    // This deletes the logger even when the caller supplied it, since the facade owns it from
    // installation on.
    delete sm_pLogger;
    sm_pLogger = nullptr;
  }
}

void CAppLog::LogDebugMessage(const char* function, const char* file, int line, char severity,
                              const char* format, ...) {
  // The empty initializer is what a null format leaves as the message.
  char message[kMessageSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    SafeVsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  LogReport report;
  report.messageId = MID_DEBUG_MESSAGE;
  report.severity = severity;
  report.function = function;
  report.file = file;
  report.line = line;
  report.message = message;
  Report(&report, function, file, line, message);
}

void CAppLog::LogReturnCode(const char* function, const char* file, int line, char severity,
                            const char* invokedFunction, unsigned int returnCode,
                            const char* description, const char* format, ...) {
  char message[kMessageSize] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    SafeVsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  // Only codes from 0xFE000000 on are looked up; an errno such as 2 keeps a null description.
  if (description == nullptr && returnCode >= 0xFE000000u)
    description = LookUpErrorText(returnCode);

  const char* trailing = message;
  if (description == nullptr) {
    // For code 0 with a format, the message becomes the description and the trailing text is
    // emptied, so the text is not printed twice.
    if (returnCode == 0 && format != nullptr) {
      // A successful code with a message: the message stands as the description.
      description = message;
      trailing = "";
    } else {
      description = "unknown";
    }
  }
  LogReport report;
  report.messageId = MID_DEBUG_RETURN_CODE;
  report.severity = severity;
  report.function = function;
  report.file = file;
  report.line = line;
  report.message = trailing;
  report.invokedFunction = invokedFunction;
  report.returnCode = returnCode;
  report.description = description;
  // The code goes out twice, as a signed and an unsigned value: 0xFE000002 prints as -33554430 and
  // as 0xFE000002.
  Report(&report, function, file, line, invokedFunction, static_cast<int>(returnCode), returnCode,
         description, trailing);
}

void CAppLog::LogMessage(unsigned int messageId, ...) {
  va_list args;
  va_start(args, messageId);
  LogMessageV(messageId, 'T', args);
  va_end(args);
}

void CAppLog::LogMessageWithSeverity(unsigned int messageId, int severity, ...) {
  va_list args;
  va_start(args, severity);
  LogMessageV(messageId, static_cast<char>(severity), args);
  va_end(args);
}

void CAppLog::LogMessageV(unsigned int messageId, char severity, va_list arguments) {
  LogReport report;
  report.messageId = messageId;
  report.severity = severity;
  // Report puts the formatted record in place of this null for observers.
  report.message = nullptr;  // A report by id says no more than its record.
  Report(report, arguments);
}

void CAppLog::Report(const LogReport* parts, ...) {
  va_list args;
  va_start(args, parts);
  Report(*parts, args);
  va_end(args);
}

void CAppLog::Report(const LogReport& parts, va_list arguments) {
  const LOG_MESSAGE* message = GetMessageById(parts.messageId);
  char record[kRecordSize] = "";
  // The va_list is read only once; the record is cut at 2,047 characters.
  SafeVsnprintf(record, sizeof record, message->format, arguments);
  // The pointer is read once and without the lock, so it must not change while reports run.
  ILogger* logger = sm_pLogger;
  if (logger != nullptr)
    logger->Log(message->type, record, message->name, parts.messageId, parts.severity);
  if (sm_observerCount == 0) return;
  LogReport report = parts;
  report.messageType = message->type;
  report.messageName = message->name;
  report.text = record;
  // Observers always see a non-null message.
  if (report.message == nullptr) report.message = record;
  for (int i = 0; i < sm_observerCount; ++i) sm_observers[i]->Observe(report);
}

bool CAppLog::AddObserver(ILogObserver* observer) {
  CManualLockGuard hold(GetLogLock());
  // When full or given null, this returns false and registers nothing. The same observer may be
  // added more than once.
  if (observer == nullptr || sm_observerCount == kMaxObservers) return false;
  sm_observers[sm_observerCount++] = observer;
  return true;
}

void CAppLog::RemoveObserver(ILogObserver* observer) {
  CManualLockGuard hold(GetLogLock());
  for (int i = 0; i < sm_observerCount; ++i) {
    if (sm_observers[i] != observer) continue;
    // Later entries shift down to keep their order; only the first match is removed.
    for (int k = i + 1; k < sm_observerCount; ++k) sm_observers[k - 1] = sm_observers[k];
    sm_observers[--sm_observerCount] = nullptr;
    return;
  }
}

size_t SafeStrLen(const char* s, size_t max) {
  if (s == nullptr || max == 0) return 0;
  // memchr searches no more than max bytes, so an unterminated s is never read past max.
  const void* nul = std::memchr(s, '\0', max);
  return nul == nullptr ? max : static_cast<size_t>(static_cast<const char*>(nul) - s);
}

size_t SafeStrCopy(char* dst, const char* src, size_t size) {
  if (src == nullptr) return 0;
  size_t n = SafeStrLen(src, size);
  if (dst != nullptr && size != 0) {
    // "abcdef" into size 4: n is 4, "abc" is copied, and 4 is returned; a result of size or more
    // means the text was cut.
    size_t copied = n < size - 1 ? n : size - 1;
    std::memcpy(dst, src, copied);
    dst[copied] = '\0';
  }
  return n;
}

size_t SafeStrCat(char* dst, const char* src, size_t size) {
  // A dst with no NUL within size returns size and is left as it is.
  if (dst == nullptr || src == nullptr || size == 0 || std::memchr(dst, '\0', size) == nullptr)
    return size;
  size_t p = SafeStrLen(dst, size);
  size_t n = SafeStrLen(src, size);
  // "abc" plus "de" in size 5: p is 3, n is 2, one byte fits, the text is "abcd" and 5 is
  // returned.
  size_t appended = n < size - p - 1 ? n : size - p - 1;
  std::memcpy(dst + p, src, appended);
  dst[p + appended] = '\0';
  return p + n;
}

const char* SafeStrPBrk(const char* s, const char* set, size_t max) {
  if (s == nullptr || set == nullptr) return nullptr;
  for (size_t i = 0; i < max && s[i] != '\0'; ++i) {
    if (std::strchr(set, s[i]) != nullptr) return s + i;
  }
  return nullptr;
}

size_t SafeVsnprintf(char* buf, size_t size, const char* format, va_list args) {
  if (size == 0 || buf == nullptr || format == nullptr) return size;
  int written = std::vsnprintf(buf, size, format, args);
  buf[size - 1] = '\0';
  // Returning size makes a formatting failure look like truncation to callers that compare with
  // size.
  if (written < 0) {
    // Whatever vsnprintf left behind is not a text of ours.
    buf[0] = '\0';
    return size;
  }
  return static_cast<size_t>(written);
}

size_t SafeSnprintf(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t result = SafeVsnprintf(buf, size, format, args);
  va_end(args);
  return result;
}
