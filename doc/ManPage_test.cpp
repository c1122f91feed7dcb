// The manual page against the tool itself: its policy list against the
// policy catalogue, its options against the --help text, its version against
// --version, its audit rule against the one the packages install, and its
// rendering by groff and man without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UsageOptions.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"

namespace {

using testsupport::RunCommand;

const std::string kPage = std::string(VPN_BINARY_DIR) + "/EnableFIPS.8";

// The lines of the page's section named title (".SH title"), without the
// heading; empty when there is no such section.
std::vector<std::string> Section(const std::string& page, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH " + title || line == ".SH \"" + title + "\"";
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// What the page says about one policy argument.
struct PagePolicy {
  std::string abbreviation;
  std::string element;
  bool inUpdatePolicy = false;
  std::vector<std::string> values;  // Empty for the free-text server list.
  bool freeText = false;
  std::string defaultValue;  // "" for "no servers".
};

// Reads the ".TP / .BI abbr= value / Element ..., GROUP. / Values: ... /
// Default: ..." entries of POLICY ARGUMENTS. An entry that does not keep that
// form fails the test.
std::vector<PagePolicy> PolicyEntries(const std::string& page) {
  const std::vector<std::string> lines = Section(page, "POLICY ARGUMENTS");
  const std::regex head(R"(^\.BI ([a-z]+)= value$)");
  const std::regex element(R"(^Element \\fB(\w+)\\fP, (root level|in UpdatePolicy)\.$)");
  const std::regex values(R"(^Values: (.*)\.$)");
  const std::regex value(R"(\\fB([^\\]+)\\fP)");
  const std::regex defaultLine(R"(^Default: (\\fB([^\\]+)\\fP|no servers)\.$)");
  std::vector<PagePolicy> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    std::smatch m;
    if (i + 4 >= lines.size() || !std::regex_match(lines[i + 1], m, head)) {
      ADD_FAILURE() << "entry after line '" << lines[i] << "' does not start with .BI abbr= value";
      continue;
    }
    PagePolicy policy;
    policy.abbreviation = m[1];
    if (!std::regex_match(lines[i + 2], m, element)) {
      ADD_FAILURE() << policy.abbreviation << ": no element line: " << lines[i + 2];
      continue;
    }
    policy.element = m[1];
    policy.inUpdatePolicy = m[2] == "in UpdatePolicy";
    if (!std::regex_match(lines[i + 3], m, values)) {
      ADD_FAILURE() << policy.abbreviation << ": no values line: " << lines[i + 3];
      continue;
    }
    const std::string list = m[1];
    policy.freeText = list.rfind("server names separated by", 0) == 0;
    if (!policy.freeText)
      for (std::sregex_iterator it(list.begin(), list.end(), value), end; it != end; ++it)
        policy.values.push_back((*it)[1]);
    if (!std::regex_match(lines[i + 4], m, defaultLine)) {
      ADD_FAILURE() << policy.abbreviation << ": no default line: " << lines[i + 4];
      continue;
    }
    policy.defaultValue = m[2];
    entries.push_back(policy);
  }
  return entries;
}

// The option names of the OPTIONS section's entries: the line after each .TP,
// with its macro, quotes, commas and escapes removed ("\-" is "-").
std::set<std::string> OptionEntries(const std::string& page) {
  const std::vector<std::string> lines = Section(page, "OPTIONS");
  std::set<std::string> names;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    std::string text = std::regex_replace(lines[i + 1], std::regex(R"(^\.[A-Z]+ )"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"([",])"), " ");
    // "--format= format": the option's name without its value.
    text = std::regex_replace(text, std::regex(R"(=.*)"), "");
    std::istringstream words(text);
    std::string word;
    while (words >> word) names.insert(word);
  }
  return names;
}

class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = testsupport::ReadFile(kPage);
    ASSERT_FALSE(page_.empty()) << kPage;
  }
  std::string page_;
};

TEST_F(ManPageTest, PolicyListIsTheCatalogue) {
  const std::vector<PagePolicy> entries = PolicyEntries(page_);
  std::vector<std::string> listed;
  for (const PagePolicy& entry : entries) listed.push_back(entry.abbreviation);
  EXPECT_EQ(listed, PolicyCatalogue::Abbreviations());

  for (const PagePolicy& entry : entries) {
    const PolicyDefinition* policy = PolicyCatalogue::Find(entry.abbreviation);
    ASSERT_NE(policy, nullptr) << entry.abbreviation << " is not in the catalogue";
    EXPECT_EQ(entry.element, policy->elementName) << entry.abbreviation;
    EXPECT_EQ(entry.inUpdatePolicy, policy->inUpdatePolicy) << entry.abbreviation;
    EXPECT_EQ(entry.freeText, policy->allowedValues.empty()) << entry.abbreviation;
    EXPECT_EQ(entry.values, policy->allowedValues) << entry.abbreviation;
    // What a record holds for a policy that the file leaves out, in the form
    // --status gives it; the server list is then empty.
    std::string value;
    const bool named = policy->read(LocalQLPolicyInfo(), value);
    EXPECT_TRUE(named || entry.freeText) << entry.abbreviation;
    EXPECT_EQ(entry.defaultValue, value) << entry.abbreviation;
  }
}

TEST_F(ManPageTest, OptionsAreThoseOfTheHelpText) {
  const std::vector<std::string> usage = testsupport::UsageOptions(UsageText());
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(OptionEntries(page_), std::set<std::string>(usage.begin(), usage.end()));
}

TEST_F(ManPageTest, HeaderCarriesTheToolsVersion) {
  std::string version = VersionText();  // "EnableFIPS 1.0.0\n"
  version.pop_back();
  const std::string header = page_.substr(page_.find("\n.TH ") + 1);
  EXPECT_NE(header.substr(0, header.find('\n')).find('"' + version + '"'), std::string::npos)
      << header.substr(0, header.find('\n'));
}

// The watch rule that AUDIT RECORDS shows is the one the packages install.
TEST_F(ManPageTest, AuditRuleIsTheShippedOne) {
  std::istringstream rules(testsupport::ReadFile(AUDIT_RULES));
  std::string rule;
  while (std::getline(rules, rule) && rule.rfind("-w ", 0) != 0) {
  }
  ASSERT_EQ(rule.rfind("-w ", 0), 0u) << "no watch rule in " << AUDIT_RULES;
  std::string section;
  for (const std::string& line : Section(page_, "AUDIT RECORDS")) section += line + "\n";
  section = std::regex_replace(section, std::regex(R"(\\-)"), "-");
  EXPECT_NE(section.find("\n" + rule + "\n"), std::string::npos) << rule;
}

// Any output is a warning: groff with every warning on, and man as lintian
// runs it, at 80 columns.
TEST_F(ManPageTest, RendersWithoutWarnings) {
  EXPECT_EQ(RunCommand("groff -man -ww -z '" + kPage + "'"), "");
  EXPECT_EQ(RunCommand("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l '" + kPage +
                       "' >/dev/null"),
            "");
}

}  // namespace
