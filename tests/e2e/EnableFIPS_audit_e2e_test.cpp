// End-to-end tests of the Linux audit trail with a real auditd, started by the
// test with a configuration and a log of its own: every run that writes, or
// was asked to write, the policy leaves exactly one USYS_CONFIG record (two
// when the init script could not be started) that ausearch reads and aureport
// counts, read-only actions leave none, and the shipped watch rule records a
// change of the policy file by any program under its key. The kernel's audit
// state is put back as it was, and every rule added is removed, even when a
// check fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/AnsibleRun.h"
#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/Command.h"
#include "tests/support/Sanitizers.h"
#include "vpn/Common/Utility/Sha256.h"

namespace {

namespace fs = std::filesystem;
using sandbox::RunOptions;
using sandbox::RunResult;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;
using namespace e2e;  // NOLINT: the shared constants, helpers and fixture.

const char kAuditd[] = "/usr/sbin/auditd";
const char kPolicyPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";

// The kernel's "enabled" flag as auditctl -s shows it, or -1 (with why) when
// the kernel has no audit support or cannot be asked.
int AuditEnabled(std::string* why, pid_t* daemon = nullptr) {
  const std::string status = RunCommand("auditctl -s 2>&1");
  std::smatch enabled, pid;
  if (!std::regex_search(status, enabled, std::regex("(^|\n)enabled ([0-9]+)"))) {
    if (why) *why = "the kernel has no audit support (auditctl -s: " + status + ")";
    return -1;
  }
  if (daemon != nullptr)
    *daemon = std::regex_search(status, pid, std::regex("(^|\n)pid ([0-9]+)"))
                  ? std::stoi(pid[2].str())
                  : 0;
  return std::stoi(enabled[2].str());
}

// A real auditd in the foreground writing to dir/audit.log, with the kernel's
// audit enabled while it lives; the destructor stops it by its pid and puts
// the enabled flag back as it was.
class Auditd {
 public:
  explicit Auditd(const std::string& dir) : dir_(dir) {
    pid_t running = 0;
    previous_ = AuditEnabled(&error_, &running);
    if (previous_ < 0) return;
    if (previous_ == 2) {
      error_ = "the kernel's audit configuration is locked (enabled 2)";
      return;
    }
    if (running != 0) {
      error_ = "an audit daemon (pid " + std::to_string(running) + ") already runs";
      return;
    }
    std::ofstream(dir + "/auditd.conf") << "log_file = " << log() << "\n"
                                        << "log_format = ENRICHED\nflush = SYNC\n"
                                           "max_log_file = 100\nmax_log_file_action = IGNORE\n"
                                           "num_logs = 1\nspace_left = 2\n"
                                           "space_left_action = IGNORE\nadmin_space_left = 1\n"
                                           "admin_space_left_action = IGNORE\n"
                                           "disk_full_action = IGNORE\n"
                                           "disk_error_action = IGNORE\n";
    chmod((dir + "/auditd.conf").c_str(), 0600);
    pid_ = fork();
    if (pid_ == 0) {
      const std::string out = dir + "/auditd.out";
      if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(126);
      execl(kAuditd, "auditd", "-n", "-c", dir.c_str(), nullptr);
      _exit(127);
    }
    if (pid_ < 0) {
      error_ = "fork failed";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (pid_t daemon = 0; daemon != pid_;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "auditd ended at start: " + ReadFile(dir + "/auditd.out");
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "auditd did not register with the kernel within 20 seconds";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      AuditEnabled(nullptr, &daemon);
    }
    const std::string enable = RunCommand("auditctl -e 1 2>&1");
    if (AuditEnabled(nullptr) != 1) error_ = "auditctl -e 1 failed: " + enable;
  }

  ~Auditd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (previous_ == 0 || previous_ == 1)
      RunCommand("auditctl -e " + std::to_string(previous_) + " >/dev/null 2>&1");
  }
  Auditd(const Auditd&) = delete;
  Auditd& operator=(const Auditd&) = delete;

  const std::string& error() const { return error_; }
  std::string log() const { return dir_ + "/audit.log"; }

  // Sends a marker record through the kernel and waits until the daemon has
  // logged it: every record sent before it is in the log then.
  bool Drain() {
    const std::string marker = "enablefips-test-marker-" + std::to_string(++markers_);
    RunCommand("auditctl -m '" + marker + "' >/dev/null 2>&1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadFile(log()).find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // ausearch's interpreted output for what the process pid sent of type (or
  // with the key given as "-k KEY"), or empty when there is none.
  std::string Search(pid_t pid, const std::string& what) const {
    const std::string out = RunCommand("ausearch -if " + log() + " " + what + " -p " +
                                       std::to_string(pid) + " -i 2>&1");
    return out.find("<no matches>") != std::string::npos ? std::string() : out;
  }

  // The fields of each USYS_CONFIG record of process pid, as ausearch -i
  // shows them (quotes removed), plus "res".
  std::vector<std::map<std::string, std::string>> ConfigRecords(pid_t pid) const {
    std::vector<std::map<std::string, std::string>> records;
    std::istringstream lines(Search(pid, "-m USYS_CONFIG"));
    const std::regex field("([a-z0-9_]+)=(\"[^\"]*\"|[^ ]*)");
    for (std::string line; std::getline(lines, line);) {
      // The fields that libaudit adds around the message, then the message's.
      const size_t start = line.find("msg='");
      if (line.rfind("type=USYS_CONFIG", 0) != 0 || start == std::string::npos) continue;
      const std::string msg =
          line.substr(0, start) + line.substr(start + 5, line.rfind('\'') - start - 5);
      std::map<std::string, std::string> fields;
      for (std::sregex_iterator it(msg.begin(), msg.end(), field), end; it != end; ++it) {
        std::string value = (*it)[2].str();
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        fields[(*it)[1].str()] = value;
      }
      records.push_back(fields);
    }
    return records;
  }

  // The success column ("yes"/"no") of each row of aureport's configuration
  // change report over the records that process pid sent.
  std::vector<std::string> ReportedChanges(pid_t pid) const {
    const std::string own = dir_ + "/pid-" + std::to_string(pid) + ".log";
    RunCommand("ausearch -if " + log() + " -p " + std::to_string(pid) + " --raw > " + own +
               " 2>/dev/null");
    std::istringstream lines(RunCommand("aureport -if " + own + " -c 2>&1"));
    std::vector<std::string> rows;
    const std::regex row("^[0-9]+\\. .* USYS_CONFIG [^ ]+ (yes|no) [0-9]+$");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
      if (std::regex_match(line, match, row)) rows.push_back(match[1].str());
    return rows;
  }

 private:
  std::string dir_;
  int previous_ = -1;
  pid_t pid_ = -1;
  int markers_ = 0;
  std::string error_;
};

// The watch rule that the packages install, as its file holds it.
std::string ShippedRule() {
  std::istringstream lines(ReadFile(AUDIT_RULES));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("-w ", 0) == 0) return line;
  return std::string();
}

std::string RuleKey(const std::string& rule) {
  const size_t key = rule.find(" -k ");
  return key == std::string::npos ? std::string() : rule.substr(key + 4);
}

class AuditE2eTest : public EnableFipsTest {
 protected:
  void SetUp() override {
    EnableFipsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) SANDBOX_SKIP("only root can run auditd and enable auditing");
    if (!fs::exists(kAuditd))
      SANDBOX_SKIP(std::string(kAuditd) + " is not installed (apt-get install auditd)");
    std::string why;
    if (AuditEnabled(&why) < 0) SANDBOX_SKIP(why);
    ASSERT_TRUE(dir_.ok());
    auditd_ = std::make_unique<Auditd>(dir_.path());
    if (!auditd_->error().empty()) SANDBOX_SKIP(auditd_->error());
  }

  void TearDown() override {
    auditd_.reset();
    EnableFipsTest::TearDown();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<Auditd> auditd_;
};

// The expected fields of one record; NEW and OLD stand for the SHA-256 of the
// policy file after the run and of kOldPolicy.
using Fields = std::map<std::string, std::string>;

// Every run that writes or was asked to write leaves one record with the
// operation, the FIPS mode and digest before and after, the elements that
// changed and the outcome; a restart that could not be started adds a second.
TEST_F(AuditE2eTest, EveryAttemptToChangeThePolicyLeavesItsRecords) {
  const auto script = [] { InstallScript("/etc/init.d"); };
  const auto unexecutable = [] { InstallScript("/etc/init.d", fs::perms(0644)); };
  const auto readOnly = [] {
    fs::create_directories("/opt/qelvo/quorvalink");
    if (mount("tmpfs", "/opt/qelvo/quorvalink", "tmpfs", MS_RDONLY, nullptr) != 0)
      throw std::runtime_error("cannot mount a read-only tmpfs");
  };
  struct Case {
    const char* name;
    bool oldPolicy;  // kOldPolicy is there before the run.
    bool holdLock;   // Another holder keeps the lock for the whole wait.
    std::vector<std::string> args;
    std::string input;
    std::function<void()> prepare;
    int exitStatus;
    std::vector<Fields> records;
  } cases[] = {
      {"written and handed over",
       false,
       false,
       {},
       "",
       script,
       kScriptExitStatus,
       {{{"op", "enable-fips-mode"},
         {"fips_before", "none"},
         {"fips_after", "enabled"},
         {"sha256_before", "none"},
         {"sha256_after", "NEW"},
         {"changed", "FipsMode"},
         {"restart", "handed-over"},
         {"res", "success"}}}},
      {"disabled without restart",
       true,
       false,
       {"--yes", "--no-restart", "fm=false"},
       "",
       nullptr,
       0,
       {{{"op", "disable-fips-mode"},
         {"fips_before", "disabled"},
         {"fips_after", "disabled"},
         {"sha256_before", "OLD"},
         {"sha256_after", "NEW"},
         {"changed", "BypassDownloader"},
         {"restart", "not-requested"},
         {"res", "success"}}}},
      {"declined",
       true,
       false,
       {"bd=false"},
       "n\n",
       script,
       0,
       {{{"op", "enable-fips-mode"},
         {"fips_before", "disabled"},
         {"fips_after", "disabled"},
         {"sha256_before", "OLD"},
         {"sha256_after", "OLD"},
         {"changed", "none"},
         {"reason", "declined"},
         {"res", "failed"}}}},
      {"refused under --strict",
       false,
       false,
       {"--strict", "--yes", "rtp=ssl"},
       "",
       script,
       255,
       {{{"op", "enable-fips-mode"},
         {"fips_before", "none"},
         {"fips_after", "none"},
         {"sha256_after", "none"},
         {"changed", "none"},
         {"reason", "argument-refused"},
         {"res", "failed"}}}},
      {"lock held past the wait",
       true,
       true,
       {"--yes"},
       "",
       script,
       255,
       {{{"op", "change-fips-policy"},
         {"fips_before", "disabled"},
         {"fips_after", "disabled"},
         {"sha256_before", "OLD"},
         {"sha256_after", "OLD"},
         {"reason", "policy-locked"},
         {"res", "failed"}}}},
      {"write failed",
       false,
       false,
       {"--yes"},
       "",
       readOnly,
       255,
       {{{"op", "enable-fips-mode"},
         {"fips_before", "none"},
         {"fips_after", "none"},
         {"reason", "write-failed"},
         {"res", "failed"}}}},
      {"init script not started",
       false,
       false,
       {},
       "",
       unexecutable,
       255,
       {{{"op", "enable-fips-mode"},
         {"fips_after", "enabled"},
         {"sha256_after", "NEW"},
         {"restart", "handed-over"},
         {"res", "success"}},
        {{"op", "restart-agent"},
         {"reason", "exec-failed"},
         {"error", "EACCES"},
         {"res", "failed"}}}},
  };
  // The same records whether or not the run tells its outcome as JSON.
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? ", --format=json" : ""));
      fs::remove_all(box_.OptPath("qelvo"));
      if (c.oldPolicy) WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
      InstallDaemon();
      int lock = -1;
      if (c.holdLock) {  // As a run holds it: a record lock on the sandbox's /run/enablefips/lock.
        mkdir(box_.RunPath("enablefips").c_str(), 0700);
        lock = open(box_.RunPath("enablefips/lock").c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        ASSERT_EQ(fcntl(lock, F_SETLK, &whole), 0);
      }
      RunResult r = Run(c.args, c.input, c.prepare, 0, json);
      if (lock >= 0) close(lock);
      EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
      ASSERT_TRUE(auditd_->Drain());

      const auto records = auditd_->ConfigRecords(r.pid);
      ASSERT_EQ(records.size(), c.records.size()) << auditd_->Search(r.pid, "-m USYS_CONFIG");
      std::vector<std::string> results;
      for (size_t i = 0; i < records.size(); ++i) {
        const Fields& got = records[i];
        EXPECT_EQ(got.at("path"), kPolicyPath);
        EXPECT_EQ(got.at("uid"), "root");
        EXPECT_THAT(got.at("exe"), ::testing::EndsWith("/EnableFIPS"));
        for (auto [name, value] : c.records[i]) {
          if (value == "NEW") value = CSha256::Hex(Policy());
          if (value == "OLD") value = CSha256::Hex(kOldPolicy);
          EXPECT_EQ(got.count(name) ? got.at(name) : "(absent)", value) << name;
        }
        results.push_back(c.records[i].at("res") == "success" ? "yes" : "no");
      }
      EXPECT_EQ(auditd_->ReportedChanges(r.pid), results);
    }
  }
}

// Showing, comparing and previewing change nothing and leave no record.
TEST_F(AuditE2eTest, ReadOnlyActionsLeaveNoRecord) {
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);
  std::vector<pid_t> pids;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--status"}, {"--check"}, {"--diff"}, {"--dry-run"}, {"--help"}, {"--version"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.error, "");
    pids.push_back(r.pid);
  }
  ASSERT_TRUE(auditd_->Drain());
  for (const pid_t pid : pids) {
    EXPECT_EQ(auditd_->Search(pid, "-m USYS_CONFIG"), "") << pid;
    EXPECT_THAT(auditd_->ReportedChanges(pid), ::testing::IsEmpty());
  }
  EXPECT_EQ(Policy(), kOldPolicy);
}

// The fleet's audit play, with audit_record_days, collects from the machine's
// audit log (here the test's, bound over /var/log/audit in the sandbox) the
// records of the tool's changes and refused attempts.
TEST_F(AuditE2eTest, TheAuditPlayCollectsTheRecordsOfTheLastDays) {
  const char kPlaybook[] = "/usr/bin/ansible-playbook";
  if (!fs::exists(kPlaybook))
    SANDBOX_SKIP(std::string(kPlaybook) + " is not installed (apt-get install ansible-core)");
  if (!fs::is_directory("/var/log/audit"))
    SANDBOX_SKIP("/var/log/audit, where ausearch reads by default, does not exist");
  RunResult written = Run({"--yes", "--no-restart"});
  RunResult refused = Run({"--yes", "--strict", "rtp=ssl"});
  EXPECT_EQ(written.exitStatus, 0);
  EXPECT_EQ(refused.exitStatus, 255);
  ASSERT_TRUE(auditd_->Drain());

  sandbox::AnsibleSetup setup;
  setup.config = std::string(ANSIBLE_DIR) + "/ansible.cfg";
  const std::string collection =
      std::string(ANSIBLE_DIR) + "/collections/ansible_collections/vpnclient/enablefips";
  RunOptions options = sandbox::AnsibleRunOptions(
      kPlaybook,
      {"-i", collection + "/roles/enablefips/tests/inventory",
       std::string(ANSIBLE_DIR) + "/examples/audit.yml", "-e",
       std::string("{\"enablefips_executable\": \"") + ENABLEFIPS_PATH +
           "\", \"enablefips_state_dir\": \"/opt/enablefips-state\", \"audit_record_days\": 1}",
       "-e", "ansible_become=false"},
      setup);
  const std::function<void()> ansible = options.prepare;
  const std::string logDir = dir_.path();
  options.prepare = [ansible, logDir] {
    if (ansible) ansible();
    if (mount(logDir.c_str(), "/var/log/audit", nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot bind the test's audit log over /var/log/audit");
  };
  options.timeLimit = std::chrono::minutes(5);
  RunResult play = box_.Run(options);
  ASSERT_EQ(play.error, "");
  EXPECT_EQ(play.exitStatus, 0) << play.out << play.err;
  EXPECT_THAT(play.out, HasSubstr("type=USYS_CONFIG msg=audit(")) << play.out;
  EXPECT_THAT(play.out, HasSubstr("pid=" + std::to_string(written.pid) + " "));
  EXPECT_THAT(play.out, HasSubstr("pid=" + std::to_string(refused.pid) + " "));
  EXPECT_THAT(play.out, HasSubstr("reason=argument-refused"));
  EXPECT_THAT(play.out, HasSubstr("restart=not-requested"));
}

// Removes the shipped watch rule, if this object added it, when it goes.
class LoadedRule {
 public:
  explicit LoadedRule(const std::string& rule) : rule_(rule) {}
  ~LoadedRule() {
    if (loaded_) RunCommand("auditctl -W " + rule_.substr(3) + " >/dev/null 2>&1");
  }
  LoadedRule(const LoadedRule&) = delete;
  LoadedRule& operator=(const LoadedRule&) = delete;
  void Loaded() { loaded_ = true; }

 private:
  std::string rule_;
  bool loaded_ = false;
};

// With the shipped rule loaded (from its file, inside the sandbox, where the
// policy path leads to the sandbox's file), a hand edit by another program is
// logged under the rule's key; a change by the tool is logged under the key
// and as the tool's own record.
TEST_F(AuditE2eTest, TheShippedWatchRecordsHandEdits) {
  const std::string rule = ShippedRule(), key = RuleKey(rule);
  ASSERT_EQ(rule, std::string("-w ") + kPolicyPath + " -p wa -k " + key);
  ASSERT_FALSE(key.empty());
  if (RunCommand("auditctl -l -k " + key).find(key) != std::string::npos)
    SANDBOX_SKIP("a rule with the key " + key + " is already loaded on this machine");
  WriteFile(box_.OptPath(kPolicyFile), kOldPolicy);

  LoadedRule guard(rule);
  guard.Loaded();  // From here the rule may be in, whatever happens next.
  RunOptions edit;
  edit.program = "/bin/sh";
  edit.args = {"-c", std::string("echo '<!-- edited by hand -->' >> ") + kPolicyPath};
  edit.prepare = [] {
    const std::string loaded = RunCommand(std::string("auditctl -R ") + AUDIT_RULES + " 2>&1");
    if (loaded.find("exit ") != std::string::npos)
      throw std::runtime_error("auditctl -R failed: " + loaded);
  };
  RunResult hand = box_.Run(edit);
  ASSERT_EQ(hand.error, "");
  ASSERT_EQ(hand.exitStatus, 0) << hand.err;
  const std::string edited = ReadFile(box_.OptPath(kPolicyFile));
  EXPECT_THAT(edited, ::testing::HasSubstr("edited by hand"));

  RunResult tool = Run({"--yes", "--no-restart", "bd=true"});
  EXPECT_EQ(tool.exitStatus, 0) << tool.err;
  ASSERT_TRUE(auditd_->Drain());

  const std::string handEvents = auditd_->Search(hand.pid, "-k " + key);
  EXPECT_THAT(handEvents, ::testing::HasSubstr("key=" + key)) << handEvents;
  EXPECT_EQ(auditd_->Search(hand.pid, "-m USYS_CONFIG"), "");
  const std::string toolEvents = auditd_->Search(tool.pid, "-k " + key);
  EXPECT_THAT(toolEvents, ::testing::HasSubstr("key=" + key));
  EXPECT_THAT(toolEvents, ::testing::HasSubstr("/EnableFIPS"));
  const auto records = auditd_->ConfigRecords(tool.pid);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("op"), "enable-fips-mode");
  EXPECT_EQ(records[0].at("sha256_before"), CSha256::Hex(edited));  // The hand edit's file.
  EXPECT_EQ(records[0].at("fips_before"), "disabled");
  EXPECT_EQ(records[0].at("changed"), "FipsMode");
  EXPECT_EQ(records[0].at("res"), "success");
}

}  // namespace

namespace {

// Whether or not an auditd runs, a record that cannot be sent never changes
// the run's outcome: a process that may not write audit records (not root)
// hears nothing of them, and any other failure (here: no descriptor left for
// the audit socket) is one warning, on standard error and in the system log,
// after the run's own reports.
class AuditSendingTest : public EnableFipsTest {};

using testsupport::kSanitized;

// Sending can only fail while auditing is on: while it is off the kernel
// would drop every record, so none is built or sent.
class AuditFailureTest : public AuditE2eTest {};

TEST_F(AuditFailureTest, AnyOtherFailureIsOneWarningAfterTheRunsOwnReports) {
  if (kSanitized)
    GTEST_SKIP() << "with four descriptors the sanitizers' runtime cannot check the run itself";
  const char kWarning[] = "cannot send the audit record of this run: Too many open files";
  RunOptions options;
  options.program = ENABLEFIPS_PATH;
  options.args = {"--yes", "--no-restart"};
  options.limits = {{RLIMIT_NOFILE, 5}};  // Enough for the lock, not for the write.
  RunResult r = RunChecked(options);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, kGenerationError);
  EXPECT_EQ(Lines(r.err).back(), std::string("EnableFIPS: warning: ") + kWarning);
  EXPECT_EQ(r.err.find("audit record"), r.err.rfind("audit record")) << r.err;  // Once.
  std::vector<std::string> summary = Summary(r.records);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(summary.back(), std::string("daemon.warning SendConfigChange: ") + kWarning);
  EXPECT_EQ(std::count(summary.begin(), summary.end(), summary.back()), 1);
  EXPECT_EQ(summary[summary.size() - 2], "daemon.err main: failed to generate local policy file");
}

TEST_F(AuditSendingTest, WithoutTheRightToWriteRecordsNothingIsSaid) {
  if (!sandbox::ToolSandbox::CanSwitchUser())
    SANDBOX_SKIP("only root outside a user namespace can run the tool as another user");
  RunResult user = Run({"--yes"}, std::string(), nullptr, 65534);
  EXPECT_EQ(user.exitStatus, 255);
  EXPECT_EQ(user.out, kNoPrivileges);
  EXPECT_EQ(user.err, kNoPrivilegesError);
  EXPECT_THAT(
      Summary(user.records),
      ::testing::ElementsAre("daemon.notice main: user does not have necessary privileges"));
}

}  // namespace
