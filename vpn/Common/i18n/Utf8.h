#ifndef VPN_COMMON_I18N_UTF8_H_
#define VPN_COMMON_I18N_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the UTF-8 sequence that starts at text[i] (i < text.size()). Returns
// its length (1 to 4) and sets codePoint; returns 0, leaving codePoint alone,
// when no valid sequence starts there: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate (U+D800 to U+DFFF) or a value
// beyond U+10FFFF. Every code point is accepted, control characters included:
// which ones a caller allows is its own rule.
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& codePoint);

#endif  // VPN_COMMON_I18N_UTF8_H_
