#include "vpn/tools/EnableFIPS/PolicyDiff.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The lines of text, each with its "\n" when it has one.
std::vector<std::string_view> SplitLines(const std::string& text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.emplace_back(text.data() + start, end - start);
    start = end;
  }
  return lines;
}

// Myers's comparison of two sequences of line numbers (equal lines, equal
// numbers), marking which lines of each are not in the common subsequence.
class LineComparison {
 public:
  LineComparison(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, size_t workLimit)
      : a_(a), b_(b), removed_(a.size(), false), added_(b.size(), false), work_(workLimit) {}

  void Run() { Compare(0, a_.size(), 0, b_.size()); }
  const std::vector<bool>& removed() const { return removed_; }
  const std::vector<bool>& added() const { return added_; }

 private:
  // Compares a_[aLow, aHigh) with b_[bLow, bHigh).
  void Compare(size_t aLow, size_t aHigh, size_t bLow, size_t bHigh) {
    while (aLow < aHigh && bLow < bHigh && a_[aLow] == b_[bLow]) ++aLow, ++bLow;
    while (aLow < aHigh && bLow < bHigh && a_[aHigh - 1] == b_[bHigh - 1]) --aHigh, --bHigh;
    size_t x = 0, y = 0;
    if (aLow == aHigh || bLow == bHigh || !MiddleSnake(aLow, aHigh, bLow, bHigh, x, y)) {
      for (size_t i = aLow; i < aHigh; ++i) removed_[i] = true;
      for (size_t j = bLow; j < bHigh; ++j) added_[j] = true;
      return;
    }
    Compare(aLow, aLow + x, bLow, bLow + y);
    Compare(aLow + x, aHigh, bLow + y, bHigh);
  }

  // Searches forward from the start and backward from the end at once for
  // where the two halves of a shortest edit script meet, and sets (x, y) to
  // that point, relative to (aLow, bLow), strictly inside the rectangle.
  // False when there is none to find (nothing in common) or the work limit
  // was reached.
  bool MiddleSnake(size_t aLow, size_t aHigh, size_t bLow, size_t bHigh, size_t& x, size_t& y) {
    const long n = static_cast<long>(aHigh - aLow), m = static_cast<long>(bHigh - bLow);
    const long maxD = (n + m + 1) / 2, offset = maxD, length = 2 * maxD + 2;
    std::vector<long> forward(static_cast<size_t>(length), -1);
    std::vector<long> backward(static_cast<size_t>(length), -1);
    forward[static_cast<size_t>(offset + 1)] = 0;
    backward[static_cast<size_t>(offset + 1)] = 0;
    const long delta = n - m;
    const bool odd = (delta % 2) != 0;
    // Diagonals that ran off the rectangle are not searched again.
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    const auto at = [](std::vector<long>& v, long index) -> long& {
      return v[static_cast<size_t>(index)];
    };
    for (long d = 0; d < maxD; ++d) {
      for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const long k1offset = offset + k1;
        long x1 = (k1 == -d || (k1 != d && at(forward, k1offset - 1) < at(forward, k1offset + 1)))
                      ? at(forward, k1offset + 1)
                      : at(forward, k1offset - 1) + 1;
        long y1 = x1 - k1;
        while (x1 < n && y1 < m &&
               a_[aLow + static_cast<size_t>(x1)] == b_[bLow + static_cast<size_t>(y1)]) {
          ++x1, ++y1;
          if (work_ > 0) --work_;
        }
        if (work_ == 0) return false;
        --work_;
        at(forward, k1offset) = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (odd) {
          const long k2offset = offset + delta - k1;
          if (k2offset >= 0 && k2offset < length && at(backward, k2offset) != -1 &&
              x1 >= n - at(backward, k2offset))
            return Split(x1, y1, n, m, x, y);
        }
      }
      for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const long k2offset = offset + k2;
        long x2 = (k2 == -d || (k2 != d && at(backward, k2offset - 1) < at(backward, k2offset + 1)))
                      ? at(backward, k2offset + 1)
                      : at(backward, k2offset - 1) + 1;
        long y2 = x2 - k2;
        while (x2 < n && y2 < m &&
               a_[aLow + static_cast<size_t>(n - x2 - 1)] ==
                   b_[bLow + static_cast<size_t>(m - y2 - 1)]) {
          ++x2, ++y2;
          if (work_ > 0) --work_;
        }
        if (work_ == 0) return false;
        --work_;
        at(backward, k2offset) = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!odd) {
          const long k1offset = offset + delta - k2;
          if (k1offset >= 0 && k1offset < length && at(forward, k1offset) != -1) {
            const long x1 = at(forward, k1offset);
            const long y1 = offset + x1 - k1offset;
            if (x1 >= n - x2) return Split(x1, y1, n, m, x, y);
          }
        }
      }
    }
    return false;
  }

  // Takes (x1, y1) as the split point unless it is a corner, which would
  // leave the comparison where it started.
  static bool Split(long x1, long y1, long n, long m, size_t& x, size_t& y) {
    if ((x1 == 0 && y1 == 0) || (x1 == n && y1 == m)) return false;
    x = static_cast<size_t>(x1);
    y = static_cast<size_t>(y1);
    return true;
  }

  const std::vector<uint32_t>& a_;
  const std::vector<uint32_t>& b_;
  std::vector<bool> removed_;
  std::vector<bool> added_;
  size_t work_;  // Steps left before the search gives up.
};

// "start,count" of a hunk's range as diff -u writes it: a range of one line
// is its number alone, an empty range names the line before it.
std::string Range(size_t start, size_t count) {
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

void AppendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line.data(), line.size());
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string UnifiedDiff(const std::string& oldText, const std::string& newText,
                        const std::string& oldLabel, const std::string& newLabel,
                        const DiffOptions& options) {
  if (oldText == newText) return std::string();
  const std::vector<std::string_view> a = SplitLines(oldText), b = SplitLines(newText);

  // Lines compared as numbers: equal texts get the same one.
  std::unordered_map<std::string_view, uint32_t> numbers;
  numbers.reserve(a.size() + b.size());
  std::vector<uint32_t> an, bn;
  an.reserve(a.size());
  bn.reserve(b.size());
  for (const std::string_view line : a)
    an.push_back(numbers.emplace(line, static_cast<uint32_t>(numbers.size())).first->second);
  for (const std::string_view line : b)
    bn.push_back(numbers.emplace(line, static_cast<uint32_t>(numbers.size())).first->second);

  // A line that the other text does not hold at all is removed or added
  // whatever the script; only the others go through the search, which keeps
  // it shortest and makes a list whose every entry changed cheap.
  std::vector<uint32_t> inA(numbers.size(), 0), inB(numbers.size(), 0);
  for (const uint32_t number : an) ++inA[number];
  for (const uint32_t number : bn) ++inB[number];
  std::vector<uint32_t> aKept, bKept;
  std::vector<size_t> aIndex, bIndex;  // Where each kept line stands in its text.
  std::vector<bool> removed(a.size(), true), added(b.size(), true);
  for (size_t i = 0; i < an.size(); ++i) {
    if (inB[an[i]] == 0) continue;
    aKept.push_back(an[i]);
    aIndex.push_back(i);
  }
  for (size_t j = 0; j < bn.size(); ++j) {
    if (inA[bn[j]] == 0) continue;
    bKept.push_back(bn[j]);
    bIndex.push_back(j);
  }
  LineComparison comparison(aKept, bKept, options.workLimit);
  comparison.Run();
  for (size_t k = 0; k < aKept.size(); ++k) removed[aIndex[k]] = comparison.removed()[k];
  for (size_t k = 0; k < bKept.size(); ++k) added[bIndex[k]] = comparison.added()[k];

  std::string out = "--- " + oldLabel + "\n+++ " + newLabel + "\n";
  // Walks both texts together: i and j are always at corresponding places,
  // and unchanged lines advance both.
  size_t i = 0, j = 0;
  const size_t context = options.context;
  while (i < a.size() || j < b.size()) {
    // Skip to the next change.
    while (i < a.size() && j < b.size() && !removed[i] && !added[j]) ++i, ++j;
    if (i == a.size() && j == b.size()) break;
    // The hunk starts context lines before the change and runs until the
    // unchanged stretch after a change is longer than twice the context.
    const size_t lead = std::min(context, std::min(i, j));
    size_t hunkI = i - lead, hunkJ = j - lead;
    size_t endI = i, endJ = j;
    for (;;) {
      while (endI < a.size() && removed[endI]) ++endI;
      while (endJ < b.size() && added[endJ]) ++endJ;
      size_t same = 0;
      while (endI + same < a.size() && endJ + same < b.size() && !removed[endI + same] &&
             !added[endJ + same])
        ++same;
      const bool more = endI + same < a.size() || endJ + same < b.size();
      if (more && same <= 2 * context) {
        endI += same, endJ += same;
        continue;
      }
      const size_t tail = std::min(same, context);
      endI += tail, endJ += tail;
      break;
    }
    out += "@@ -" + Range(hunkI, endI - hunkI) + " +" + Range(hunkJ, endJ - hunkJ) + " @@\n";
    while (hunkI < endI || hunkJ < endJ) {
      if (hunkI < endI && removed[hunkI]) {
        AppendLine(out, '-', a[hunkI++]);
      } else if (hunkJ < endJ && added[hunkJ]) {
        AppendLine(out, '+', b[hunkJ++]);
      } else {
        AppendLine(out, ' ', a[hunkI++]);
        ++hunkJ;
      }
    }
    i = endI, j = endJ;
  }
  return out;
}
