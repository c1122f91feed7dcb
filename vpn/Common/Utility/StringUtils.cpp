/*
 * Byte-string helpers and a version-number type built on them. The trimming functions share
 * TrimRightOf, which keeps everything up to the last byte outside the chosen set; Trim strips the
 * front itself and hands the rest to the string TrimRight. CVersion cuts its text at delimiter
 * characters and reads each piece with ReadVersionPiece, which parses the way atoi does but clamps
 * to the int32_t range. Compare then walks two component lists side by side, padding the shorter
 * with zeros. Nothing here keeps state between calls.
 */
#include "vpn/Common/Utility/StringUtils.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>

namespace {

const char kLineBreaks[] = "\n\r";
const char kAllWhiteSpace[] = " \t\f\v\n\r";

std::string TrimRightOf(const std::string& text, bool lineBreaksOnly) {
  std::string::size_type last =
      text.find_last_not_of(lineBreaksOnly ? kLineBreaks : kAllWhiteSpace);
  // last is the index of the final byte to keep, so last + 1 is the kept length; npos means every
  // byte is in the set, as for "\r\n" with lineBreaksOnly, and gives the empty string.
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// One version piece read as atoi reads it, but saturating at the limits of
// int32_t instead of overflowing.
int32_t ReadVersionPiece(const std::string& piece) {
  std::string::size_type i = 0;
  // strchr also matches the terminating NUL, so the explicit check keeps a NUL byte from being
  // skipped as white space.
  while (i < piece.size() && std::strchr(kAllWhiteSpace, piece[i]) != nullptr && piece[i] != '\0')
    ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping once it is past every int32_t value.
  const int64_t limit = static_cast<int64_t>(INT32_MAX) + 1;
  int64_t magnitude = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    // Once magnitude passes limit (2^31) it stops growing, so it stays below about 2.2e10 and
    // int64_t cannot overflow however many digits follow.
    if (magnitude <= limit) magnitude = magnitude * 10 + (piece[i] - '0');
  }
  // "-2147483648" gives a magnitude of exactly 2^31, which is INT32_MIN itself; any larger
  // magnitude clamps there too.
  if (negative) return magnitude >= limit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace

CStringUtils::~CStringUtils() = default;

std::string CStringUtils::TrimRight(const std::string& text, bool lineBreaksOnly) {
  if (text.empty()) return text;
  std::string trimmed = TrimRightOf(text, lineBreaksOnly);
  // The cut comes after trimming: for "a \0b" the trailing b protects the space, so the result is
  // "a ".
  return trimmed.substr(0, trimmed.find('\0'));
}

std::string CStringUtils::TrimRight(const char* text, bool lineBreaksOnly) {
  if (text == nullptr) return std::string();
  return TrimRightOf(std::string(text), lineBreaksOnly);
}

std::string CStringUtils::Trim(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(kAllWhiteSpace);
  if (first == std::string::npos) return std::string();
  // The string TrimRight also cuts at the first NUL, so a NUL inside text ends Trim's result as
  // well.
  return TrimRight(text.substr(first), false);
}

bool CStringUtils::StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string CStringUtils::ReplaceAll(const std::string& text, const std::string& from,
                                     const std::string& to) {
  if (from.empty() || text.empty()) return text;
  std::string result = text;
  std::string::size_type pos = 0;
  while ((pos = result.find(from, pos)) != std::string::npos) {
    result.replace(pos, from.size(), to);
    // Stepping past the inserted text keeps it from being searched, so "aa" with "a" replaced by
    // "aa" gives "aaaa" and the loop ends.
    pos += to.size();
  }
  return result;
}

std::string CStringUtils::FormatString(const char* format, ...) {
  // The return reads the buffer only up to its first NUL, so zero-filling it means nothing beyond
  // what was formatted can appear.
  char buffer[1024] = {};
  va_list args;
  va_start(args, format);
  SafeVsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

bool CStringUtils::WildcardMatch(const std::string& text, const std::string& pattern) {
  std::string::size_type t = 0;
  std::string::size_type p = 0;
  while (t < text.size() && p < pattern.size()) {
    if (pattern[p] != '*') {
      if (pattern[p] != text[t]) return false;
      ++t;
      ++p;
      continue;
    }
    // A run of stars counts as one, so "a**c" behaves like "a*c".
    p = pattern.find_first_not_of('*', p);
    if (p == std::string::npos) return true;  // A trailing "*" absorbs the rest.
    std::string::size_type nextStar = pattern.find('*', p);
    std::string piece =
        pattern.substr(p, nextStar == std::string::npos ? std::string::npos : nextStar - p);
    // Example: text "abc" with pattern "ab*bc" reaches here at t = 2; the last piece "bc" would
    // have to start at 1, before t, so the match fails, while "abbc" places it at 2 and matches.
    if (nextStar == std::string::npos) {
      // The last piece must end the text without reaching back before t.
      return text.size() >= piece.size() && text.size() - piece.size() >= t &&
             EndsWith(text, piece);
    }
    // Taking the first occurrence is enough: the next "*" absorbs any text.
    std::string::size_type found = text.find(piece, t);
    if (found == std::string::npos) return false;
    // Resuming after the piece keeps later pieces from overlapping it.
    t = found + piece.size();
    p = nextStar;
  }
  // Reached when either side runs out: the text must be used up and only stars may remain, so ""
  // matches "***" but "a" does not match "".
  return t == text.size() && pattern.find_first_not_of('*', p) == std::string::npos;
}

std::string CStringUtils::ToLower(const std::string& text) {
  // Only A-Z change, whatever locale the process may have set.
  std::string result(text.c_str());
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

CVersion::CVersion(const std::string& text, const std::string& delimiters) {
  std::string::size_type pos = 0;
  for (;;) {
    // Every delimiter ends a piece, so "4.." gives the pieces "4", "" and "", read as 4, 0 and 0.
    std::string::size_type delimiter = text.find_first_of(delimiters, pos);
    if (delimiter == std::string::npos) {
      // The final piece has no delimiter after it; an empty text comes here at once and yields the
      // single component 0.
      m_components.push_back(ReadVersionPiece(text.substr(pos)));
      return;
    }
    m_components.push_back(ReadVersionPiece(text.substr(pos, delimiter - pos)));
    pos = delimiter + 1;
  }
}

int CVersion::Compare(const CVersion& other) const {
  size_t count = std::max(m_components.size(), other.m_components.size());
  for (size_t i = 0; i < count; ++i) {
    int32_t mine = i < m_components.size() ? m_components[i] : 0;
    int32_t theirs = i < other.m_components.size() ? other.m_components[i] : 0;
    // Example: 4.3.748.0.1 against 4.3.748 first differs at index 4, where 1 meets the padded 0,
    // so the result is 1.
    if (mine != theirs) return mine > theirs ? 1 : -1;
  }
  return 0;
}
