#include "vpn/Common/Log/TerminalLogger.h"

#include <syslog.h>

#include "vpn/Common/Log/MessageCatalogue.h"
#include "vpn/Common/Log/SyslogLogger.h"

namespace {

thread_local int t_systemLogOnlyDepth = 0;

// Reads the line of text that starts at pos and moves pos past it; when the
// line starts with label, the label is left out. False when the text ends
// before pos or the line lacks the label.
bool TakeLine(const std::string& text, size_t& pos, const char* label, std::string* line) {
  if (pos > text.size()) return false;
  const std::string head(label);
  if (text.compare(pos, head.size(), head) != 0) return false;
  size_t end = text.find('\n', pos);
  if (end == std::string::npos) end = text.size();
  if (line != nullptr) *line = text.substr(pos + head.size(), end - pos - head.size());
  pos = end + 1;
  return true;
}

// What the reporter said in a facade record: the message of a debug message,
// or "FUNCTION: INVOKED: DESCRIPTION[: MESSAGE]" of a return-code report; the
// whole text of any other record, or of one that does not have the layout.
std::string Message(const std::string& text, unsigned int messageId) {
  if (messageId != MID_DEBUG_MESSAGE && messageId != MID_DEBUG_RETURN_CODE) return text;
  size_t pos = 0;
  std::string function;
  if (!TakeLine(text, pos, "Function: ", &function) || !TakeLine(text, pos, "File: ", nullptr) ||
      !TakeLine(text, pos, "Line: ", nullptr))
    return text;
  if (messageId == MID_DEBUG_MESSAGE) return text.substr(pos);

  std::string invoked;
  std::string description;
  if (!TakeLine(text, pos, "Invoked Function: ", &invoked) ||
      !TakeLine(text, pos, "Return Code: ", nullptr) ||
      !TakeLine(text, pos, "Description: ", &description))
    return text;
  std::string message = function + ": " + invoked + ": " + description;
  if (pos < text.size()) message += ": " + text.substr(pos);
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

CTerminalLogger::CTerminalLogger(ILogger* systemLog, const char* program, FILE* out)
    : m_systemLog(systemLog), m_program(program != nullptr ? program : ""), m_out(out) {}

CTerminalLogger::~CTerminalLogger() = default;

unsigned int CTerminalLogger::Log(unsigned int messageType, const char* text,
                                  const char* messageName, unsigned int messageId, char severity) {
  const unsigned int result =
      m_systemLog ? m_systemLog->Log(messageType, text, messageName, messageId, severity) : 0;
  if (m_out != nullptr && !CSystemLogOnly::Active()) {
    const std::string line =
        TerminalLine(m_program.c_str(), messageType, text, messageId, severity);
    if (!line.empty()) {
      fputs(line.c_str(), m_out);
      fflush(m_out);
    }
  }
  return result;
}

std::string CTerminalLogger::TerminalLine(const char* program, unsigned int messageType,
                                          const char* text, unsigned int messageId, char severity) {
  if (text == nullptr) return std::string();
  const int priority = CSyslogLogger::GetSyslogPriority(messageType, severity);
  const char* kind = priority <= LOG_ERR ? "error" : priority == LOG_WARNING ? "warning" : nullptr;
  if (kind == nullptr) return std::string();

  return std::string(program) + ": " + kind + ": " + TerminalText(Message(text, messageId)) + "\n";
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
