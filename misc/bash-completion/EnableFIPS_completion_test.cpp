// The bash completion of EnableFIPS, driven in a real bash the way readline
// calls it (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT), checked against the
// policy catalogue and the --help text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/support/UsageOptions.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"

namespace {

const std::string kCompletion = std::string(VPN_BINARY_DIR) + "/bash-completion/EnableFIPS";

// Sources the completion, sets the completion variables from the environment
// and calls the function that `complete` registered for EnableFIPS, as
// readline would. Prints "registered: " and the complete command it registered, "nospace" when the
// function asked for no space after the word, then one "reply: WORD" line per COMPREPLY entry.
const char kDriver[] = R"bash(
source "$COMPLETION_FILE" || exit 1
echo "registered: $(complete -p EnableFIPS)"
compopt() { [[ $* == *nospace* ]] && echo nospace; }
mapfile -t COMP_WORDS <<<"$COMPLETION_WORDS"
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$COMPLETION_LINE
COMP_POINT=${#COMP_LINE}
[[ -n $COMPLETION_NO_EQUALS_BREAK ]] && COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
function=$(complete -p EnableFIPS | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
"$function" EnableFIPS "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for word in "${COMPREPLY[@]}"; do echo "reply: $word"; done
)bash";

struct Completion {
  std::vector<std::string> replies;
  bool nospace = false;
  std::string registered;
  std::string failure;  // Set when bash could not be run.
};

// Splits line into words as bash does for completion: at blanks and, when
// equalsBreaks, around each "=" (which becomes a word of its own). A line that
// ends in a blank completes a new, empty word.
std::vector<std::string> CompletionWords(const std::string& line, bool equalsBreaks) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    if (!equalsBreaks || word.find('=') == std::string::npos) {
      words.push_back(word);
      continue;
    }
    const size_t eq = word.find('=');
    words.push_back(word.substr(0, eq));
    words.push_back("=");
    if (eq + 1 < word.size()) words.push_back(word.substr(eq + 1));
  }
  if (!line.empty() && line.back() == ' ') words.push_back("");
  return words;
}

Completion Complete(const std::string& line, bool equalsBreaks = true) {
  Completion result;
  testsupport::TempDir dir;
  const std::string driver = dir.Write("driver.bash", kDriver);
  std::string words;
  for (const std::string& word : CompletionWords(line, equalsBreaks)) words += word + "\n";
  words.pop_back();
  setenv("COMPLETION_FILE", kCompletion.c_str(), 1);
  setenv("COMPLETION_WORDS", words.c_str(), 1);
  setenv("COMPLETION_LINE", line.c_str(), 1);
  if (equalsBreaks)
    unsetenv("COMPLETION_NO_EQUALS_BREAK");
  else
    setenv("COMPLETION_NO_EQUALS_BREAK", "1", 1);
  std::FILE* pipe = popen(("bash --norc --noprofile '" + driver + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    result.failure = "popen failed";
    return result;
  }
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) result.failure = "bash failed: " + output;
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    if (text.rfind("reply: ", 0) == 0)
      result.replies.push_back(text.substr(7));
    else if (text == "nospace")
      result.nospace = true;
    else if (text.rfind("registered: ", 0) == 0)
      result.registered = text.substr(12);
    else
      result.failure += "unexpected output: " + text + "\n";
  }
  return result;
}

std::set<std::string> AsSet(const std::vector<std::string>& words) {
  return std::set<std::string>(words.begin(), words.end());
}

TEST(EnableFIPSCompletionTest, RegistersAFunctionForTheCommand) {
  const Completion c = Complete("EnableFIPS ");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.registered, "complete -F _EnableFIPS EnableFIPS");
}

TEST(EnableFIPSCompletionTest, OffersEveryAbbreviationOfTheCatalogueFollowedByEquals) {
  std::vector<std::string> expected;
  for (const std::string& abbreviation : PolicyCatalogue::Abbreviations())
    expected.push_back(abbreviation + "=");
  const Completion c = Complete("EnableFIPS ");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.replies, expected);
  EXPECT_TRUE(c.nospace) << "a space after \"fm=\" would end the argument";
}

TEST(EnableFIPSCompletionTest, OffersEachPolicysAllowedValuesInTheCataloguesForm) {
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    const std::string& abbreviation = policy.abbreviation;
    // The free-text server list has an empty list and gets nothing.
    const std::vector<std::string>& allowed = policy.allowedValues;
    for (bool equalsBreaks : {true, false}) {
      const Completion c = Complete("EnableFIPS --yes " + abbreviation + "=", equalsBreaks);
      EXPECT_EQ(c.failure, "");
      std::vector<std::string> expected;
      for (const std::string& value : allowed)
        expected.push_back(equalsBreaks ? value : abbreviation + "=" + value);
      EXPECT_EQ(c.replies, expected) << abbreviation << (equalsBreaks ? "" : " (no = break)");
    }
  }
}

TEST(EnableFIPSCompletionTest, OffersTheLongOptionsOfTheHelpText) {
  std::set<std::string> expected;
  for (const std::string& option : testsupport::UsageOptions(UsageText()))
    if (option.rfind("--", 0) == 0) expected.insert(option);
  ASSERT_FALSE(expected.empty());
  const Completion c = Complete("EnableFIPS -");
  EXPECT_EQ(c.failure, "");
  // An option that takes a value is offered with its "=".
  std::set<std::string> offered;
  for (std::string reply : c.replies) {
    if (reply.back() == '=') reply.pop_back();
    offered.insert(reply);
  }
  EXPECT_EQ(offered, expected);
}

TEST(EnableFIPSCompletionTest, AnOptionsEqualsSignIsNotFollowedByASpace) {
  EXPECT_TRUE(Complete("EnableFIPS --status --form").nospace);
  EXPECT_FALSE(Complete("EnableFIPS --che").nospace);
}

TEST(EnableFIPSCompletionTest, CompletesWhatIsTyped) {
  const struct {
    const char* line;
    bool equalsBreaks;
    std::set<std::string> replies;
  } cases[] = {
      {"EnableFIPS rtp=t", true, {"TLS"}},
      {"EnableFIPS rtp=ip", false, {"rtp=IPSec"}},
      // Values match without regard to case, as the tool matches them.
      {"EnableFIPS rpc=CRED", true, {"Credentials", "CredentialsAndThumbprints"}},
      {"EnableFIPS fm=false rwl=T", true, {"true"}},
      {"EnableFIPS u", true, {"upsu=", "upcu=", "upvp=", "upip=", "upsp=", "upal="}},
      {"EnableFIPS --s", true, {"--status", "--strict"}},
      {"EnableFIPS --dry-run -",
       true,
       {"--help", "--version", "--status", "--format=", "--dry-run", "--check", "--diff", "--yes",
        "--no-restart", "--strict", "--"}},
      {"EnableFIPS --ch", true, {"--check"}},
      {"EnableFIPS --d", true, {"--dry-run", "--diff"}},
      // After --status only its --format, and the formats after "=".
      {"EnableFIPS --status -", true, {"--format="}},
      {"EnableFIPS --status --format=", true, {"text", "json"}},
      {"EnableFIPS --status --format=j", false, {"--format=json"}},
      {"EnableFIPS --status fm", true, {}},
      // Nothing for the server list, unknown abbreviations, after --status,
      // or options after "--".
      {"EnableFIPS upal=vpn", true, {}},
      {"EnableFIPS xx=", true, {}},
      {"EnableFIPS FM=", true, {}},
      {"EnableFIPS --status ", true, {}},
      {"EnableFIPS --format=x", true, {}},
      {"EnableFIPS -- -", true, {}},
      {"EnableFIPS fm=maybe", true, {}},
  };
  for (const auto& c : cases) {
    const Completion result = Complete(c.line, c.equalsBreaks);
    EXPECT_EQ(result.failure, "") << c.line;
    EXPECT_EQ(AsSet(result.replies), c.replies) << c.line;
  }
}

}  // namespace
