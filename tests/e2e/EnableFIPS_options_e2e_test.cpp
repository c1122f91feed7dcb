// End-to-end tests of EnableFIPS's options and of its lines on standard
// error: the real binary in the sandbox, on a machine with a policy file and
// an installed agent (the stand-in daemon and init script), checking what
// each option prints, its exit status, the policy file's bytes, the restart
// and the syslog records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "EnableFIPSVersion.h"
#include "sandbox/PrivateMounts.h"
#include "sandbox/ToolSandbox.h"
#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/TestFiles.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::ToolSandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::WriteFile;

const char kTryHelp[] = "Try 'EnableFIPS --help' for more information.\n";
const char kNotInstalled[] = "EnableFIPS: the VPN agent is not installed; nothing was restarted\n";
const char kStrictError[] =
    "EnableFIPS: error: nothing was written: an argument was ignored and --strict was given\n";
const char kYesError[] =
    "EnableFIPS: error: nothing was written: an argument was ignored and --yes was given\n";
const uid_t kNobodyUid = 65534;

// A run as root or, when the machine allows it, as an unprivileged user.
struct User {
  const char* name;
  uid_t uid;
};
const User kUsers[] = {{"root", 0}, {"nobody", kNobodyUid}};

class OptionsTest : public EnableFipsTest {
 public:
  // For the set-up steps of table cases.
  using EnableFipsTest::box_;
  using EnableFipsTest::Run;

 protected:
  // An earlier policy, an installed agent with its init script, and the
  // machine's state of both, so that a case can prove it touched neither.
  void InstallPolicyAndAgent() {
    WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
    InstallDaemon();
  }
  static void Script() { InstallScript("/etc/init.d"); }
  bool Restarted() const { return fs::exists(box_.OptPath(kScriptArgs)); }
  // False when runs cannot switch to uid on this machine.
  bool CanRunAs(uid_t uid) { return uid == 0 || ToolSandbox::CanSwitchUser(); }
};

TEST_F(OptionsTest, HelpAndVersionChangeNothingForAnyUser) {
  struct Case {
    std::vector<std::string> args;
    std::string outStart;  // What standard output starts with.
  };
  const std::string version = std::string("EnableFIPS ") + ENABLEFIPS_VERSION + "\n";
  const Case cases[] = {
      {{"--help"}, "Usage: EnableFIPS [OPTION]... [ABBREVIATION=VALUE]...\n"},
      {{"fm=false", "-h", "--bogus"}, "Usage: EnableFIPS [OPTION]... [ABBREVIATION=VALUE]...\n"},
      {{"--version"}, version},
      {{"--version", "fm=false", "-y"}, version},
  };
  InstallPolicyAndAgent();
  for (const User& user : kUsers) {
    if (!CanRunAs(user.uid)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(user.name) + " " + ::testing::PrintToString(c.args));
      // An answer is offered, but nothing may ask for it.
      RunResult r = Run(c.args, std::string("y\n"), Script, user.uid);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
      if (c.outStart == version) {
        EXPECT_EQ(r.out, version);
      }
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.records.empty());
      EXPECT_EQ(Policy(), kOldPolicy);
      EXPECT_FALSE(Restarted());
    }
  }
  // The help lists every policy argument with its element.
  RunResult help = Run({"--help"});
  for (const char* entry : {"  fm    FipsMode: false, true\n", "  rtp   RestrictTunnelProtocols: ",
                            "  upal  AuthorizedServerList: server names separated by \",\" or "
                            "\";\"\n"})
    EXPECT_THAT(help.out, HasSubstr(entry));
}

TEST_F(OptionsTest, UnknownOptionsAreRefusedWithNothingTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string fault;
  };
  const Case cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"fm=false", "-x"}, "invalid option -- 'x'"},
      {{"--yes=please"}, "option '--yes' doesn't allow an argument"},
      {{"--s"}, "option '--s' is ambiguous; possibilities: '--status' '--strict'"},
      {{"--status", "fm=true"}, "--status takes no arguments and no option but --format"},
  };
  InstallPolicyAndAgent();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = Run(c.args, std::string("y\n"), Script);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "EnableFIPS: " + c.fault + "\n" + kTryHelp);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(Policy(), kOldPolicy);
    EXPECT_FALSE(Restarted());
  }
}

TEST_F(OptionsTest, StatusTellsTheStateAndThePoliciesAsArguments) {
  struct Case {
    const char* name;
    std::function<void(OptionsTest&)> setUp;
    int status;
    std::string out;
    std::string errPart;  // Part of standard error; "" when it must be empty.
  };
  const Case cases[] = {
      {"enabled, as a run wrote it",
       [](OptionsTest& t) {
         RunResult write = t.Run({"upal=b;a", "rtp=tls", "ewn=FALSE"});
         ASSERT_EQ(write.exitStatus, 0);
       },
       0,
       "FIPS mode: enabled\nPolicy file: written by EnableFIPS at TIME, unchanged since\n"
       "fm=true\nrtp=TLS\newn=false\nupal=b,a\n",
       ""},
      {"edited by hand after a run",
       [](OptionsTest& t) {
         ASSERT_EQ(t.Run({"--no-restart"}).exitStatus, 0);
         WriteFile(t.box_.OptPath(kPolicyFile), kOldPolicy);
       },
       1,
       "FIPS mode: disabled\nPolicy file: changed since EnableFIPS wrote it at TIME\n"
       "fm=false\nbd=true\n",
       ""},
      {"removed after a run",
       [](OptionsTest& t) {
         ASSERT_EQ(t.Run({"--no-restart"}).exitStatus, 0);
         fs::remove(t.box_.OptPath(kPolicyFile));
       },
       1,
       "FIPS mode: not configured (no local policy file)\nPolicy file: changed since EnableFIPS "
       "wrote it at TIME\n",
       ""},
      {"disabled", [](OptionsTest& t) { WriteFile(t.box_.OptPath(kPolicyFile), kOldPolicy); }, 1,
       "FIPS mode: disabled\nPolicy file: not written by EnableFIPS\nfm=false\nbd=true\n", ""},
      {"no file", [](OptionsTest&) {}, 1, "FIPS mode: not configured (no local policy file)\n", ""},
      {"a broken file",
       [](OptionsTest& t) {
         WriteFile(t.box_.OptPath(kPolicyFile), "<QuorvalinkLocalPolicy><FipsMode>true");
       },
       255, "",
       "EnableFIPS: error: the local policy file /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml "
       "cannot be read or parsed\n"},
      {"a directory where the file belongs",
       [](OptionsTest& t) { fs::create_directories(t.box_.OptPath(kPolicyFile)); }, 255, "",
       "cannot be read or parsed\n"},
      {"server names from another program, one shell word on one line",
       [](OptionsTest& t) {
         WriteFile(t.box_.OptPath(kPolicyFile),
                   "<QuorvalinkLocalPolicy><FipsMode>true</FipsMode><UpdatePolicy>"
                   "<AuthorizedServerList><ServerName>x\nfm=false</ServerName>"
                   "<ServerName>a b</ServerName></AuthorizedServerList></UpdatePolicy>"
                   "</QuorvalinkLocalPolicy>\n");
       },
       0,
       "FIPS mode: enabled\nPolicy file: not written by EnableFIPS\n"
       "fm=true\nupal=$'x\\x0Afm=false,a b'\n",
       ""},
  };
  for (const User& user : kUsers) {
    if (!CanRunAs(user.uid)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(user.name) + ": " + c.name);
      fs::remove_all(box_.OptPath("qelvo"));
      fs::remove_all(box_.VarLibPath("enablefips"));
      c.setUp(*this);
      const std::string before = Policy();
      InstallDaemon();

      RunResult r = Run({"--status"}, std::nullopt, Script, user.uid);

      EXPECT_EQ(r.exitStatus, c.status);
      EXPECT_EQ(std::regex_replace(r.out, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"),
                                   "TIME"),
                c.out);
      if (c.errPart.empty()) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.records.empty());
      } else {
        EXPECT_THAT(r.err, HasSubstr(c.errPart));
      }
      EXPECT_EQ(Policy(), before);
      EXPECT_FALSE(Restarted());
    }
  }
}

// A policy directory that the user cannot search hides whether there is a
// policy: that is an error, not "not configured".
TEST_F(OptionsTest, StatusWhereTheDirectoryCannotBeSearchedIsAnError) {
  if (!ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP(std::string("not root on the machine, so the run cannot switch to a user"));
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  fs::permissions(box_.OptPath("qelvo/quorvalink"), fs::perms(0700));

  RunResult r = Run({"--status"}, std::nullopt, nullptr, kNobodyUid);

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  const std::string error =
      "cannot read the local policy file /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml: "
      "Permission denied";
  EXPECT_EQ(r.err, "EnableFIPS: error: " + error + "\n");
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.err ShowStatus: " + error));
  EXPECT_EQ(Policy(), kOldPolicy);
}

TEST_F(OptionsTest, StatusLinesGivenBackWriteTheSameFile) {
  ASSERT_EQ(Run({"--yes", "--no-restart", "upal=x;y", "rpc=credentials", "fm=false", "upsu=false"})
                .exitStatus,
            0);
  const std::string written = Policy();
  RunResult status = Run({"--status"});
  ASSERT_EQ(status.exitStatus, 1);
  std::vector<std::string> lines = Lines(status.out);
  ASSERT_EQ(lines.front(), "FIPS mode: disabled");
  lines.erase(lines.begin());
  ASSERT_EQ(lines.front().rfind("Policy file: written by EnableFIPS at ", 0), 0u);
  lines.erase(lines.begin());
  EXPECT_THAT(lines, ElementsAre("fm=false", "rpc=Credentials", "upsu=false", "upal=x,y"));

  fs::remove(box_.OptPath(kPolicyFile));
  lines.insert(lines.begin(), "--no-restart");
  ASSERT_EQ(Run(lines).exitStatus, 0);
  EXPECT_EQ(Policy(), written);
}

TEST_F(OptionsTest, DryRunPrintsTheExactBytesAndWritesNothing) {
  const std::vector<std::string> args = {"rtp=tls", "upal=a;b,c&d", "fm=false"};
  InstallPolicyAndAgent();
  std::string preview;
  for (const User& user : kUsers) {
    if (!CanRunAs(user.uid)) continue;
    SCOPED_TRACE(user.name);
    std::vector<std::string> dryRun = {"--dry-run", "-y", "--no-restart"};
    dryRun.insert(dryRun.end(), args.begin(), args.end());
    RunResult r = Run(dryRun, std::nullopt, Script, user.uid);  // Nothing to answer with.
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");  // The appended fm=true's duplicate is the tool's own doing.
    EXPECT_THAT(Summary(r.records),
                ElementsAre("daemon.warning GenerateLocalPolicy: ignoring duplicate policy arg "
                            "FipsMode. The first value will be used"));
    EXPECT_EQ(Policy(), kOldPolicy);
    EXPECT_FALSE(Restarted());
    if (preview.empty()) preview = r.out;
    EXPECT_EQ(r.out, preview);
  }

  // The ordinary run writes exactly what the preview showed.
  RunResult real = Run(args, std::string("y\n"));
  EXPECT_EQ(real.exitStatus, 0);
  EXPECT_EQ(Policy(), preview);
  EXPECT_THAT(preview, HasSubstr("<ServerName><![CDATA[c&d]]></ServerName>"));
}

TEST_F(OptionsTest, YesNeverAsksAndNoRestartNeverRestarts) {
  InstallPolicyAndAgent();
  // Standard input is closed: a question would end the run with EOF.
  RunResult r = Run({"bd=true", "-y", "--no-restart"}, std::nullopt, Script);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kEnabled);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.notice main: user has enabled FIPS mode"));
  EXPECT_THAT(Policy(), HasSubstr("\n<BypassDownloader>true</BypassDownloader>\n"));
  EXPECT_FALSE(Restarted());

  // --yes alone still restarts, and the restart's own lines follow.
  r = Run({"--yes"}, std::nullopt, Script);
  EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  EXPECT_EQ(r.out, std::string(kEnabled) + kRestarting + kScriptOutput);
  EXPECT_TRUE(Restarted());
}

TEST_F(OptionsTest, IgnoredArgumentsAndTheAppendedDuplicateOnStandardError) {
  RunResult r = Run({"bogus=1", "fm", "bd=maybe", "fm=false", "fm=true"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kDisabled);
  // The user's own duplicate is shown; the one the appended fm=true causes
  // only goes to the system log.
  EXPECT_EQ(r.err,
            "EnableFIPS: warning: ignoring undefined abbreviation bogus\n"
            "EnableFIPS: warning: ignoring invalid argument fm. Arguments in the form "
            "policy_abbreviation=value expected\n"
            "EnableFIPS: warning: maybe is not an allowed value for policy BypassDownloader\n"
            "EnableFIPS: warning: ignoring duplicate policy arg FipsMode. The first value will be "
            "used\n" +
                std::string(kNotInstalled));
  EXPECT_EQ(Summary(r.records).size(), 6u);  // Both duplicates are in the system log.
}

// Whoever answers the overwrite question has seen what is wrong with the
// arguments: every warning is on standard error before the question waits
// for its answer; answering n leaves the policy as it was.
TEST_F(OptionsTest, WarningsComeBeforeTheQuestion) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string invalid = "EnableFIPS: warning: ignoring invalid argument ";
  const std::string expected = ". Arguments in the form policy_abbreviation=value expected\n";
  const Case cases[] = {
      {{"stat"}, invalid + "stat" + expected},  // Not an option's name.
      {{"rtp=tsl"},
       "EnableFIPS: warning: tsl is not an allowed value for policy "
       "RestrictTunnelProtocols\n"},
      {{"y", "rtp=tls", "bogus=1"},
       invalid + "y" + expected + "EnableFIPS: warning: ignoring undefined abbreviation bogus\n"},
  };
  // A policy with restrictions that such a run would silently drop.
  InstallDaemon();
  ASSERT_EQ(Run({"--no-restart", "rtp=tls", "upal=vpn1,vpn2"}).exitStatus, 0);
  const std::string before = Policy();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Stopped while it waits for the answer: the warnings are already out.
    RunOptions waiting;
    waiting.program = ENABLEFIPS_PATH;
    waiting.args = c.args;
    waiting.prepare = Script;
    waiting.inputStaysOpen = true;
    waiting.signal = SIGTERM;
    waiting.signalAfterOutput = kQuestion;
    RunResult stopped = box_.Run(waiting);
    EXPECT_EQ(stopped.termSignal, SIGTERM);
    EXPECT_EQ(stopped.out, kQuestion);
    EXPECT_EQ(stopped.err, c.err);
    // A record for each warning; the hints are for the terminal only.
    size_t warnings = 0;
    for (const std::string& line : Lines(c.err))
      warnings += line.find(": warning: ") != std::string::npos;
    EXPECT_EQ(stopped.records.size(), warnings);

    RunResult declined = Run(c.args, std::string("n\n"), Script);
    EXPECT_EQ(declined.exitStatus, 0);
    EXPECT_EQ(declined.out, kQuestion);
    EXPECT_EQ(declined.err, c.err);
    EXPECT_EQ(Policy(), before);
    EXPECT_FALSE(Restarted());
  }
}

// A word that names an option without its dashes (a forgotten "--") is never
// taken as a policy argument: the run would write what the user meant to
// preview, or restart what the user meant to keep. It is a usage error that
// gives the hint, with or without a policy to ask about, wherever it stands.
TEST_F(OptionsTest, BareOptionNamesAreRefusedWithNothingTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
  };
  const Case cases[] = {
      {{"dry-run", "rtp=ipsec"}, "--dry-run"},
      {{"status"}, "--status"},
      {{"help"}, "--help"},
      {{"rtp=tls", "no-restart", "dry-run"}, "--no-restart"},
      {{"--no-restart", "yes"}, "--yes"},
      {{"--check", "strict"}, "--strict"},
      {{"--yes", "--", "diff"}, "--diff"},
      {{"--status", "version"}, "--version"},
  };
  for (const bool policy : {false, true}) {
    fs::remove_all(box_.OptPath("qelvo"));
    if (policy) InstallPolicyAndAgent();
    for (const Case& c : cases) {
      SCOPED_TRACE((policy ? "over a policy: " : "without a policy: ") +
                   ::testing::PrintToString(c.args));
      RunResult r = Run(c.args, std::string("y\n"), Script);
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.out, "");  // Not even the question.
      EXPECT_EQ(r.err, "EnableFIPS: did you mean " + c.option + "?\n" + kTryHelp);
      EXPECT_TRUE(r.records.empty());
      EXPECT_EQ(fs::exists(box_.OptPath(kPolicyFile)), policy);
      if (policy) {
        EXPECT_EQ(Policy(), kOldPolicy);
      }
      EXPECT_FALSE(Restarted());
    }
  }
}

// Standard error shows control characters (C0, DEL, C1) and bytes that are
// not UTF-8 as "?", in the tool's own lines as in its records' lines; the
// system log gets the record's text as it was.
TEST_F(OptionsTest, ControlBytesNeverReachTheTerminalRaw) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--x\x1b]0;title\x07"},
       255,
       std::string("EnableFIPS: unrecognized option '--x?]0;title?'\n") + kTryHelp},
      {{"-\xc2\x9b"}, 255, std::string("EnableFIPS: invalid option -- '?'\n") + kTryHelp},
      {{"--no-restart", "b\x1bo\xc2\x9bg\xff=1"},
       0,
       "EnableFIPS: warning: ignoring undefined abbreviation b?o?g?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  RunResult r = Run({"--no-restart", "b\x1bo\xc2\x9bg\xff=1"}, std::string("y\n"));
  EXPECT_THAT(Summary(r.records),
              ElementsAre("daemon.warning GenerateLocalPolicy: ignoring undefined abbreviation "
                          "b\x1bo\xc2\x9bg\xff",
                          "daemon.notice main: user has enabled FIPS mode"));
}

// --strict, and --yes, where nobody confirms the run after its warnings,
// refuse what an ordinary run only warns about; the previews refuse as the
// run they preview would.
TEST_F(OptionsTest, StrictAndYesTurnAnIgnoredArgumentIntoAFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  };
  const Case cases[] = {
      {{"rtp=tlss"}, "tlss is not an allowed value for policy RestrictTunnelProtocols"},
      {{"upal=x", "bogus=1"}, "ignoring undefined abbreviation bogus"},
      {{"fm"},
       "ignoring invalid argument fm. Arguments in the form policy_abbreviation=value expected"},
      {{"bd=true", "bd=false"},
       "ignoring duplicate policy arg BypassDownloader. The first value will be used"},
  };
  struct Mode {
    std::vector<std::string> options;
    const char* error;
  };
  const Mode modes[] = {
      {{"--strict", "--no-restart"}, kStrictError},
      {{"--strict", "--dry-run"}, kStrictError},
      {{"--yes"}, kYesError},
      {{"-y", "--no-restart"}, kYesError},
      {{"--yes", "--check"}, kYesError},
      {{"--yes", "--strict"}, kStrictError},
  };
  // A policy that restricted tunnels to TLS and named its servers, which a
  // mistyped value must not lose.
  InstallDaemon();
  ASSERT_EQ(Run({"--no-restart", "rtp=tls", "upal=vpn1,vpn2"}).exitStatus, 0);
  const std::string before = Policy();
  for (const Case& c : cases) {
    for (const Mode& mode : modes) {
      std::vector<std::string> args = mode.options;
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult r = Run(args, std::string("y\n"), Script);
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.out, "");  // Not even the question.
      EXPECT_EQ(r.err, "EnableFIPS: warning: " + c.warning + "\n" + mode.error);
      EXPECT_EQ(Policy(), before);
      EXPECT_FALSE(Restarted());
    }
  }

  // Without a fault of the user's, --strict and --yes write; fm=false's
  // duplicate is the appended fm=true's, not the user's.
  RunResult r = Run({"--strict", "fm=false", "rtp=tls"}, std::string("y\n"), Script);
  EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  EXPECT_EQ(r.out, std::string(kQuestion) + kDisabled + kRestarting + kScriptOutput);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Policy(), HasSubstr("\n<FipsMode>false</FipsMode>\n"));
  r = Run({"--yes", "fm=false", "rtp=ipsec"}, std::nullopt, Script);
  EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  EXPECT_EQ(r.out, std::string(kDisabled) + kRestarting + kScriptOutput);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Policy(), HasSubstr("\n<RestrictTunnelProtocols>IPSec</RestrictTunnelProtocols>\n"));
}

}  // namespace
}  // namespace e2e
