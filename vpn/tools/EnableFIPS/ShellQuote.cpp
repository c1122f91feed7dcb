/*
 * Turns arbitrary bytes into one shell word that reads back as the same bytes and stays on one
 * terminal line. ShellQuote decodes the text as UTF-8 with DecodeUtf8 and checks each code point
 * with BreaksTheLine. A single failure hands the whole text to AnsiCQuote, which writes $'...'
 * with escapes. Otherwise, text made only of plain bytes is returned as it is, and anything else
 * is single-quoted.
 */
#include "vpn/tools/EnableFIPS/ShellQuote.h"

#include <cstdint>
#include <cstdio>

namespace {

bool IsPlainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == ',' || c == '/' || c == '@' || c == '+' || c == '-';
}

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0
// when the bytes there are not one (overlong forms and surrogates included).
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& point) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t min;
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // The lead byte's payload bits start the code point. min rejects overlong forms, so E0 80 80
    // decodes to 0 and fails below.
    length = 2, point = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9. ED A0 80 builds 0xD800, which the
    // surrogate test below rejects.
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// Characters that end a line, or reorder or hide what a terminal shows.
bool BreaksTheLine(uint32_t point) {
  return point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F) || point == 0x2028 ||
         point == 0x2029 || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

std::string AnsiCQuote(const std::string& text) {
  std::string quoted = "$'";
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    size_t length = DecodeUtf8(text, i, point);
    const bool escape = length == 0 || BreaksTheLine(point);
    // An undecodable byte is taken alone so the loop advances, and it is written as \xHH below.
    if (length == 0) length = 1;
    if (!escape) {
      if (point == '\\' || point == '\'') quoted += '\\';
      if (point == '!')
        quoted += "\\x21";
      else
        quoted.append(text, i, length);
    } else if (point == '\n' && length == 1) {
      quoted += "\\n";
    } else if (point == '\t' && length == 1) {
      quoted += "\\t";
    } else if (point == '\r' && length == 1) {
      quoted += "\\r";
    } else {
      // Byte escapes take at most two hex digits, so whatever follows is
      // read as itself.
      for (size_t k = i; k < i + length; ++k) {
        // Each byte of the sequence is escaped on its own, so U+2028 becomes \xE2\x80\xA8.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[k]));
        quoted += hex;
      }
    }
    i += length;
  }
  return quoted + "'";
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  bool plain = true;
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t length = DecodeUtf8(text, i, point);
    // One line-breaking or undecodable character anywhere sends the whole text to $'...'.
    if (length == 0 || BreaksTheLine(point)) return AnsiCQuote(text);
    if (length != 1 || !IsPlainByte(static_cast<unsigned char>(text[i]))) plain = false;
    i += length;
  }
  // Empty text also lands here and is returned empty.
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) {
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}
