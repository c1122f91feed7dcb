// The string utilities against plain reference versions. The input is cut at
// every 0xFF byte into a text, a pattern, a search and a replacement text and
// three version numbers (missing pieces are empty): WildcardMatch, ReplaceAll
// and both forms of TrimRight must agree with the references, and
// CVersion must read each version's components as the reference does and
// Compare must be reflexive, antisymmetric and transitive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

using fuzzsupport::Printable;

// Whether the whole text matches the pattern, "*" standing for any run:
// row p of matches tells, for each t, whether text from t on matches pattern
// from p on; only the row below p is kept.
bool ReferenceMatch(const std::string& text, const std::string& pattern) {
  const size_t n = text.size();
  std::vector<char> below(n + 1, 0);  // Pattern from m on: only the empty text.
  below[n] = 1;
  for (size_t p = pattern.size(); p-- > 0;) {
    std::vector<char> row(n + 1, 0);
    for (size_t t = n + 1; t-- > 0;) {
      if (pattern[p] == '*')
        row[t] = below[t] || (t < n && row[t + 1]);
      else
        row[t] = t < n && text[t] == pattern[p] && below[t + 1];
    }
    below.swap(row);
  }
  return below[0] != 0;
}

std::string ReferenceReplaceAll(const std::string& text, const std::string& from,
                                const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string TrimmedEnd(std::string text, bool lineBreaksOnly) {
  const std::string trimmed = lineBreaksOnly ? "\n\r" : " \t\f\v\n\r";
  while (!text.empty() && trimmed.find(text.back()) != std::string::npos) text.pop_back();
  return text;
}

std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// The components of a version: the text cut at every "." and ",", each piece
// read as atoi reads it, saturating beyond the range of int.
std::vector<int32_t> ReferenceComponents(const std::string& text) {
  std::vector<int32_t> components;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = text.find_first_of(".,", start);
    const std::string piece = text.substr(start, end - start);
    size_t i = 0;
    while (i < piece.size() && piece[i] != '\0' &&
           std::string(" \t\n\v\f\r").find(piece[i]) != std::string::npos)
      ++i;
    const bool negative = i < piece.size() && piece[i] == '-';
    if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) ++i;
    int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
      value = std::min<int64_t>(value * 10 + (piece[i] - '0'), int64_t{1} << 32);
    value = negative ? -value : value;
    components.push_back(
        static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value))));
    if (end == std::string::npos) return components;
    start = end + 1;
  }
}

void CheckVersions(const std::vector<std::string>& texts) {
  std::vector<CVersion> versions;
  for (const std::string& text : texts) {
    versions.emplace_back(text, ".,");
    FUZZ_CHECK(versions.back().Components() == ReferenceComponents(text),
               "version \"" + Printable(text) + "\"");
  }
  auto shown = [&](size_t a, size_t b) {
    return "\"" + Printable(texts[a]) + "\" vs \"" + Printable(texts[b]) + "\"";
  };
  for (size_t a = 0; a < versions.size(); ++a) {
    FUZZ_CHECK(versions[a].Compare(versions[a]) == 0, shown(a, a));
    for (size_t b = 0; b < versions.size(); ++b) {
      const int ab = versions[a].Compare(versions[b]);
      FUZZ_CHECK(ab >= -1 && ab <= 1 && ab == -versions[b].Compare(versions[a]), shown(a, b));
      for (size_t c = 0; c < versions.size(); ++c) {
        const int bc = versions[b].Compare(versions[c]);
        const int ac = versions[a].Compare(versions[c]);
        if (ab > 0 || bc > 0) continue;
        // a <= b <= c: a equals c only when both steps are equal.
        FUZZ_CHECK(ac == (ab == 0 && bc == 0 ? 0 : -1),
                   shown(a, b) + " vs \"" + Printable(texts[c]) + "\"");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = fuzzsupport::Split(data, size, '\xFF');
  pieces.resize(pieces.size() < 7 ? 7 : pieces.size());
  const std::string& text = pieces[0];
  const std::string& pattern = pieces[1];

  if (text.size() * pattern.size() <= (1u << 16)) {  // The reference is quadratic.
    FUZZ_CHECK(CStringUtils::WildcardMatch(text, pattern) == ReferenceMatch(text, pattern),
               "text \"" + Printable(text) + "\" pattern \"" + Printable(pattern) + "\"");
  }
  FUZZ_CHECK(CStringUtils::ReplaceAll(text, pieces[2], pieces[3]) ==
                 ReferenceReplaceAll(text, pieces[2], pieces[3]),
             "text \"" + Printable(text) + "\" from \"" + Printable(pieces[2]) + "\" to \"" +
                 Printable(pieces[3]) + "\"");
  for (bool lineBreaksOnly : {true, false}) {
    const std::string shown =
        "text \"" + Printable(text) + "\" lineBreaksOnly " + std::to_string(lineBreaksOnly);
    FUZZ_CHECK(
        CStringUtils::TrimRight(text, lineBreaksOnly) == UpToNul(TrimmedEnd(text, lineBreaksOnly)),
        shown);
    FUZZ_CHECK(CStringUtils::TrimRight(text.c_str(), lineBreaksOnly) ==
                   TrimmedEnd(UpToNul(text), lineBreaksOnly),
               shown);
  }
  CheckVersions({pieces[4], pieces[5], pieces[6]});
  return 0;
}
