/*
 * Scans a usage text for the line "Options:" and collects option names from the indented lines
 * after it.
 */
#include "tests/support/UsageOptions.h"

#include <sstream>

namespace testsupport {

std::vector<std::string> UsageOptions(const std::string& usage) {
  std::vector<std::string> names;
  std::istringstream lines(usage);
  std::string line;
  bool inBlock = false;
  while (std::getline(lines, line)) {
    if (!inBlock) {
      inBlock = line == "Options:";
      continue;
    }
    if (line.empty() || line[0] != ' ') break;
    // "  -h, --help        text": names run up to the first double space.
    const size_t start = line.find_first_not_of(' ');
    if (line[start] != '-') continue;  // A description's continuation.
    // With no double space, find returns npos and substr keeps the rest of the line. "
    // --format=FORMAT, -f  text" yields "--format" and "-f".
    std::istringstream words(line.substr(start, line.find("  ", start) - start));
    std::string word;
    while (words >> word) {
      if (word.back() == ',') word.pop_back();
      word = word.substr(0, word.find('='));
      names.push_back(word);
    }
  }
  return names;
}

}  // namespace testsupport
