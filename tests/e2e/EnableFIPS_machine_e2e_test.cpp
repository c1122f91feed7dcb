// End-to-end tests of EnableFIPS's machine interfaces: --check and --diff
// (their exit statuses, a diff that the real patch applies byte for byte) and
// --status in both forms (JSON read by jq and Python's json module, text
// lines pasted back through a real shell), as root and as an ordinary user,
// on policy files that a run wrote and on files written by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sandbox::RunResult;
using sandbox::ToolSandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kPolicyPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const uid_t kNobodyUid = 65534;

struct User {
  const char* name;
  uid_t uid;
};
const User kUsers[] = {{"root", 0}, {"nobody", kNobodyUid}};

// Server names that quoting, escaping and line-based readers get wrong:
// quotes, a backslash, shell syntax, a tab and a line feed, non-ASCII text,
// a line separator, what ends a CDATA section.
const std::vector<std::string> kHostileServers = {
    "say \"hi\"",       "it's",           "back\\slash",
    "$(id) `id` *",     "tab\tand\nfeed", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
    "ls\xE2\x80\xA8ps", "x]]>y",
};

// A policy file as a hand would write it: the hostile names (escaped for
// XML), a carriage return as a character reference, no final line feed.
std::string HandWrittenPolicy() {
  std::string file =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvalinkLocalPolicy>\n"
      "<FipsMode>true</FipsMode>\n<RestrictTunnelProtocols>IPSec</RestrictTunnelProtocols>\n"
      "<UpdatePolicy><AuthorizedServerList>\n";
  for (const std::string& server : kHostileServers) {
    std::string escaped;
    for (const char c : server) {
      if (c == '&')
        escaped += "&amp;";
      else if (c == '<')
        escaped += "&lt;";
      else if (c == '>')
        escaped += "&gt;";
      else if (c == '"')
        escaped += "&quot;";
      else
        escaped += c;
    }
    file += "<ServerName>" + escaped + "</ServerName>\n";
  }
  file += "<ServerName>c&#13;r</ServerName>\n";
  return file + "</AuthorizedServerList></UpdatePolicy></QuorvalinkLocalPolicy>";
}

// Where a case should fail rather than skip when a peer program is missing.
bool Installed(const char* program) {
  return RunCommand(std::string("command -v ") + program + " >/dev/null") == "";
}

// Skips the test, saying why, when program is not installed; under CI that
// is a failure (SANDBOX_SKIP).
#define SKIP_WITHOUT_PROGRAM(program)                                                  \
  do {                                                                                 \
    if (!Installed(program)) SANDBOX_SKIP(std::string(program) + " is not installed"); \
  } while (0)

class MachineInterfaceTest : public EnableFipsTest {
 public:
  using EnableFipsTest::box_;
  using EnableFipsTest::Run;

  // Writes the policy file the way an ordinary run with args does.
  void WriteWith(const std::vector<std::string>& args) {
    std::vector<std::string> run = {"--yes", "--no-restart"};
    run.insert(run.end(), args.begin(), args.end());
    RunResult r = Run(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }

  // The document a run with args would write, as --dry-run prints it.
  std::string DocumentOf(const std::vector<std::string>& args) {
    std::vector<std::string> run = {"--dry-run"};
    run.insert(run.end(), args.begin(), args.end());
    RunResult r = Run(run);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  }

 protected:
  static void Script() { InstallScript("/etc/init.d"); }
  bool Restarted() const { return fs::exists(box_.OptPath(kScriptArgs)); }
  bool CanRunAs(uid_t uid) { return uid == 0 || ToolSandbox::CanSwitchUser(); }
};

TEST_F(MachineInterfaceTest, CheckAndDiffTellWhetherARunWouldChangeTheFile) {
  struct Case {
    const char* name;
    std::function<void(MachineInterfaceTest&)> setUp;
    std::vector<std::string> args;
    int status;           // As root; nobody gets the same unless nobodyStatus is set.
    int nobodyStatus;     // -1: the same as root's.
    std::string errPart;  // Standard error, or a part of it when the run fails.
  };
  const std::vector<std::string> args = {"rtp=tls", "upal=vpn1;vpn2"};
  const Case cases[] = {
      {"the file a run with the same arguments wrote",
       [&](MachineInterfaceTest& t) { t.WriteWith(args); }, args, 0, -1, ""},
      {"the same arguments, differently written",
       [&](MachineInterfaceTest& t) { t.WriteWith(args); },
       {"upal=vpn1,vpn2", "RTP=x", "rtp=TLS"},
       0,
       -1,
       "EnableFIPS: warning: ignoring undefined abbreviation RTP\n"},
      {"other arguments",
       [&](MachineInterfaceTest& t) { t.WriteWith(args); },
       {"rtp=ipsec"},
       1,
       -1,
       ""},
      {"the same policies with fm=false",
       [&](MachineInterfaceTest& t) { t.WriteWith(args); },
       {"rtp=tls", "upal=vpn1;vpn2", "fm=false"},
       1,
       -1,
       ""},
      {"no file", [](MachineInterfaceTest&) {}, args, 1, -1, ""},
      {"a file that does not parse",
       [](MachineInterfaceTest& t) {
         WriteFile(t.box_.OptPath(kPolicyFile), "<QuorvalinkLocalPolicy><FipsMode>true");
       },
       args, 1, -1, ""},
      {"a file only root may read",
       [&](MachineInterfaceTest& t) {
         t.WriteWith(args);
         chmod(t.box_.OptPath(kPolicyFile).c_str(), 0600);
       },
       args, 0, 255,
       "EnableFIPS: error: cannot read the local policy file " + std::string(kPolicyPath) +
           ": Permission denied\n"},
      {"a directory where the file belongs",
       [](MachineInterfaceTest& t) { fs::create_directories(t.box_.OptPath(kPolicyFile)); }, args,
       255, -1, ": not a regular file\n"},
      {"a link that leads nowhere",
       [](MachineInterfaceTest& t) {
         fs::create_directories(t.box_.OptPath("qelvo/quorvalink"));
         fs::create_symlink("/opt/qelvo/nowhere.xml", t.box_.OptPath(kPolicyFile));
       },
       args, 255, -1, ": No such file or directory\n"},
      {"an argument refused under --strict",
       [&](MachineInterfaceTest& t) { t.WriteWith(args); },
       {"--strict", "rtp=tls", "bd=maybe"},
       255,
       -1,
       "EnableFIPS: warning: maybe is not an allowed value for policy BypassDownloader\n"
       "EnableFIPS: error: nothing was written: an argument was ignored and --strict was "
       "given\n"},
  };
  for (const User& user : kUsers) {
    if (!CanRunAs(user.uid)) continue;
    for (const Case& c : cases) {
      for (const char* option : {"--check", "--diff"}) {
        SCOPED_TRACE(std::string(user.name) + " " + option + ": " + c.name);
        fs::remove_all(box_.OptPath("qelvo"));
        c.setUp(*this);
        InstallDaemon();
        const std::string before = Policy();
        std::vector<std::string> run = {option, "--no-restart"};
        run.insert(run.end(), c.args.begin(), c.args.end());

        // Standard input is closed: a question would end the run with EOF.
        RunResult r = Run(run, std::nullopt, Script, user.uid);

        const int status = user.uid != 0 && c.nobodyStatus != -1 ? c.nobodyStatus : c.status;
        EXPECT_EQ(r.exitStatus, status);
        if (std::string(option) == "--check" || status != 1) {
          EXPECT_EQ(r.out, "");
        } else {
          EXPECT_EQ(r.out.rfind("--- ", 0), 0u) << r.out;
        }
        // errPart is the failure's when there is one, else the warnings.
        if (status == 255) {
          EXPECT_THAT(r.err, HasSubstr(c.errPart));
        } else {
          EXPECT_EQ(r.err, c.status == 255 || c.nobodyStatus == 255 ? "" : c.errPart);
        }
        EXPECT_EQ(Policy(), before);
        EXPECT_FALSE(Restarted());
        EXPECT_FALSE(fs::exists(box_.OptPath("qelvo/quorvalink/.QuorvalinkLocalPolicy.xml")));
      }
    }
  }
}

TEST_F(MachineInterfaceTest, PatchTurnsTheFileIntoTheNewDocumentByteForByte) {
  SKIP_WITHOUT_PROGRAM("patch");
  // The hostile names that a run writes (no control character or line
  // separator), so that they stand on both sides of the diff.
  std::vector<std::string> hostileArgs = {"--strict", "upal="};
  for (const std::string& server : kHostileServers)
    if (server.find_first_of("\t\n") == std::string::npos &&
        server.find("\xE2\x80\xA8") == std::string::npos)
      hostileArgs[1] += server + ",";
  struct Case {
    const char* name;
    std::function<void(MachineInterfaceTest&)> setUp;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"ordinary",
       [](MachineInterfaceTest& t) {
         t.WriteWith({"rtp=tls", "upal=a;b;c;d;e;f;g;h;i;j"});
       },
       {"upal=a;b;c;x;e;f;g;h;i;j;k", "sct=true"}},
      {"no old file", [](MachineInterfaceTest&) {}, {"upal=a;b"}},
      {"hostile server names, old and new",
       [](MachineInterfaceTest& t) { WriteFile(t.box_.OptPath(kPolicyFile), HandWrittenPolicy()); },
       hostileArgs},
      {"to nothing but FIPS mode",
       [](MachineInterfaceTest& t) { WriteFile(t.box_.OptPath(kPolicyFile), HandWrittenPolicy()); },
       {}},
      {"from a file holding NUL bytes",
       [](MachineInterfaceTest& t) {
         const std::string nul(1, '\0');
         WriteFile(t.box_.OptPath(kPolicyFile), "<QuorvalinkLocalPolicy>\n" + nul +
                                                    "\n<FipsMode>tr" + nul + "ue</FipsMode>\n" +
                                                    nul + nul + "</QuorvalinkLocalPolicy>\n");
       },
       {"rtp=tls"}},
  };
  TempDir dir;
  for (const User& user : kUsers) {
    if (!CanRunAs(user.uid)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(user.name) + ": " + c.name);
      fs::remove_all(box_.OptPath("qelvo"));
      c.setUp(*this);
      const std::string old = Policy();
      const std::string document = DocumentOf(c.args);
      std::vector<std::string> run = {"--diff"};
      run.insert(run.end(), c.args.begin(), c.args.end());
      RunResult r = Run(run, std::nullopt, nullptr, user.uid);
      EXPECT_EQ(r.exitStatus, 1);
      const std::string oldHeader =
          fs::exists(box_.OptPath(kPolicyFile)) ? std::string(kPolicyPath) : "/dev/null";
      EXPECT_EQ(r.out.rfind("--- " + oldHeader + "\n+++ " + kPolicyPath + " (new)\n@@ -", 0), 0u)
          << r.out;

      const std::string copy = dir.Write("copy.xml", old);
      const std::string diff = dir.Write("change.diff", r.out);
      EXPECT_EQ(RunCommand("patch --quiet --no-backup-if-mismatch '" + copy + "' <'" + diff + "'"),
                "");
      EXPECT_EQ(ReadFile(copy), document);

      // Once a run has written it, there is nothing left to show.
      std::vector<std::string> write = {"--yes", "--no-restart"};
      write.insert(write.end(), c.args.begin(), c.args.end());
      ASSERT_EQ(Run(write).exitStatus, 0);
      r = Run(run, std::nullopt, nullptr, user.uid);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(MachineInterfaceTest, JsonStatusReadsBackWithJqAndPython) {
  SKIP_WITHOUT_PROGRAM("jq");
  SKIP_WITHOUT_PROGRAM("python3");
  TempDir dir;
  for (const User& user : kUsers) {
    if (!CanRunAs(user.uid)) continue;
    SCOPED_TRACE(user.name);
    WriteFile(box_.OptPath(kPolicyFile), HandWrittenPolicy());
    RunResult r = Run({"--status", "--format=json"}, std::nullopt, nullptr, user.uid);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    const std::string json = dir.Write("status.json", r.out);
    EXPECT_EQ(RunCommand("python3 -m json.tool '" + json + "' >/dev/null"), "");
    EXPECT_EQ(StatusSchemaErrors(r.out), "");
    EXPECT_EQ(RunCommand("jq -j '.path, \" \", .fips_mode, \" \", .error, \" \", "
                         "([.policies[].abbreviation] | join(\",\")), \" \", "
                         "([.policies[].element] | join(\",\")), \" \", (.servers | length)' '" +
                         json + "'"),
              std::string(kPolicyPath) +
                  " enabled null fm,rtp,upal FipsMode,RestrictTunnelProtocols,"
                  "AuthorizedServerList " +
                  std::to_string(kHostileServers.size() + 1));
    std::vector<std::string> servers = kHostileServers;
    servers.push_back("c\rr");
    for (size_t i = 0; i < servers.size(); ++i)
      EXPECT_EQ(RunCommand("jq -j '.servers[" + std::to_string(i) + "]' '" + json + "'"),
                servers[i]);
    EXPECT_EQ(RunCommand("jq -j '.policies[1].value' '" + json + "'"), "IPSec");

    // A file that cannot be read: the reason, and no FIPS mode.
    chmod(box_.OptPath(kPolicyFile).c_str(), 0200);
    fs::create_directories(box_.OptPath("qelvo/other"));
    RunResult unreadable = Run({"--status", "--format=json"}, std::nullopt, nullptr, user.uid);
    const std::string error = dir.Write("error.json", unreadable.out);
    EXPECT_EQ(StatusSchemaErrors(unreadable.out), "");
    if (user.uid == 0) {
      EXPECT_EQ(unreadable.exitStatus, 0);
    } else {
      EXPECT_EQ(unreadable.exitStatus, 255);
      EXPECT_EQ(RunCommand("jq -j '.fips_mode, \" \", .error, \" \", (.policies | length), \" \", "
                           "(.servers | length)' '" +
                           error + "'"),
                "null cannot open the file: Permission denied 0 0");
      EXPECT_THAT(unreadable.err, HasSubstr("Permission denied"));
    }
    fs::remove_all(box_.OptPath("qelvo"));
    RunResult none = Run({"--status", "--format=json"}, std::nullopt, nullptr, user.uid);
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_EQ(StatusSchemaErrors(none.out), "");
    EXPECT_EQ(none.out, std::string("{\"schema_version\":1,\"path\":\"") + kPolicyPath +
                            "\",\"fips_mode\":\"not configured\",\"policies\":[],\"servers\":[],"
                            "\"error\":null,\"sha256\":null,\"origin\":\"not written\","
                            "\"record\":null,\"previous_kept\":false,\"restart_owed\":false,"
                            "\"state_directory\":\"/var/lib/enablefips\"}\n");
  }
}

// The arguments that the text lines of --status after the first two (FIPS
// mode, where the file comes from) give when pasted into bash as one command
// line.
std::vector<std::string> PastedIntoBash(const std::string& status, const TempDir& dir) {
  std::string command = "printf '%s\\0'";
  const size_t second = status.find('\n') + 1;
  EXPECT_EQ(status.compare(second, 13, "Policy file: "), 0) << status;
  for (size_t start = status.find('\n', second) + 1; start < status.size();) {
    const size_t end = status.find('\n', start);
    command += " " + status.substr(start, end - start);
    start = end + 1;
  }
  const std::string script = dir.Write("paste.bash", command + " >'" + dir.PathTo("args") + "'\n");
  EXPECT_EQ(RunCommand("bash --norc --noprofile '" + script + "'"), "");
  std::vector<std::string> args;
  const std::string bytes = ReadFile(dir.PathTo("args"));
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\0', start);
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The text lines of --status, pasted into a shell, are one argument each and
// give back the values byte for byte; the arguments write the same file again.
TEST_F(MachineInterfaceTest, StatusLinesPastedIntoAShellAreTheSameArguments) {
  SKIP_WITHOUT_PROGRAM("bash");
  if (!CanRunAs(kNobodyUid)) SANDBOX_SKIP("running as another user needs root");
  TempDir dir;
  // A file written by hand: line feeds, tabs, a carriage return and a line
  // separator in server names, none of which a run would write.
  WriteFile(box_.OptPath(kPolicyFile), HandWrittenPolicy());
  RunResult status = Run({"--status"}, std::nullopt, nullptr, kNobodyUid);
  ASSERT_EQ(status.exitStatus, 0);
  EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 5) << status.out;
  std::string joined;
  for (const std::string& server : kHostileServers) joined += server + ",";
  EXPECT_THAT(PastedIntoBash(status.out, dir),
              ElementsAre("fm=true", "rtp=IPSec", "upal=" + joined + "c\rr"));

  // Names a run can write: no list separator, no control character, no line
  // separator.
  std::string list, written;
  for (const std::string& server : kHostileServers) {
    if (server.find_first_of("\t\n") != std::string::npos ||
        server.find("\xE2\x80\xA8") != std::string::npos)
      continue;
    list += (list.empty() ? "" : ";") + server;
    written += (written.empty() ? "" : ",") + server;
  }
  RunResult write =
      Run({"--yes", "--no-restart", "--strict", "rtp=ipsec", "upsu=false", "upal=" + list});
  ASSERT_EQ(write.exitStatus, 0) << write.err;
  const std::string policy = Policy();
  status = Run({"--status"}, std::nullopt, nullptr, kNobodyUid);
  ASSERT_EQ(status.exitStatus, 0);
  const std::vector<std::string> args = PastedIntoBash(status.out, dir);
  EXPECT_THAT(args, ElementsAre("fm=true", "rtp=IPSec", "upsu=false", "upal=" + written));
  fs::remove(box_.OptPath(kPolicyFile));
  WriteWith(args);
  EXPECT_EQ(Policy(), policy);
}

}  // namespace
}  // namespace e2e
