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

  std::string line = std::string(program) + ": " + kind + ": ";
  for (const char c : Message(text, messageId)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r' || c == '\t')
      line += ' ';
    else if (byte < 0x20 || byte == 0x7F)
      line += '?';
    else
      line += c;
  }
  return line + "\n";
}

CSystemLogOnly::CSystemLogOnly() { ++t_systemLogOnlyDepth; }

CSystemLogOnly::~CSystemLogOnly() { --t_systemLogOnlyDepth; }

bool CSystemLogOnly::Active() { return t_systemLogOnlyDepth > 0; }
