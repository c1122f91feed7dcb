// The bash, zsh and fish completions of EnableFIPS, each driven in its real
// shell and checked against the policy catalogue and the --help text by the
// same cases. A small adapter per shell turns what the shell offers into whole
// words (the text that would stand in place of the word being completed):
//   bash: the function that `complete` registered, called as readline calls it
//         (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT), once with "=" in
//         COMP_WORDBREAKS and once without; both must agree;
//   zsh:  an interactive zsh through a pseudo-terminal (compinit with the
//         completion's folder in fpath, Tab after the line), each match
//         recorded as zsh would insert it by a compadd wrapper;
//   fish: the completion sourced, then `complete -C` on the line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UsageOptions.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"

namespace {

const std::string kBuilt = VPN_BINARY_DIR;  // Where the build put the completions.

struct Completion {
  std::vector<std::string> words;  // Whole words, in the order offered.
  bool nospace = false;            // bash: no space is to follow the word.
  std::string failure;             // Set when the shell did not run to its end.
};

// One shell's way of completing a command line.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual const char* program() const = 0;
  virtual Completion Complete(const std::string& line) const = 0;
  // fish offers options as -h and --format (without "="); bash and zsh offer
  // only long options, one that takes a value with its "=".
  virtual bool offersShortOptions() const { return false; }
  // fish sorts its candidates; bash and zsh keep the catalogue's order.
  virtual bool keepsOrder() const { return true; }
  // fish falls back to candidates that hold the typed text anywhere when
  // none starts with it ("x" finds "text"); bash and zsh match prefixes.
  virtual bool matchesSubstrings() const { return false; }
};

// Runs script with bash and returns what it printed; failure set when bash failed.
std::string RunBash(const std::string& script, std::string& failure) {
  std::FILE* pipe = popen(("bash --norc --noprofile '" + script + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    failure = "popen failed";
    return "";
  }
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) failure = "bash failed: " + output;
  return output;
}

class Bash : public Shell {
 public:
  const char* program() const override { return "bash"; }

  Completion Complete(const std::string& line) const override {
    Completion broken = Run(line, true), whole = Run(line, false);
    // With "=" breaking words readline replaces only the text after it.
    const std::string word = line.substr(line.find_last_of(' ') + 1);
    const size_t eq = word.find('=');
    if (eq != std::string::npos)
      for (std::string& reply : broken.words) reply = word.substr(0, eq + 1) + reply;
    if (broken.failure.empty() && broken.words != whole.words)
      broken.failure = "the replies differ with and without \"=\" in COMP_WORDBREAKS";
    broken.failure += whole.failure;
    return broken;
  }

  // The complete command the completion registered.
  static std::string Registered() {
    std::string registered;
    Run("EnableFIPS ", true, &registered);
    return registered;
  }

 private:
  // Sources the completion, sets the completion variables from the
  // environment and calls the function that `complete` registered, as
  // readline would. Prints "registered: " and the complete command,
  // "nospace" when the function asked for no space after the word, then one
  // "reply: WORD" line per COMPREPLY entry.
  static constexpr const char* kDriver = R"bash(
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

  // Splits line into words as bash does for completion: at blanks and, when
  // equalsBreaks, around each "=" (which becomes a word of its own). A line
  // that ends in a blank completes a new, empty word.
  static std::vector<std::string> Words(const std::string& line, bool equalsBreaks) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
      const size_t eq = word.find('=');
      if (!equalsBreaks || eq == std::string::npos) {
        words.push_back(word);
        continue;
      }
      words.push_back(word.substr(0, eq));
      words.push_back("=");
      if (eq + 1 < word.size()) words.push_back(word.substr(eq + 1));
    }
    if (!line.empty() && line.back() == ' ') words.push_back("");
    return words;
  }

  static Completion Run(const std::string& line, bool equalsBreaks,
                        std::string* registered = nullptr) {
    Completion result;
    testsupport::TempDir dir;
    const std::string driver = dir.Write("driver.bash", kDriver);
    std::string words;
    for (const std::string& word : Words(line, equalsBreaks)) words += word + "\n";
    words.pop_back();
    setenv("COMPLETION_FILE", (kBuilt + "/bash-completion/EnableFIPS").c_str(), 1);
    setenv("COMPLETION_WORDS", words.c_str(), 1);
    setenv("COMPLETION_LINE", line.c_str(), 1);
    if (equalsBreaks)
      unsetenv("COMPLETION_NO_EQUALS_BREAK");
    else
      setenv("COMPLETION_NO_EQUALS_BREAK", "1", 1);
    std::istringstream lines(RunBash(driver, result.failure));
    std::string text;
    while (std::getline(lines, text)) {
      if (text.rfind("reply: ", 0) == 0)
        result.words.push_back(text.substr(7));
      else if (text == "nospace")
        result.nospace = true;
      else if (text.rfind("registered: ", 0) == 0 && registered != nullptr)
        *registered = text.substr(12);
      else if (text.rfind("registered: ", 0) != 0)
        result.failure += "unexpected output: " + text + "\n";
    }
    return result;
  }
};

// Reads what the terminal shows, into screen, until the marker line is in
// the file at path or, with an empty path, marker is on the screen, or the
// time is up (generous: this only proves that nothing hangs).
bool WaitFor(int master, std::string& screen, const std::string& path, const std::string& marker) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (path.empty() ? screen.find(marker) != std::string::npos
                     : testsupport::ReadFile(path).find(marker + "\n") != std::string::npos)
      return true;
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<size_t>(n));
    }
  }
  return false;
}

class Zsh : public Shell {
 public:
  const char* program() const override { return "zsh"; }

  // Types line into a fresh interactive zsh, presses Tab, and returns the
  // matches that the completion offered.
  Completion Complete(const std::string& line) const override {
    Completion result;
    testsupport::TempDir home;
    const std::string out = home.PathTo("matches");
    const std::string capture = home.Write("capture.zsh", kCapture);
    winsize size = {};
    size.ws_row = 60;
    size.ws_col = 200;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
      result.failure = "forkpty failed";
      return result;
    }
    if (pid == 0) {
      setenv("HOME", home.path().c_str(), 1);
      setenv("TERM", "vt100", 1);
      setenv("COMPLETION_OUT", out.c_str(), 1);
      execlp("zsh", "zsh", "-f", "-i", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto type = [&](const std::string& keys) {
      return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    };
    // No listing or menu on Tab: the wrapper records the matches all the
    // same. Keys typed before the line editor has started may be thrown
    // away, so the line waits for the prompt that the set-up ends with, and
    // nothing more is typed until the completion has ended.
    std::string screen;
    type("unsetopt auto_list list_ambiguous auto_menu; fpath=('" + kBuilt +
         "/zsh' $fpath); autoload -Uz compinit; compinit -u -d '" + home.PathTo("zcompdump") +
         "'; source '" + capture + "'; PS1='zsh''-ready> '\n");
    if (!WaitFor(master, screen, "", "zsh-ready> ")) {
      result.failure = "zsh did not start: " + screen;
    } else {
      type(line + "\t");
      if (!WaitFor(master, screen, out, "done"))
        result.failure = "no completion: " + testsupport::ReadFile(out);
      type("\x15");  // Ctrl-U clears the line.
    }
    type("exit\n");
    End(pid, master);
    const std::string text = testsupport::ReadFile(out);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      const std::string entry = text.substr(start, end - start);
      if (entry.rfind("match: ", 0) == 0) result.words.push_back(entry.substr(7));
      start = end + 1;
    }
    return result;
  }

 private:
  // Defines compadd as a wrapper that writes one "match: TEXT" line per match
  // to $COMPLETION_OUT: the ignored prefix (IPREFIX), the match and its suffix
  // (none for the default space), then adds the matches as the builtin would;
  // and binds Tab to completion followed by a "done" line.
  static constexpr const char* kCapture = R"zsh(
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a __hits __suffix
  builtin compadd -A __hits "$@"
  zparseopts -E S:=__suffix
  local __hit
  for __hit in $__hits; do
    print -r -- "match: $IPREFIX$__hit${__suffix[2]}" >> $COMPLETION_OUT
  done
  builtin compadd "$@"
}
# Tab completes, then marks the end of the completion in the file.
zle -C __complete complete-word _main_complete
__complete_and_mark() {
  zle __complete
  print -r -- done >> $COMPLETION_OUT
}
zle -N __complete_and_mark
bindkey '^I' __complete_and_mark
)zsh";

  // Lets the shell end; a hung one is killed.
  static void End(pid_t pid, int master) {
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      char buffer[4096];
      pollfd fd = {master, POLLIN, 0};
      if (poll(&fd, 1, 50) > 0 && read(master, buffer, sizeof buffer) <= 0) {
        waitpid(pid, nullptr, 0);
        break;
      }
      if (i == 199) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    close(master);
  }
};

class Fish : public Shell {
 public:
  const char* program() const override { return "fish"; }
  bool offersShortOptions() const override { return true; }
  bool keepsOrder() const override { return false; }
  bool matchesSubstrings() const override { return true; }

  // What fish offers for line (which holds no single quote), without the
  // candidates' descriptions.
  Completion Complete(const std::string& line) const override {
    Completion result;
    testsupport::TempDir home;
    const std::string script =
        home.Write("complete.fish",
                   "source '" + kBuilt + "/fish/EnableFIPS.fish'\ncomplete -C '" + line + "'\n");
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
      result.words.push_back(entry.substr(0, entry.find('\t')));
      start = end + 1;
    }
    return result;
  }
};

std::set<std::string> AsSet(const std::vector<std::string>& words) {
  return std::set<std::string>(words.begin(), words.end());
}

// An option's words without the "=" that bash and zsh offer after one that
// takes a value ("--format=" is "--format"), so that the shells compare alike.
std::set<std::string> Options(const std::vector<std::string>& words) {
  std::set<std::string> options;
  for (std::string word : words) {
    if (word.rfind("-", 0) == 0 && word.back() == '=') word.pop_back();
    options.insert(word);
  }
  return options;
}

class CompletionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string name = GetParam();
    if (name == "bash") shell_ = std::make_unique<Bash>();
    if (name == "zsh") shell_ = std::make_unique<Zsh>();
    if (name == "fish") shell_ = std::make_unique<Fish>();
    ASSERT_NE(shell_, nullptr) << name;
    if (testsupport::RunCommand("command -v " + name + " >/dev/null") != "")
      SANDBOX_SKIP(name + " is not installed");
  }

  // Compares the words offered with expected, in order where the shell keeps it.
  void ExpectWords(const Completion& c, const std::vector<std::string>& expected,
                   const std::string& what) const {
    EXPECT_EQ(c.failure, "") << what;
    if (shell_->keepsOrder()) {
      EXPECT_EQ(c.words, expected) << what;
    } else {
      EXPECT_EQ(AsSet(c.words), AsSet(expected)) << what;
    }
  }

  std::unique_ptr<Shell> shell_;
};

TEST_P(CompletionTest, OffersEveryAbbreviationOfTheCatalogueFollowedByEquals) {
  std::vector<std::string> expected;
  for (const std::string& abbreviation : PolicyCatalogue::Abbreviations())
    expected.push_back(abbreviation + "=");
  const Completion c = shell_->Complete("EnableFIPS ");
  ExpectWords(c, expected, "EnableFIPS ");
  if (std::string(GetParam()) == "bash") {
    EXPECT_TRUE(c.nospace) << "a space after \"fm=\" would end the argument";
  }
}

TEST_P(CompletionTest, OffersEachPolicysAllowedValuesInTheCataloguesForm) {
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    // The free-text server list has an empty list and gets nothing.
    std::vector<std::string> expected;
    for (const std::string& value : policy.allowedValues)
      expected.push_back(policy.abbreviation + "=" + value);
    const std::string line = "EnableFIPS --yes " + policy.abbreviation + "=";
    ExpectWords(shell_->Complete(line), expected, line);
  }
}

// Before any option and after one that lets others follow.
TEST_P(CompletionTest, OffersTheOptionsOfTheHelpText) {
  std::set<std::string> expected;
  for (const std::string& option : testsupport::UsageOptions(UsageText()))
    if (option.rfind("--", 0) == 0 || shell_->offersShortOptions()) expected.insert(option);
  ASSERT_FALSE(expected.empty());
  for (const char* line : {"EnableFIPS -", "EnableFIPS --dry-run -"}) {
    const Completion c = shell_->Complete(line);
    EXPECT_EQ(c.failure, "") << line;
    EXPECT_EQ(Options(c.words), expected) << line;
  }
}

TEST_P(CompletionTest, CompletesWhatIsTyped) {
  const struct {
    const char* line;
    std::set<std::string> words;
    bool prefixOnly = false;  // Holds only where the shell matches prefixes alone.
  } cases[] = {
      {"EnableFIPS rtp=t", {"rtp=TLS"}},
      {"EnableFIPS rtp=ip", {"rtp=IPSec"}},
      // Values match without regard to case, as the tool matches them.
      {"EnableFIPS rpc=CRED", {"rpc=Credentials", "rpc=CredentialsAndThumbprints"}},
      {"EnableFIPS fm=false rwl=T", {"rwl=true"}},
      {"EnableFIPS u", {"upsu=", "upcu=", "upvp=", "upip=", "upsp=", "upal="}},
      {"EnableFIPS --s", {"--status", "--strict"}},
      {"EnableFIPS --ch", {"--check"}},
      {"EnableFIPS --re", {"--restore", "--restart-agent"}},
      {"EnableFIPS --d", {"--dry-run", "--diff"}},
      // After --status only its --format, and the formats after "=".
      {"EnableFIPS --status -", {"--format"}},
      {"EnableFIPS --status --format=", {"--format=text", "--format=json"}},
      {"EnableFIPS --status --format=j", {"--format=json"}},
      {"EnableFIPS --status fm", {}},
      // A run that writes, restores or restarts the agent tells its outcome
      // in either format; only --format follows --restart-agent.
      {"EnableFIPS --yes --no-restart --format=j", {"--format=json"}},
      {"EnableFIPS --restore --form", {"--format"}},
      {"EnableFIPS --restart-agent -", {"--format"}},
      {"EnableFIPS --restart-agent --format=", {"--format=text", "--format=json"}},
      {"EnableFIPS --restart-agent ", {}},
      // Nothing for the server list, unknown abbreviations, after --status,
      // or options after "--".
      {"EnableFIPS upal=vpn", {}},
      {"EnableFIPS xx=", {}},
      {"EnableFIPS FM=", {}},
      {"EnableFIPS --status ", {}},
      {"EnableFIPS --format=x", {}, true},
      {"EnableFIPS -- -", {}},
      {"EnableFIPS fm=maybe", {}},
  };
  for (const auto& c : cases) {
    if (c.prefixOnly && shell_->matchesSubstrings()) continue;
    const Completion result = shell_->Complete(c.line);
    EXPECT_EQ(result.failure, "") << c.line;
    EXPECT_EQ(Options(result.words), c.words) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest, ::testing::Values("bash", "zsh", "fish"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// What only bash has: the registration, and readline's space after a word.
TEST(BashCompletionTest, RegistersAFunctionForTheCommand) {
  EXPECT_EQ(Bash::Registered(), "complete -F _EnableFIPS EnableFIPS");
}

TEST(BashCompletionTest, AnOptionsEqualsSignIsNotFollowedByASpace) {
  EXPECT_TRUE(Bash().Complete("EnableFIPS --status --form").nospace);
  EXPECT_FALSE(Bash().Complete("EnableFIPS --che").nospace);
}

}  // namespace
