#include "vpn/Common/Log/TerminalLogger.h"

#include <syslog.h>

#include "vpn/Common/Log/CAppLog.h"

namespace {

thread_local int t_systemLogOnlyDepth = 0;

// What the reporter said: the message, or for a return-code report
// "FUNCTION: INVOKED: DESCRIPTION[: MESSAGE]".
std::string Message(const LogReport& report) {
  if (report.invokedFunction == nullptr) return report.message;
  std::string message = std::string(report.function != nullptr ? report.function : "") + ": " +
                        report.invokedFunction + ": " +
                        (report.description != nullptr ? report.description : "");
  if (report.message[0] != '\0') message += std::string(": ") + report.message;
  return message;
}

// The length of the valid UTF-8 sequence that starts at text[i] (a byte of
// 0x80 or more), or 0 when none does: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate or a value beyond U+10FFFF.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned char low = 0x80;  // Bounds of the byte after the lead.
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // Overlong below U+0800.
    if (lead == 0xED) high = 0x9F;  // Surrogates U+D800 to U+DFFF.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // Overlong below U+10000.
    if (lead == 0xF4) high = 0x8F;  // Beyond U+10FFFF.
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(text[i + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

CTerminalLogger::CTerminalLogger(const char* program, FILE* out)
    : m_program(program != nullptr ? program : ""), m_out(out) {
  CAppLog::AddObserver(this);
}

CTerminalLogger::~CTerminalLogger() { CAppLog::RemoveObserver(this); }

void CTerminalLogger::Observe(const LogReport& report) {
  if (m_out == nullptr || CSystemLogOnly::Active()) return;
  const std::string line = TerminalLine(m_program.c_str(), report);
  if (line.empty()) return;
  fputs(line.c_str(), m_out);
  fflush(m_out);
}

std::string CTerminalLogger::TerminalLine(const char* program, const LogReport& report) {
  const int priority = report.priority();
  const char* kind = priority <= LOG_ERR ? "error" : priority == LOG_WARNING ? "warning" : nullptr;
  if (kind == nullptr) return std::string();

  return std::string(program) + ": " + kind + ": " + TerminalText(Message(report)) + "\n";
}

std::string CTerminalLogger::TerminalText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      shown += byte == '\n' || byte == '\r' || byte == '\t' ? ' '
               : byte < 0x20 || byte == 0x7F                ? '?'
                                                            : static_cast<char>(byte);
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      shown += '?';
      ++i;
      continue;
    }
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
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
