// fill_templates TEMPLATE OUTPUT: writes TEMPLATE to OUTPUT with the policy
// word lists filled in from the policy catalogue, so that the shell
// completions and the manual page name exactly the policies and values the
// tool takes. Run by the build; adding a policy to the catalogue adds it to
// every file made from a template.
//
// A line that holds only a block placeholder (after its indentation) becomes
// the block's lines at that indentation; an inline placeholder is replaced
// where it stands:
//   @ABBREVIATIONS@      inline: "fm bd ... upal"
//   @BASH_VALUES@        block: [abbr]="value value" for a bash associative array
//   @ZSH_VALUES@         block: abbr 'value value' for a zsh associative array
//   @FISH_VALUE_CASES@   block: the cases of a fish switch, policies with the
//                        same values in one case; free-text policies left out
//   @MAN_POLICY_ENTRIES@ block: the manual page's .TP entries, with each
//                        policy's element, place, values and default
// Exit status 0, or 1 (with a message) when a file cannot be read or written
// or a placeholder is unknown.
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"

namespace {

std::string Joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

std::vector<std::string> BashValues() {
  std::vector<std::string> lines;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies())
    lines.push_back("[" + policy.abbreviation + "]=\"" + Joined(policy.allowedValues, " ") + "\"");
  return lines;
}

std::vector<std::string> ZshValues() {
  std::vector<std::string> lines;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies())
    lines.push_back(policy.abbreviation + " '" + Joined(policy.allowedValues, " ") + "'");
  return lines;
}

std::vector<std::string> FishValueCases() {
  std::vector<std::vector<std::string>> valueLists;  // In the order first met.
  std::map<std::vector<std::string>, std::vector<std::string>> abbreviations;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    if (policy.allowedValues.empty()) continue;
    std::vector<std::string>& named = abbreviations[policy.allowedValues];
    if (named.empty()) valueLists.push_back(policy.allowedValues);
    named.push_back(policy.abbreviation);
  }
  std::vector<std::string> lines;
  for (const std::vector<std::string>& values : valueLists) {
    lines.push_back("case " + Joined(abbreviations[values], " "));
    lines.push_back("    printf '%s\\n' " + Joined(values, " "));
  }
  return lines;
}

std::vector<std::string> ManPolicyEntries() {
  std::vector<std::string> lines;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    lines.push_back(".TP");
    lines.push_back(".BI " + policy.abbreviation + "= value");
    lines.push_back("Element \\fB" + policy.elementName + "\\fP, " +
                    (policy.inUpdatePolicy ? "in UpdatePolicy." : "root level."));
    if (policy.allowedValues.empty()) {
      lines.push_back("Values: server names separated by \\fB,\\fP or \\fB;\\fP.");
    } else {
      std::vector<std::string> bold;
      for (const std::string& value : policy.allowedValues) bold.push_back("\\fB" + value + "\\fP");
      lines.push_back("Values: " + Joined(bold, ", ") + ".");
    }
    // The default is what a record holds for a policy the file leaves out;
    // the free-text policy is the server list, which is then empty.
    std::string value;
    const bool named = policy.read(LocalQLPolicyInfo(), value) && !value.empty();
    lines.push_back(named ? "Default: \\fB" + value + "\\fP." : "Default: no servers.");
  }
  return lines;
}

const std::map<std::string, std::function<std::vector<std::string>()>>& Blocks() {
  static const std::map<std::string, std::function<std::vector<std::string>()>> blocks = {
      {"@BASH_VALUES@", BashValues},
      {"@ZSH_VALUES@", ZshValues},
      {"@FISH_VALUE_CASES@", FishValueCases},
      {"@MAN_POLICY_ENTRIES@", ManPolicyEntries},
  };
  return blocks;
}

// The template filled in; false, with why, at an unknown placeholder.
bool Fill(std::istream& in, std::string& out, std::string& why) {
  const std::string abbreviations = Joined(PolicyCatalogue::Abbreviations(), " ");
  const std::regex placeholder("@[A-Z_]+@");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t start = line.find_first_not_of(" \t");
    const auto block =
        start == std::string::npos ? Blocks().end() : Blocks().find(line.substr(start));
    if (block != Blocks().end()) {
      for (const std::string& filled : block->second())
        out += line.substr(0, start) + filled + "\n";
      continue;
    }
    for (size_t at; (at = line.find("@ABBREVIATIONS@")) != std::string::npos;)
      line.replace(at, std::string("@ABBREVIATIONS@").size(), abbreviations);
    std::smatch unknown;
    if (std::regex_search(line, unknown, placeholder)) {
      why = "line " + std::to_string(number) + ": unknown placeholder " + unknown.str();
      return false;
    }
    out += line + "\n";
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fill_templates TEMPLATE OUTPUT\n");
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "fill_templates: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text, why;
  if (!Fill(in, text, why)) {
    std::fprintf(stderr, "fill_templates: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  if (!(out << text) || !out.flush()) {
    std::fprintf(stderr, "fill_templates: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
