#include "vpn/Common/i18n/Utf8.h"

size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  uint32_t value;
  size_t length;
  unsigned char low = 0x80;  // Bounds of the byte after the lead.
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    value = lead & 0x1F;
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    value = lead & 0x0F;
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // Overlong below U+0800.
    if (lead == 0xED) high = 0x9F;  // Surrogates U+D800 to U+DFFF.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    value = lead & 0x07;
    length = 4;
    if (lead == 0xF0) low = 0x90;   // Overlong below U+10000.
    if (lead == 0xF4) high = 0x8F;  // Beyond U+10FFFF.
  } else {
    return 0;  // A continuation byte, an overlong lead (C0, C1) or F5 to FF.
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(text[i + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  codePoint = value;
  return length;
}
