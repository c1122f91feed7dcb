/*
 * Implements the shared fuzz helpers. Split builds pieces byte by byte. Printable escapes bytes
 * one at a time, for messages. StorableText decodes UTF-8 one sequence at a time: it checks the
 * lead byte, the continuation bytes, the shortest form and the allowed range, and rejects the text
 * at the first bad sequence.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> Split(const uint8_t* data, size_t size, char separator) {
  // Starts with one empty piece, so empty input gives {""} and a trailing separator leaves an
  // empty last piece.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<char>(data[i]) == separator)
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  return pieces;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    // The backslash itself becomes \x5C, so every backslash in the output starts an escape.
    if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", ch);
      out += escaped;
    }
  }
  return out;
}

bool StorableText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The length and the payload bits of the lead byte, from its high bits.
    size_t length;
    uint32_t codePoint;
    if ((lead & 0x80) == 0) {
      length = 1;
      codePoint = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off at the end of the text fails here, before any byte past the end is read.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The smallest code point that needs this many bytes.
    static const uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: C0 80 decodes to 0, below 0x80, so it fails.
    if (codePoint < kShortest[length]) return false;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
        codePoint == 0x2029 || codePoint == 0xFFFE || codePoint == 0xFFFF)
      return false;
    i += length;
  }
  return true;
}

}  // namespace fuzzsupport
