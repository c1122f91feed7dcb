// The fish completion of EnableFIPS, driven in a real fish (the completion
// sourced, then `complete -C` on each command line), checked against the
// policy catalogue and the --help text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UsageOptions.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"

namespace {

const std::string kCompletion = std::string(VPN_BINARY_DIR) + "/fish/EnableFIPS.fish";

struct Completion {
  std::set<std::string> candidates;  // Without their descriptions.
  std::string failure;               // Set when fish could not be run.
};

// What fish offers for line (which holds no single quote), as the text each
// candidate would put in place of the word being completed.
Completion Complete(const std::string& line) {
  Completion result;
  testsupport::TempDir home;
  const std::string script =
      home.Write("complete.fish", "source '" + kCompletion + "'\ncomplete -C '" + line + "'\n");
  const std::string output = testsupport::RunCommand(
      "HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() + "' XDG_DATA_HOME='" +
      home.path() + "' fish --no-config '" + script + "'");
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      result.failure = "fish failed: " + output;
      break;
    }
    const std::string entry = output.substr(start, end - start);
    result.candidates.insert(entry.substr(0, entry.find('\t')));
    start = end + 1;
  }
  return result;
}

class FishCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::RunCommand("command -v fish >/dev/null") != "") {
      if (std::getenv("CI") != nullptr) FAIL() << "fish is not installed";
      GTEST_SKIP() << "fish is not installed";
    }
  }
};

TEST_F(FishCompletionTest, OffersEveryAbbreviationOfTheCatalogueFollowedByEquals) {
  std::set<std::string> expected;
  for (const std::string& abbreviation : PolicyCatalogue::Abbreviations())
    expected.insert(abbreviation + "=");
  const Completion c = Complete("EnableFIPS ");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.candidates, expected);
}

TEST_F(FishCompletionTest, OffersEachPolicysAllowedValuesInTheCataloguesForm) {
  for (const std::string& abbreviation : PolicyCatalogue::Abbreviations()) {
    std::set<std::string> expected;
    for (const std::string& value : PolicyCatalogue::Find(abbreviation)->allowedValues)
      expected.insert(abbreviation + "=" + value);
    const Completion c = Complete("EnableFIPS --yes " + abbreviation + "=");
    EXPECT_EQ(c.failure, "");
    EXPECT_EQ(c.candidates, expected) << abbreviation;
  }
}

TEST_F(FishCompletionTest, OffersTheOptionsOfTheHelpText) {
  const std::vector<std::string> usage = testsupport::UsageOptions(UsageText());
  ASSERT_FALSE(usage.empty());
  const Completion c = Complete("EnableFIPS -");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.candidates, std::set<std::string>(usage.begin(), usage.end()));
}

TEST_F(FishCompletionTest, CompletesWhatIsTyped) {
  const struct {
    const char* line;
    std::set<std::string> candidates;
  } cases[] = {
      {"EnableFIPS rtp=t", {"rtp=TLS"}},
      // Values match without regard to case, as the tool matches them.
      {"EnableFIPS rpc=CRED", {"rpc=Credentials", "rpc=CredentialsAndThumbprints"}},
      {"EnableFIPS fm=false rwl=T", {"rwl=true"}},
      {"EnableFIPS u", {"upsu=", "upcu=", "upvp=", "upip=", "upsp=", "upal="}},
      {"EnableFIPS --d", {"--dry-run", "--diff"}},
      {"EnableFIPS --status -", {"--format"}},
      {"EnableFIPS --status --format=", {"--format=text", "--format=json"}},
      // Nothing for the server list, unknown abbreviations, after --status,
      // or options after "--".
      {"EnableFIPS upal=vpn", {}},
      {"EnableFIPS xx=", {}},
      {"EnableFIPS --status ", {}},
      {"EnableFIPS -- -", {}},
      {"EnableFIPS fm=maybe", {}},
  };
  for (const auto& c : cases) {
    const Completion result = Complete(c.line);
    EXPECT_EQ(result.failure, "") << c.line;
    EXPECT_EQ(result.candidates, c.candidates) << c.line;
  }
}

}  // namespace
