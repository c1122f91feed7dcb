// End-to-end tests of what the real binary keeps in its state directory
// (/var/lib/enablefips in the sandbox): the record that tells its own write
// from a hand edit, the previous policy that --restore puts back, the trust
// it places in that directory, and every JSON status it prints checked
// against the shipped JSON Schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/Command.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunResult;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace e2e;  // NOLINT: the shared constants, helpers and fixture.
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::vector<std::string> kArgsA = {"rtp=tls", "upal=a;b"};
const std::vector<std::string> kArgsB = {"fm=false", "bd=true"};
const char kNoPrevious[] =
    "EnableFIPS: error: no previous policy is kept in /var/lib/enablefips; nothing was changed\n";

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& args) {
  options.insert(options.end(), args.begin(), args.end());
  return options;
}

class StateTest : public EnableFipsTest {
 public:
  using EnableFipsTest::box_;
  using EnableFipsTest::Run;

  void SetUp() override {
    EnableFipsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!sandbox::ToolSandbox::CanSwitchUser())
      SANDBOX_SKIP("not root on the machine, so the cases cannot run the tool as another user");
  }

  std::string State(const std::string& name = std::string()) const {
    return box_.VarLibPath(name.empty() ? "enablefips" : "enablefips/" + name);
  }

  // The JSON status, checked against the schema; the value of jq's filter
  // on it, each result on a line of its own.
  std::string JsonStatus(const std::string& filter, uid_t uid = 0) {
    RunResult r = Run({"--status", "--format=json"}, std::nullopt, nullptr, uid);
    EXPECT_EQ(StatusSchemaErrors(r.out), "");
    const std::string json = dir_.Write("status.json", r.out);
    return RunCommand("jq -c '" + filter + "' '" + json + "'");
  }

  // Writes a policy from args with neither question nor restart.
  void Write(const std::vector<std::string>& args) {
    RunResult r = Run(With({"--yes", "--no-restart"}, args));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }

 protected:
  TempDir dir_;
};

// A, then B, then --restore: the policy is A again byte for byte, with a
// write's question, outcome, records and restart; B is kept, so a second
// --restore gives B back.
TEST_F(StateTest, RestorePutsBackThePreviousPolicyAsAWriteWould) {
  Write(kArgsA);
  EXPECT_EQ(JsonStatus("[.origin, .previous_kept, .record.arguments, .record.restored]"),
            "[\"as written\",false,[\"rtp=tls\",\"upal=a;b\"],false]\n");
  const std::string a = Policy();
  Write(kArgsB);
  EXPECT_EQ(JsonStatus("[.origin, .previous_kept]"), "[\"as written\",true]\n");

  // The previews show A and touch nothing.
  RunResult preview = Run({"--restore", "--dry-run"}, std::nullopt, nullptr, 65534);
  EXPECT_EQ(preview.exitStatus, 0);
  EXPECT_EQ(preview.out, a);
  RunResult diff = Run({"--diff", "--restore"});
  EXPECT_EQ(diff.exitStatus, 1);
  EXPECT_THAT(diff.out, HasSubstr("+<FipsMode>true</FipsMode>\n"));
  EXPECT_EQ(Run({"--check", "--restore"}).exitStatus, 1);

  // Declined: nothing changes.
  RunResult declined = Run({"--restore"}, std::string("n\n"));
  EXPECT_EQ(declined.exitStatus, 0);
  EXPECT_EQ(declined.out, kQuestion);
  EXPECT_EQ(Run(With({"--check"}, kArgsB)).exitStatus, 0);

  InstallDaemon();
  const auto script = [] { InstallScript("/etc/init.d"); };
  RunResult r = Run({"--restore"}, std::string("y\n"), script);
  EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  EXPECT_EQ(r.out, std::string(kQuestion) + kEnabled + kRestarting + kScriptOutput);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.notice main: user has enabled FIPS mode"));
  EXPECT_EQ(Run(With({"--check"}, kArgsA)).exitStatus, 0);
  EXPECT_EQ(Policy(), a);
  EXPECT_EQ(JsonStatus("[.origin, .previous_kept, .record.restored, .record.arguments]"),
            "[\"as written\",true,true,[]]\n");

  // The second restore undoes the first; its outcome follows B's FIPS mode.
  RunResult again = Run({"--restore", "--yes", "--no-restart"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.out, kDisabled);
  EXPECT_THAT(Summary(again.records),
              ElementsAre("daemon.notice main: user has disabled FIPS mode"));
  EXPECT_EQ(Run(With({"--check"}, kArgsB)).exitStatus, 0);

  // With the install directory gone, a restore creates it as a write does.
  const std::string b = Policy();
  Write(kArgsA);
  fs::remove_all(box_.OptPath("qelvo"));
  RunResult intoNothing = Run({"--restore", "--yes", "--no-restart"});
  EXPECT_EQ(intoNothing.exitStatus, 0) << intoNothing.err;
  EXPECT_EQ(intoNothing.out, kDisabled);
  EXPECT_EQ(Policy(), b);
}

// The entries of a directory, by name; empty when it cannot be read.
std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error))
    names.insert(entry.path().filename().string());
  return names;
}

// The calls through which a run changes the file system or its descriptors,
// at each of which a run is killed in turn.
const char kChangingCalls[] =
    "openat,write,pwrite64,fsync,fdatasync,ftruncate,fallocate,fchmod,fchown,fsetxattr,close,"
    "rename,renameat,renameat2,unlink,unlinkat,mkdir,link,linkat";

// A, then B, then --restore killed (SIGKILL, through strace's injection) on
// entering each call of the restore's replacement in turn, from keeping B
// aside to writing the record: the policy file is B or A byte for byte (or,
// written in place through a file bound over it, torn while both are
// kept), the other is kept (as the previous policy, or aside for the next
// run to recover), and the next --restore succeeds, leaves A and B one in
// the file and one kept, and no temporary file in either directory.
TEST_F(StateTest, RestoreKilledAtEachCallKeepsBothDocuments) {
  if (std::string(STRACE_PATH).empty()) SANDBOX_SKIP("strace is not installed");
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place" : "replaced");
    fs::remove_all(box_.OptPath("qelvo"));
    fs::remove_all(box_.OptPath("elsewhere"));
    fs::remove_all(State());
    // A file bound over the policy path cannot be replaced by a rename.
    const std::function<void()> prepare = [inPlace] {
      if (!inPlace) return;
      fs::create_directories("/opt/qelvo/quorvalink");
      WriteFile("/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml", "");
      fs::create_directories("/opt/elsewhere");
      if (!fs::exists("/opt/elsewhere/bound.xml")) WriteFile("/opt/elsewhere/bound.xml", "");
      if (mount("/opt/elsewhere/bound.xml", "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml",
                nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(std::string("binding the policy file: ") + std::strerror(errno));
    };
    const auto policy = [&] {
      return inPlace ? ReadFile(box_.OptPath("elsewhere/bound.xml")) : Policy();
    };
    // Written in place, the document put back is the shorter, so that a write
    // stopped before the cut leaves a mixture of the two.
    const auto& argsA = inPlace ? kArgsB : kArgsA;
    const auto& argsB = inPlace ? kArgsA : kArgsB;
    ASSERT_EQ(Run(With({"--yes", "--no-restart"}, argsA), std::string(), prepare).exitStatus, 0);
    const std::string a = policy();
    ASSERT_EQ(Run(With({"--yes", "--no-restart"}, argsB), std::string(), prepare).exitStatus, 0);
    const std::string b = policy();
    if (inPlace) {
      ASSERT_LT(a.size(), b.size());
    }
    const std::string saved = dir_.PathTo(inPlace ? "in-place" : "replaced");
    fs::create_directories(saved);
    for (const char* name : {"qelvo", "elsewhere"})
      if (fs::exists(box_.OptPath(name)))
        fs::copy(box_.OptPath(name), saved + "/" + name, fs::copy_options::recursive);
    fs::copy(State(), saved + "/enablefips", fs::copy_options::recursive);
    const auto reset = [&] {
      for (const char* name : {"qelvo", "elsewhere"}) {
        fs::remove_all(box_.OptPath(name));
        if (fs::exists(saved + "/" + name))
          fs::copy(saved + "/" + name, box_.OptPath(name), fs::copy_options::recursive);
      }
      fs::remove_all(State());
      fs::copy(saved + "/enablefips", State(), fs::copy_options::recursive);
    };
    std::string traceErrors;  // Standard error of the last traced run.
    const auto restore = [&](const std::string& injection) {
      sandbox::RunOptions options;
      options.program = ENABLEFIPS_PATH;
      options.args = {"--restore", "--yes", "--no-restart"};
      options.prepare = prepare;
      options.wrapper = {STRACE_PATH,  "-qq", "-o",
                         "/opt/trace", "-e",  std::string("trace=") + kChangingCalls};
      if (!injection.empty()) options.wrapper.insert(options.wrapper.end(), {"-e", injection});
      const RunResult r = box_.Run(options);
      EXPECT_EQ(r.error, "");
      traceErrors = r.err;
      const std::string trace = ReadFile(box_.OptPath("trace"));
      fs::remove(box_.OptPath("trace"));
      return trace;
    };

    // The calls of a whole restore, each as its name and how many calls of
    // that name came before it and with it; the replacement's from the first
    // that names the copy kept aside to the last that names the record.
    const std::vector<std::string> calls = Lines(restore(""));
    // Where tracing is forbidden (a container without ptrace), nothing ran.
    if (calls.empty()) SANDBOX_SKIP("strace cannot trace the tool here: " + traceErrors);
    ASSERT_EQ(policy(), a);
    std::vector<std::pair<std::string, int>> points;
    std::map<std::string, int> seen;
    size_t first = calls.size(), last = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string name = calls[i].substr(0, calls[i].find('('));
      points.emplace_back(name, ++seen[name]);
      if (first == calls.size() && calls[i].find("previous.restoring") != std::string::npos)
        first = i;
      if (calls[i].find("record.json") != std::string::npos) last = i;
    }
    ASSERT_LT(first, last);
    int restored = 0;
    for (size_t i = first; i <= last; ++i) {
      SCOPED_TRACE("killed entering " + calls[i]);
      reset();
      const std::string trace = restore("inject=" + points[i].first +
                                        ":signal=KILL:when=" + std::to_string(points[i].second));
      ASSERT_NE(trace.find("+++ killed by SIGKILL +++"), std::string::npos) << trace;

      const std::string now = policy();
      const std::string previous = ReadFile(State("previous.xml"));
      const std::string aside = ReadFile(State("previous.restoring"));
      if (now == b) {
        EXPECT_EQ(previous, a);
      } else {
        restored += now == a;
        EXPECT_TRUE(now == a || inPlace) << now;
        EXPECT_TRUE(previous == b || (previous == a && aside == b)) << previous << " / " << aside;
      }

      // A restore that got under way (the file A, or torn on its way to A)
      // is finished by the next run, which then puts B back.
      const RunResult next = Run({"--restore", "--yes", "--no-restart"}, std::string(), prepare);
      EXPECT_EQ(next.exitStatus, 0) << next.err;
      EXPECT_EQ(policy(), now == b ? a : b);
      EXPECT_EQ(ReadFile(State("previous.xml")), now == b ? b : a);
      EXPECT_EQ(Entries(box_.OptPath("qelvo/quorvalink")),
                std::set<std::string>{"QuorvalinkLocalPolicy.xml"});
      EXPECT_EQ(Entries(State()), (std::set<std::string>{"previous.xml", "record.json"}));
    }
    // The table reaches both sides of the replacement.
    EXPECT_GT(restored, 0);
    EXPECT_LT(restored, static_cast<int>(last - first + 1));
  }
}

// Without a kept policy --restore says so and touches nothing, previewed or
// not; it needs root like any write.
TEST_F(StateTest, RestoreWithoutAPreviousPolicyFailsAndTouchesNothing) {
  const struct {
    const char* name;
    std::function<void(StateTest&)> setUp;
  } states[] = {
      {"nothing ever written", [](StateTest&) {}},
      {"a file written by hand",
       [](StateTest& t) { WriteFile(t.box_.OptPath(kPolicyFile), kOldPolicy); }},
      {"only a first write", [](StateTest& t) { t.Write({}); }},
  };
  for (const auto& s : states) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--restore", "--yes"}, {"--restore", "--dry-run"}, {"--restore", "--diff"}}) {
      SCOPED_TRACE(std::string(s.name) + ", " + args.back());
      fs::remove_all(box_.OptPath("qelvo"));
      fs::remove_all(State());
      s.setUp(*this);
      const std::string before = Policy();
      InstallDaemon();
      RunResult r = Run(args, std::string("y\n"), [] { InstallScript("/etc/init.d"); });
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kNoPrevious);
      EXPECT_THAT(Summary(r.records),
                  ElementsAre("daemon.err NoPreviousPolicy: no previous policy is kept in "
                              "/var/lib/enablefips; nothing was changed"));
      EXPECT_EQ(Policy(), before);
      EXPECT_FALSE(fs::exists(box_.OptPath(kScriptArgs)));
    }
  }
  RunResult nobody = Run({"--restore", "--yes"}, std::nullopt, nullptr, 65534);
  EXPECT_EQ(nobody.exitStatus, 255);
  EXPECT_EQ(nobody.out, kNoPrivileges);
}

// A hand edit shows in --status; a state directory or record that root
// alone does not control, or that is not the tool's, is ignored with a
// warning and never fails a run, which then leaves it alone.
TEST_F(StateTest, HandEditsShowAndAStateThatCannotBeTrustedIsIgnored) {
  const struct {
    const char* name;
    std::function<void(StateTest&)> spoil;
    const char* origin;   // What --status then says about the file written by hand.
    const char* warning;  // Part of the one warning a run that reads the state gives.
    bool rewritten;       // A write records itself again (the directory is trusted).
  } cases[] = {
      {"trusted", [](StateTest&) {}, "modified", "", true},
      {"directory of another user",
       [](StateTest& t) { ASSERT_EQ(chown(t.State().c_str(), 1, 1), 0); }, "not written",
       "the state directory /var/lib/enablefips is ignored", false},
      {"world-writable directory",
       [](StateTest& t) { ASSERT_EQ(chmod(t.State().c_str(), 0777), 0); }, "not written",
       "the state directory /var/lib/enablefips is ignored", false},
      {"a link instead of the directory",
       [](StateTest& t) {
         fs::rename(t.State(), t.box_.VarLibPath("elsewhere"));
         fs::create_directory_symlink("/var/lib/elsewhere", t.State());
       },
       "not written", "the state directory /var/lib/enablefips is ignored", false},
      {"malformed record",
       [](StateTest& t) { ASSERT_TRUE(WriteFile(t.State("record.json"), "{\"sha256\": 1}\n")); },
       "not written", "/var/lib/enablefips/record.json is ignored", true},
      {"record writable by others",
       [](StateTest& t) { ASSERT_EQ(chmod(t.State("record.json").c_str(), 0666), 0); },
       "not written", "/var/lib/enablefips/record.json is ignored", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(State());
    fs::remove_all(box_.VarLibPath("elsewhere"));
    Write({});
    WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);  // The hand edit.
    c.spoil(*this);
    const std::string record = ReadFile(State("record.json"));

    RunResult status = Run({"--status"});
    EXPECT_EQ(status.exitStatus, 1);
    if (*c.warning == '\0') {
      EXPECT_EQ(status.err, "");
    } else {
      EXPECT_EQ(Lines(status.err).size(), 1u) << status.err;
      EXPECT_THAT(status.err, HasSubstr("EnableFIPS: warning: "));
      EXPECT_THAT(status.err, HasSubstr(c.warning));
    }
    EXPECT_THAT(status.out, HasSubstr(c.origin == std::string("modified")
                                          ? "\nPolicy file: changed since EnableFIPS wrote it at "
                                          : "\nPolicy file: not written by EnableFIPS\n"));
    EXPECT_EQ(JsonStatus(".origin"), "\"" + std::string(c.origin) + "\"\n");
    // --check keeps its statuses whatever the state says.
    EXPECT_EQ(Run({"--check"}).exitStatus, 1);

    RunResult write = Run({"--yes", "--no-restart"});
    EXPECT_EQ(write.exitStatus, 0);
    EXPECT_EQ(write.out, kEnabled);
    // A write does not read the record: only a directory it cannot trust is
    // warned about.
    if (c.rewritten) {
      EXPECT_EQ(write.err, "");
      EXPECT_THAT(Summary(write.records),
                  ElementsAre("daemon.notice main: user has enabled FIPS mode"));
    } else {
      EXPECT_EQ(write.err, "EnableFIPS: warning: " + std::string(c.warning) +
                               ": it is not a directory that only root can change\n");
      EXPECT_EQ(write.records.size(), 2u);
    }
    if (!c.rewritten) {
      EXPECT_EQ(ReadFile(State("record.json")), record);
    }
    EXPECT_EQ(JsonStatus(".origin"), c.rewritten ? "\"as written\"\n" : "\"not written\"\n");
  }
}

}  // namespace

namespace {

// --restart-agent hands over to the init script as a write does after
// writing, with the same statuses, and leaves the policy and the state alone.
TEST_F(StateTest, RestartAgentRestartsWithoutTouchingThePolicy) {
  const auto script = [] { InstallScript("/etc/init.d"); };
  const struct {
    const char* name;
    bool daemon;
    std::function<void()> prepare;
    uid_t uid;
    int status;
    std::string out;
    std::string errPart;  // Part of standard error; "" when it must be empty.
    bool restarted;
  } cases[] = {
      {"installed", true, script, 0, kScriptExitStatus, std::string(kRestarting) + kScriptOutput,
       "", true},
      {"agent not installed", false, script, 0, 0, "",
       "EnableFIPS: the VPN agent is not installed; nothing was restarted\n", false},
      {"no init script", true, RemoveInitDirs, 0, 0, std::string(kRestarting) + kNoInitScript,
       "EnableFIPS: error: halvoren was not found\n", false},
      {"init script not executable", true,
       [] { InstallScript("/etc/init.d", std::filesystem::perms(0644)); }, 0, 255,
       std::string(kRestarting) + kRestartFailed,
       "EnableFIPS: error: the VPN agent was not restarted: Permission denied\n", false},
      {"not root", true, script, 65534, 255, kNoPrivileges, kNoPrivilegesError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(box_.OptPath("qelvo"));
    fs::remove(box_.OptPath(kScriptArgs));
    WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
    if (c.daemon) InstallDaemon();
    RunResult r = Run({"--restart-agent"}, std::nullopt, c.prepare, c.uid);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.errPart.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.errPart));
    }
    EXPECT_EQ(fs::exists(box_.OptPath(kScriptArgs)), c.restarted);
    EXPECT_EQ(Policy(), kOldPolicy);
    EXPECT_FALSE(fs::exists(State()));
  }
}

}  // namespace
