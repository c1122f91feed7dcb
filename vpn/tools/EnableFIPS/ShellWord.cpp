/*
 * Quotes text as one bash word. Plain text is returned unchanged, printable ASCII is
 * single-quoted, and anything else goes in $'...' with every byte outside 0x20–0x7E written as
 * \xHH.
 */
#include "vpn/tools/EnableFIPS/ShellWord.h"

#include <cctype>
#include <cstdio>
#include <cstring>

std::string ShellWord(const std::string& text) {
  // Empty text is not plain, so it becomes ''.
  bool plain = !text.empty();
  bool printable = true;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) printable = false;
    // strchr would match the terminating NUL, so a NUL byte is excluded explicitly.
    if (!std::isalnum(byte) && (c == '\0' || std::strchr("._:,/@+-", c) == nullptr)) plain = false;
  }
  if (plain) return text;
  std::string word;
  if (printable) {
    word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  }
  word = "$'";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      word += escape;
    } else {
      if (c == '\\' || c == '\'') word += '\\';
      word += c;
    }
  }
  return word + "'";
}
