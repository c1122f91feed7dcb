// End-to-end tests of the real binary started in a hostile way: a system log
// that nobody reads, standard output closed or unwritable, standard input a
// directory, signals at the question and during the write, tight resource
// limits, an unknown locale, a policy file built to cost gigabytes. Each case
// shows what the user sees, the exit status, the records, and that the old
// policy is intact (or the new one complete) with nothing left behind. Every
// run has a short time limit, so a hang fails the case instead of the suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::SyslogRecord;
using testsupport::WriteFile;
using namespace e2e;  // NOLINT: the shared constants, helpers and fixture.
using sandbox::StandardOutput;
using sandbox::SystemLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char kInstallDir[] = "qelvo/quorvalink";
const char kPolicyName[] = "QuorvalinkLocalPolicy.xml";
const char kProcessModule[] = "vpn/tools/EnableFIPS/ProcessSetup";
const std::vector<std::string> kEnabledRecord = {"daemon.notice main: user has enabled FIPS mode"};

// True when this build runs under the sanitizers: AddressSanitizer's shadow
// memory does not fit under an address-space limit, and their runtime needs
// descriptors of its own.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

class HostileTest : public EnableFipsTest {
 protected:
  // Options for a run of the tool that must end within a few seconds.
  static RunOptions Options(const std::vector<std::string>& args,
                            std::optional<std::string> input = std::string()) {
    RunOptions options;
    options.program = ENABLEFIPS_PATH;
    options.args = args;
    options.input = std::move(input);
    options.prepare = [] { InstallScript("/etc/init.d"); };
    options.timeLimit = std::chrono::seconds(20);
    return options;
  }

  // Runs options; the run may end by a signal. Every record that arrives is
  // the tool's, whole: facility, ident and process id.
  RunResult RunHostile(const RunOptions& options) {
    RunResult r = box_.Run(options);
    EXPECT_EQ(r.error, "");
    for (const SyslogRecord& record : r.records) {
      EXPECT_EQ(record.facility(), LOG_DAEMON) << record.raw;
      EXPECT_EQ(record.ident, "voraredozira") << record.raw;
      EXPECT_EQ(record.pid, r.pid) << record.raw;
    }
    for (const std::string& line : Lines(r.err)) {
      EXPECT_EQ(line.rfind("EnableFIPS: ", 0), 0u) << r.err;
    }
    return r;
  }

  // The names in the install directory besides the agent's bin: the policy
  // file and nothing else (no temporary file) once a run has ended.
  std::set<std::string> InstallDirEntries() const {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(box_.OptPath(kInstallDir), ignored))
      names.insert(entry.path().filename().string());
    names.erase("bin");
    return names;
  }

  bool Restarted() const { return fs::exists(box_.OptPath(kScriptArgs)); }

  void WriteOldPolicy() { ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), kOldPolicy)); }
};

// The new policy of a run without arguments, complete.
bool IsCompleteNewPolicy(const std::string& policy) {
  return policy.size() == 319u && policy.find("<FipsMode>true</FipsMode>") != std::string::npos &&
         policy.compare(policy.size() - 25, 25, "</QuorvalinkLocalPolicy>\n") == 0;
}

// A system log that does not take records: the run does all its work and
// restarts the agent. Thirty rejected arguments make thirty warnings before
// the policy is written, more than a datagram queue holds.
struct SystemLogCase {
  const char* name;
  SystemLog log;
  bool recordsArrive;
};

void PrintTo(const SystemLogCase& c, std::ostream* os) { *os << c.name; }

class SystemLogFaultTest : public HostileTest,
                           public ::testing::WithParamInterface<SystemLogCase> {};

TEST_P(SystemLogFaultTest, TheRunFinishesAndRestartsTheAgent) {
  const SystemLogCase& c = GetParam();
  InstallDaemon();
  RunOptions options = Options(std::vector<std::string>(30, "bogus=1"));
  options.systemLog = c.log;

  RunResult r = RunHostile(options);

  EXPECT_EQ(r.exitStatus, kScriptExitStatus) << r.error;
  EXPECT_EQ(r.out, std::string(kEnabled) + kRestarting + kScriptOutput);
  EXPECT_TRUE(IsCompleteNewPolicy(Policy()));
  EXPECT_TRUE(Restarted());
  // Standard error shows the warnings whatever the system log does, and
  // then, before the agent restart, how many records the log did not get.
  const std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), c.recordsArrive ? 30u : 31u) << r.err;
  if (!c.recordsArrive) {
    EXPECT_EQ(err.back(),
              "EnableFIPS: warning: 31 records could not be delivered to the system log");
  }
  if (c.recordsArrive) {
    ASSERT_EQ(r.records.size(), 31u);
    EXPECT_EQ(Summary(r.records).front(),
              "daemon.warning GenerateLocalPolicy: ignoring undefined abbreviation bogus");
    EXPECT_EQ(Summary(r.records).back(), kEnabledRecord[0]);
  } else {
    EXPECT_TRUE(r.records.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, SystemLogFaultTest,
    ::testing::Values(SystemLogCase{"DatagramNobodyReads", SystemLog::kDatagramNobodyReads, false},
                      SystemLogCase{"StreamBacklogFull", SystemLog::kStreamBacklogFull, false},
                      SystemLogCase{"Missing", SystemLog::kMissing, false},
                      SystemLogCase{"StreamThatIsRead", SystemLog::kStream, true}),
    [](const ::testing::TestParamInfo<SystemLogCase>& info) { return info.param.name; });

// A stream /dev/log receives each record with its terminating NUL, in the
// same form as a datagram.
TEST_F(HostileTest, StreamSystemLogGetsNulTerminatedRecords) {
  RunOptions options = Options({"fm=false"});
  options.systemLog = SystemLog::kStream;

  RunResult r = RunHostile(options);

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kDisabled);
  EXPECT_THAT(
      Summary(r.records),
      ElementsAre("daemon.warning GenerateLocalPolicy: ignoring duplicate policy arg FipsMode. "
                  "The first value will be used",
                  "daemon.notice main: user has disabled FIPS mode"));
  for (const SyslogRecord& record : r.records) {
    ASSERT_FALSE(record.raw.empty());
    EXPECT_EQ(record.raw.back(), '\0');
    EXPECT_EQ(record.raw.find('\0'), record.raw.size() - 1) << record.raw;
  }
}

// Standard output that cannot take the outcome: the work is done all the
// same, the agent restarted, the loss reported on the log and on standard
// error; the status is the work's (the init script's once it ran).
struct OutputCase {
  const char* name;
  StandardOutput output;
  bool daemon;
  const char* lost;  // The reported cause, or null when nothing is lost.
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class StandardOutputFaultTest : public HostileTest,
                                public ::testing::WithParamInterface<OutputCase> {};

TEST_P(StandardOutputFaultTest, TheWorkIsDoneAndTheLossReported) {
  const OutputCase& c = GetParam();
  if (c.daemon) InstallDaemon();
  RunOptions options = Options({});
  options.output = c.output;

  RunResult r = RunHostile(options);

  EXPECT_TRUE(IsCompleteNewPolicy(Policy()));
  EXPECT_EQ(Restarted(), c.daemon);
  std::vector<std::string> records = kEnabledRecord;
  if (c.lost != nullptr) {
    records.push_back("daemon.err FlushStandardOutput: could not write to standard output: " +
                      std::string(c.lost));
    EXPECT_THAT(r.err, HasSubstr("EnableFIPS: error: could not write to standard output: " +
                                 std::string(c.lost) + "\n"));
  }
  EXPECT_EQ(Summary(r.records), records);
  for (const SyslogRecord& record : r.records) {
    if (record.function() == "FlushStandardOutput") {
      EXPECT_EQ(record.file(), kProcessModule);
    }
  }

  if (!c.daemon) {
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 0);
  } else if (c.output == StandardOutput::kReaderGone) {
    // The init script starts with SIGPIPE at its default, so its own
    // output to the same pipe ends it, as it would have without the tool.
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.termSignal, SIGPIPE);
  } else {
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutputFaultTest,
    ::testing::Values(
        // Descriptor 1 is reopened on /dev/null: nothing to report, and no
        // socket takes its place.
        OutputCase{"Closed", StandardOutput::kClosed, true, nullptr},
        OutputCase{"ReaderGone", StandardOutput::kReaderGone, true, "Broken pipe"},
        OutputCase{"ReaderGoneNoAgent", StandardOutput::kReaderGone, false, "Broken pipe"},
        OutputCase{"DevFull", StandardOutput::kDevFull, true, "No space left on device"},
        OutputCase{"DevFullNoAgent", StandardOutput::kDevFull, false, "No space left on device"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// Standard input that cannot be read (a directory) is no answer: the tool
// stops as at end of input and the old policy stays.
TEST_F(HostileTest, StandardInputADirectoryIsNoAnswer) {
  WriteOldPolicy();
  InstallDaemon();
  RunOptions options = Options({}, std::nullopt);
  options.inputPath = "/etc";

  RunResult r = RunHostile(options);

  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, kQuestion);
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.err main: EOF received"));
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_FALSE(Restarted());
}

// A signal while the tool waits at the question ends it there, as the user
// asked: the old policy stays and nothing is left behind.
class SignalTest : public HostileTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, AtTheQuestionTheOldPolicyStays) {
  WriteOldPolicy();
  InstallDaemon();
  RunOptions options = Options({});
  options.inputStaysOpen = true;
  options.signal = GetParam();
  options.signalAfterOutput = kQuestion;

  RunResult r = RunHostile(options);

  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.termSignal, GetParam());
  EXPECT_EQ(r.out, kQuestion);
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_EQ(InstallDirEntries(), std::set<std::string>{kPolicyName});
  EXPECT_FALSE(Restarted());
}

// A signal sent as soon as the new document's file appears: the replacement
// is never cut short. The old policy or the complete new one is in place,
// and no temporary file is left.
TEST_P(SignalTest, DuringTheWriteTheReplacementIsWholeOrNotAtAll) {
  WriteOldPolicy();
  InstallDaemon();
  RunOptions options = Options({}, std::string("y\n"));
  options.signal = GetParam();
  options.signalOnCreateIn = kInstallDir;

  RunResult r = RunHostile(options);

  const std::string policy = Policy();
  EXPECT_TRUE(policy == kOldPolicy || IsCompleteNewPolicy(policy)) << policy;
  EXPECT_EQ(InstallDirEntries(), std::set<std::string>{kPolicyName});
  if (r.exited) {
    // The signal came too late to matter: the run finished.
    EXPECT_EQ(r.exitStatus, kScriptExitStatus);
  } else {
    EXPECT_EQ(r.termSignal, GetParam());
    // On a loaded machine the signal can land after the tool has become the
    // init script (same process) and end the script itself: the restart then
    // followed the complete new policy.
    if (Restarted()) {
      EXPECT_TRUE(IsCompleteNewPolicy(policy)) << policy;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Only four descriptors (eight under the sanitizers, whose runtime probes
// memory through a pipe of its own): the run still does its work, or fails
// with a clear report and leaves the old policy; never half of either.
TEST_F(HostileTest, FewDescriptorsAreEnoughOrAClearFailure) {
  for (bool warning : {false, true}) {
    SCOPED_TRACE(warning ? "with a warning first" : "without warnings");
    fs::remove_all(box_.OptPath("qelvo"));
    fs::remove(box_.OptPath(kScriptArgs));
    WriteOldPolicy();
    InstallDaemon();
    RunOptions options =
        Options(warning ? std::vector<std::string>{"bogus=1"} : std::vector<std::string>{},
                std::string("y\n"));
    options.limits = {{RLIMIT_NOFILE, kSanitized ? 8 : 4}};

    RunResult r = RunHostile(options);

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(InstallDirEntries(), std::set<std::string>{kPolicyName});
    if (r.exitStatus == kScriptExitStatus) {
      EXPECT_EQ(r.out, std::string(kQuestion) + kEnabled + kRestarting + kScriptOutput);
      EXPECT_TRUE(IsCompleteNewPolicy(Policy()));
    } else {
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.out, std::string(kQuestion) + kGenerationError);
      EXPECT_THAT(r.err, HasSubstr("Too many open files"));
      EXPECT_EQ(Policy(), kOldPolicy);
      EXPECT_FALSE(Restarted());
    }
  }
}

// Running out of memory ends the run with a report and status 255, not an
// abort without a word; what the run held is released and the old policy
// stays. The failure is injected: a preloaded operator new refuses every
// block above 64 KiB, and the one argument of 100 kB needs such blocks.
TEST_F(HostileTest, OutOfMemoryEndsWithAReportAnd255) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' runtime must come first among the libraries and has its "
                    "own operator new, so no allocator can be preloaded into the tool";
  WriteOldPolicy();
  InstallDaemon();
  RunOptions options = Options({"--yes", "upal=" + std::string(100000, 'a')});
  options.environment = {std::string("LD_PRELOAD=") + FAIL_ALLOC_PATH, "FAIL_ALLOC_ABOVE=65536"};

  RunResult r = RunHostile(options);

  EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "EnableFIPS: error: out of memory; the run was stopped\n");
  EXPECT_THAT(Summary(r.records),
              ElementsAre("daemon.err main: out of memory; the run was stopped"));
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_EQ(InstallDirEntries(), std::set<std::string>{kPolicyName});
  EXPECT_FALSE(Restarted());

  // The same run without the injected failure goes through.
  options.environment.clear();
  EXPECT_EQ(RunHostile(options).exitStatus, kScriptExitStatus);
}

// Running out of memory once the new policy is in place (here while it is
// read back) still tells the user what is on disk: the new policy, with the
// agent not restarted. The preloaded operator new refuses blocks above 64 KiB
// only once the policy file exists; the run starts without one.
TEST_F(HostileTest, OutOfMemoryAfterTheWriteSaysThePolicyWasWritten) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' runtime must come first among the libraries and has its "
                    "own operator new, so no allocator can be preloaded into the tool";
  InstallDaemon();
  const std::string servers(100000, 'a');
  RunOptions options = Options({"--yes", "upal=" + servers});
  options.environment = {std::string("LD_PRELOAD=") + FAIL_ALLOC_PATH, "FAIL_ALLOC_ABOVE=65536",
                         std::string("FAIL_ALLOC_ONCE_EXISTS=/opt/") + kPolicyFile};

  RunResult r = RunHostile(options);

  EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  const std::string error =
      "out of memory; the policy was written, but the VPN agent was not restarted";
  EXPECT_EQ(r.err, "EnableFIPS: error: " + error + "\n");
  EXPECT_THAT(Summary(r.records), ElementsAre("daemon.err main: " + error));
  EXPECT_THAT(Policy(), HasSubstr("<ServerName>" + servers + "</ServerName>"));
  EXPECT_EQ(InstallDirEntries(), std::set<std::string>{kPolicyName});
  EXPECT_FALSE(Restarted());
}

// With --format=json such a run still prints its outcome, from what it knew
// when it stopped: the policy written, its digest not taken, the reason the
// audit record gives a run that ended without an outcome.
TEST_F(HostileTest, OutOfMemoryAfterTheWriteStillTellsTheOutcome) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers' runtime must come first among the libraries and has its "
                    "own operator new, so no allocator can be preloaded into the tool";
  InstallDaemon();
  RunOptions options = Options({"--yes", "--format=json", "upal=" + std::string(100000, 'a')});
  options.environment = {std::string("LD_PRELOAD=") + FAIL_ALLOC_PATH, "FAIL_ALLOC_ABOVE=65536",
                         std::string("FAIL_ALLOC_ONCE_EXISTS=/opt/") + kPolicyFile};

  RunResult r = RunHostile(options);

  EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.err,
            "EnableFIPS: error: out of memory; the policy was written, but the VPN agent was not "
            "restarted\n");
  EXPECT_EQ(testsupport::JsonSchemaErrors(OUTCOME_SCHEMA_PATH, r.out), "") << r.out;
  testsupport::TempDir dir;
  EXPECT_EQ(testsupport::RunCommand(
                "jq -c '[.result, .reason, .written, .sha256, .fips_mode, .restart]' '" +
                dir.Write("outcome.json", r.out) + "'"),
            "[\"failed\",\"interrupted\",true,null,null,null]\n");
  EXPECT_FALSE(Restarted());
}

// A file-size limit below the new document's size fails the write with
// EFBIG instead of killing the tool halfway: the failure is reported and the
// old policy stays.
TEST_F(HostileTest, FileSizeLimitBelowTheDocumentFailsCleanly) {
  WriteOldPolicy();
  InstallDaemon();
  RunOptions options = Options({}, std::string("y\n"));
  options.limits = {{RLIMIT_FSIZE, 200}};

  RunResult r = RunHostile(options);

  EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, std::string(kQuestion) + kGenerationError);
  std::vector<std::string> summary = Summary(r.records);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary.back(), "daemon.err main: failed to generate local policy file");
  EXPECT_THAT(r.err, HasSubstr("File too large"));
  EXPECT_EQ(Policy(), kOldPolicy);
  EXPECT_EQ(InstallDirEntries(), std::set<std::string>{kPolicyName});
  EXPECT_FALSE(Restarted());
}

// The tool's texts and records do not depend on the locale, known or not.
TEST_F(HostileTest, UnknownLocaleChangesNothing) {
  const std::vector<std::vector<std::string>> environments = {
      {"LANG=xx_YY.bogus"}, {"LC_ALL=zz_ZZ.UTF-8"}, {"LANG=C", "LC_ALL=no-such-locale"}};
  for (const std::vector<std::string>& environment : environments) {
    SCOPED_TRACE(environment.back());
    fs::remove_all(box_.OptPath("qelvo"));
    RunOptions options = Options({});
    options.environment = environment;

    RunResult r = RunHostile(options);

    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kEnabled);
    EXPECT_EQ(r.err, "EnableFIPS: the VPN agent is not installed; nothing was restarted\n");
    EXPECT_EQ(Summary(r.records), kEnabledRecord);
    EXPECT_TRUE(IsCompleteNewPolicy(Policy()));
  }
}

// A 200 KB policy file whose internal subset declares a 50 KB entity that
// its body references 50,000 times would expand to gigabytes. --status
// refuses it at once as unparsable; the file is left as it is.
TEST_F(HostileTest, EntityExpansionIsRefusedQuickly) {
  std::string document =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE QuorvalinkLocalPolicy [\n<!ENTITY e \"" +
      std::string(50 * 1024, 'x') + "\">\n]>\n<QuorvalinkLocalPolicy>\n<FipsMode>true</FipsMode>\n";
  document += "<UpdatePolicy><AuthorizedServerList><ServerName>";
  for (int i = 0; i < 50000; ++i) document += "&e;";
  document += "</ServerName></AuthorizedServerList></UpdatePolicy>\n</QuorvalinkLocalPolicy>\n";
  ASSERT_TRUE(WriteFile(box_.OptPath(kPolicyFile), document));
  RunOptions options = Options({"--status"});
  // A regression then fails for want of memory instead of taking the machine's.
  if (!kSanitized) options.limits = {{RLIMIT_AS, rlim_t{1} << 30}};

  RunResult r = RunHostile(options);

  EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("cannot be read or parsed"));
  EXPECT_EQ(Policy(), document);
}

}  // namespace
