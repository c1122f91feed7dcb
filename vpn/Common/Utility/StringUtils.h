#ifndef VPN_COMMON_UTILITY_STRINGUTILS_H_
#define VPN_COMMON_UTILITY_STRINGUTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"

// Stateless operations on byte strings. Comparisons are byte-exact and
// case-sensitive; nothing here depends on a character set or logs.
class CStringUtils {
 public:
  CStringUtils() = default;
  virtual ~CStringUtils();

  // text without its trailing run of "\n\r", or of " \t\f\v\n\r" when
  // lineBreaksOnly is false. The string form trims first and then cuts the
  // result at its first NUL; the char* form reads text only up to its first
  // NUL (null reads as empty) and trims that.
  static std::string TrimRight(const std::string& text, bool lineBreaksOnly);
  static std::string TrimRight(const char* text, bool lineBreaksOnly);
  // text without leading and trailing " \t\f\v\n\r".
  static std::string Trim(const std::string& text);
  // True when text begins (ends) with prefix (suffix); always true for an
  // empty prefix (suffix), false when text is the shorter.
  static bool StartsWith(const std::string& text, const std::string& prefix);
  static bool EndsWith(const std::string& text, const std::string& suffix);
  // text with every occurrence of from, taken from the left without overlap,
  // replaced by to; inserted text is never searched again. text unchanged
  // when from or text is empty.
  static std::string ReplaceAll(const std::string& text, const std::string& from,
                                const std::string& to);
  // The printf-style formatted text, cut at 1,023 characters; empty when
  // formatting fails.
  static std::string FormatString(const char* format, ...) VPN_PRINTF(1, 2);
  // True when the whole text matches pattern, in which only "*" is special and
  // stands for any run of characters, the empty run included.
  static bool WildcardMatch(const std::string& text, const std::string& pattern);
  // text up to its first NUL with A-Z lower-cased; every other byte unchanged.
  static std::string ToLower(const std::string& text);
};

// A dotted version number such as 4.3.00748: the integer components of a
// text cut at any of a set of delimiter characters. Every piece counts, the
// empty one included, so there is always one component more than the text
// has delimiters. A piece reads as atoi would read it (leading white space,
// an optional sign, the leading digits; 0 without digits), except that values
// beyond the range of int saturate at INT_MAX or INT_MIN.
class CVersion {
 public:
  CVersion(const std::string& text, const std::string& delimiters);

  // 1 when this version is greater than other, -1 when smaller, 0 when equal;
  // components are compared in order, a missing component counting as 0.
  int Compare(const CVersion& other) const;

  const std::vector<int32_t>& Components() const { return m_components; }

 private:
  std::vector<int32_t> m_components;
};

#endif  // VPN_COMMON_UTILITY_STRINGUTILS_H_
