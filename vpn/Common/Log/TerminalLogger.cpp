/*
 * Echoes warning and error reports on a terminal stream while leaving the system log to the
 * facade's own logger. The constructor registers the object with CAppLog as an observer. Observe
 * builds each line through TerminalLine, which picks "error" or "warning" from the report's
 * priority, joins the reporter's text through Message and passes it through TerminalText.
 * CSystemLogOnly raises a per-thread counter that Observe checks to stay silent.
 */
#include "vpn/Common/Log/TerminalLogger.h"

#include <syslog.h>

#include <cstdint>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/i18n/Utf8.h"

namespace {

// Nesting depth of live CSystemLogOnly objects; thread_local, so a guard on one thread never hides
// reports made on another.
thread_local int t_systemLogOnlyDepth = 0;

// What the reporter said: the message, or for a return-code report
// "FUNCTION: INVOKED: DESCRIPTION[: MESSAGE]".
std::string Message(const LogReport& report) {
  if (report.invokedFunction == nullptr) return report.message;
  std::string message = std::string(report.function != nullptr ? report.function : "") + ": " +
                        report.invokedFunction + ": " +
                        (report.description != nullptr ? report.description : "");
  // An empty message adds nothing, so a return-code report without one ends at the description.
  if (report.message[0] != '\0') message += std::string(": ") + report.message;
  return message;
}

}  // namespace

CTerminalLogger::CTerminalLogger(const char* program, FILE* out)
    : m_program(program != nullptr ? program : ""), m_out(out) {
  CAppLog::AddObserver(this);
}

CTerminalLogger::~CTerminalLogger() { CAppLog::RemoveObserver(this); }

void CTerminalLogger::Observe(const LogReport& report) {
  // Checked before any formatting, so a report that is not shown costs nothing.
  if (m_out == nullptr || CSystemLogOnly::Active()) return;
  const std::string line = TerminalLine(m_program.c_str(), report);
  // Empty means the priority is neither an error nor a warning.
  if (line.empty()) return;
  fputs(line.c_str(), m_out);
  // Flushed per line so each line appears at once rather than when the stream's buffer fills.
  fflush(m_out);
}

std::string CTerminalLogger::TerminalLine(const char* program, const LogReport& report) {
  const int priority = report.priority();
  // Lower syslog numbers are more severe: LOG_EMERG (0) through LOG_ERR (3) read "error",
  // LOG_WARNING (4) "warning"; LOG_NOTICE and above give an empty line. LOG_CRIT (2), for example,
  // shows as an error.
  const char* kind = priority <= LOG_ERR ? "error" : priority == LOG_WARNING ? "warning" : nullptr;
  if (kind == nullptr) return std::string();

  return std::string(program) + ": " + kind + ": " + TerminalText(Message(report)) + "\n";
}

std::string CTerminalLogger::TerminalText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // ASCII is judged byte by byte: ESC (0x1B) becomes '?' while '[' passes, so "\x1b[2J" shows as
    // "?[2J".
    if (byte < 0x80) {
      shown += byte == '\n' || byte == '\r' || byte == '\t' ? ' '
               : byte < 0x20 || byte == 0x7F                ? '?'
                                                            : static_cast<char>(byte);
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(text, i, codePoint);
    if (length == 0) {
      shown += '?';
      ++i;
      continue;
    }
    // A valid multibyte sequence cannot encode less than U+0080, so this catches just the C1
    // range, e.g. C2 9B (U+009B).
    if (codePoint <= 0x9F)  // U+0080 to U+009F, the C1 controls.
      shown += '?';
    else
      shown.append(text, i, length);
    i += length;
  }
  return shown;
}

CSystemLogOnly::CSystemLogOnly() { ++t_systemLogOnlyDepth; }

CSystemLogOnly::~CSystemLogOnly() { --t_systemLogOnlyDepth; }

bool CSystemLogOnly::Active() { return t_systemLogOnlyDepth > 0; }
