// The zsh completion of EnableFIPS, driven in a real interactive zsh through
// a pseudo-terminal (compinit with the completion's folder in fpath, a Tab
// typed after each command line), checked against the policy catalogue and
// the --help text. Each match is recorded as zsh would insert it by a
// compadd wrapper that the session defines.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

const std::string kCompletionDir = std::string(VPN_BINARY_DIR) + "/zsh";

// Defines compadd as a wrapper that writes one "match: TEXT" line per match
// to $COMPLETION_OUT: the ignored prefix (IPREFIX), the match and its suffix
// (none for the default space), then adds the matches as the builtin would;
// and binds Tab to completion followed by a "done" line.
const char kCapture[] = R"zsh(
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

struct Completion {
  std::vector<std::string> matches;
  std::string failure;  // Set when the session did not run to its end.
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

// Types line into a fresh interactive zsh, presses Tab, and returns the
// matches that the completion offered.
Completion Complete(const std::string& line) {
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
  // No listing or menu on Tab: the wrapper records the matches all the same.
  // Keys typed before the line editor has started may be thrown away, so the
  // line waits for the prompt that the set-up ends with, and nothing more is
  // typed until the completion has ended.
  std::string screen;
  type("unsetopt auto_list list_ambiguous auto_menu; fpath=('" + kCompletionDir +
       "' $fpath); autoload -Uz compinit; compinit -u -d '" + home.PathTo("zcompdump") +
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
  // Let the shell end; a hung one is killed.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      close(master);
      break;
    }
    char buffer[4096];
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0 && read(master, buffer, sizeof buffer) <= 0) {
      waitpid(pid, nullptr, 0);
      close(master);
      break;
    }
    if (i == 199) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(master);
    }
  }
  const std::string text = testsupport::ReadFile(out);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const std::string entry = text.substr(start, end - start);
    if (entry.rfind("match: ", 0) == 0) result.matches.push_back(entry.substr(7));
    start = end + 1;
  }
  return result;
}

std::set<std::string> AsSet(const std::vector<std::string>& words) {
  return std::set<std::string>(words.begin(), words.end());
}

class ZshCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::RunCommand("command -v zsh >/dev/null") != "") {
      if (std::getenv("CI") != nullptr) FAIL() << "zsh is not installed";
      GTEST_SKIP() << "zsh is not installed";
    }
  }
};

TEST_F(ZshCompletionTest, OffersEveryAbbreviationOfTheCatalogueFollowedByEquals) {
  std::vector<std::string> expected;
  for (const std::string& abbreviation : PolicyCatalogue::Abbreviations())
    expected.push_back(abbreviation + "=");
  const Completion c = Complete("EnableFIPS ");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.matches, expected);
}

TEST_F(ZshCompletionTest, OffersEachPolicysAllowedValuesInTheCataloguesForm) {
  for (const std::string& abbreviation : PolicyCatalogue::Abbreviations()) {
    std::vector<std::string> expected;
    for (const std::string& value : PolicyCatalogue::Find(abbreviation)->allowedValues)
      expected.push_back(abbreviation + "=" + value);
    const Completion c = Complete("EnableFIPS --yes " + abbreviation + "=");
    EXPECT_EQ(c.failure, "");
    EXPECT_EQ(c.matches, expected) << abbreviation;
  }
}

TEST_F(ZshCompletionTest, OffersTheLongOptionsOfTheHelpText) {
  std::set<std::string> expected;
  for (const std::string& option : testsupport::UsageOptions(UsageText()))
    if (option.rfind("--", 0) == 0) expected.insert(option);
  ASSERT_FALSE(expected.empty());
  const Completion c = Complete("EnableFIPS -");
  EXPECT_EQ(c.failure, "");
  // An option that takes a value is offered with its "=".
  std::set<std::string> offered;
  for (std::string match : c.matches) {
    if (match.back() == '=') match.pop_back();
    offered.insert(match);
  }
  EXPECT_EQ(offered, expected);
}

TEST_F(ZshCompletionTest, CompletesWhatIsTyped) {
  const struct {
    const char* line;
    std::set<std::string> matches;
  } cases[] = {
      {"EnableFIPS rtp=t", {"rtp=TLS"}},
      // Values match without regard to case, as the tool matches them.
      {"EnableFIPS rpc=CRED", {"rpc=Credentials", "rpc=CredentialsAndThumbprints"}},
      {"EnableFIPS fm=false rwl=T", {"rwl=true"}},
      {"EnableFIPS u", {"upsu=", "upcu=", "upvp=", "upip=", "upsp=", "upal="}},
      {"EnableFIPS --d", {"--dry-run", "--diff"}},
      {"EnableFIPS --status -", {"--format="}},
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
    EXPECT_EQ(AsSet(result.matches), c.matches) << c.line;
  }
}

}  // namespace
