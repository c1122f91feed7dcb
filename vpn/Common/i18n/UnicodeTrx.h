#ifndef VPN_COMMON_I18N_UNICODETRX_H_
#define VPN_COMMON_I18N_UNICODETRX_H_

#include <string>

// Conversion between multibyte strings and wide strings in the encoding of
// the current locale (LC_CTYPE). A failed conversion is logged and gives an
// empty result, as does an empty input; no code reaches the caller.
class UnicodeTrx {
 public:
  // Empty (logged) for a null input or an invalid multibyte sequence.
  static std::wstring convertMultiByteToWide(const char* input);
  // The same for input up to its first NUL.
  static std::wstring convertMultiByteToWide(const std::string& input);
  // Empty (logged) when a character cannot be represented in the locale.
  static std::string convertWideToMultibyte(const std::wstring& input);
};

#endif  // VPN_COMMON_I18N_UNICODETRX_H_
