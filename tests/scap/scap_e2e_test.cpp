// End-to-end tests of the SCAP content under deploy/scap with the real oscap:
// the composed data stream validates; machine roots that the real EnableFIPS
// configured in the sandbox evaluate as they should (oscap runs outside the
// sandbox, with OSCAP_PROBE_ROOT at the sandbox's root, whose opt/ is the
// tool's /opt); the report is written; the generated bash remediation, run in
// the sandbox, makes a failing machine pass and keeps its other policies, and
// so does the Ansible one with the vpnclient.enablefips collection, each
// restarting the agent once; neither rewrites a policy whose policies it
// cannot carry over. The audit watch rule is checked against rules files of
// the machine root, and its fixes write and load the watch. The setting rules
// are checked against the policy catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox/AnsibleRun.h"
#include "sandbox/ToolSandbox.h"
#include "tests/e2e/EnableFipsE2e.h"
#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

namespace {

namespace fs = std::filesystem;
using e2e::kPolicyFile;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::ToolSandbox;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kOscap[] = "/usr/bin/oscap";
const char kAnsiblePlaybook[] = "/usr/bin/ansible-playbook";
const std::string kDataStream = SCAP_DATASTREAM;
const std::string kSourceDir = SCAP_SOURCE_DIR;
const std::string kIdPrefix = "xccdf_vpnclient.enablefips_";
const std::string kTlsOnlyProfile = kIdPrefix + "profile_fips_tls_only";
const std::string kTailoredProfile = kIdPrefix + "profile_site";
const std::string kAuditedProfile = kIdPrefix + "profile_fips_audited";
// The rule line of the audit rule file that the packages install as
// /etc/audit/rules.d/enablefips.rules (its comments left out), with its line
// feed; the fixes must write the same line.
std::string ShippedAuditRule() {
  std::istringstream lines(ReadFile(AUDIT_RULES));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') return line + "\n";
  return "(no rule in " AUDIT_RULES ")";
}
const std::string kAuditRule = ShippedAuditRule();

// A command's output (standard output and error) and exit status.
struct Outcome {
  std::string out;
  int status = -1;
};

Outcome Shell(const std::string& command) {
  Outcome outcome;
  outcome.out = RunCommand(command);
  outcome.status = 0;
  static const std::regex kExit(R"(exit (\d+)$)");
  std::smatch exit;
  if (std::regex_search(outcome.out, exit, kExit)) {
    const int wait = std::stoi(exit[1]);
    outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
  }
  return outcome;
}

// rule name (without the id's prefix) -> result, from oscap's evaluation text
// ("Rule", a carriage return and a tab, the id; then "Result" likewise, after
// what the probes printed in between).
std::map<std::string, std::string> Results(const std::string& out) {
  std::map<std::string, std::string> results;
  static const std::regex kRule("Rule\r?\t" + kIdPrefix +
                                "rule_(\\w+)\n(?:[^\n]*\n)*?Result\r?\t(\\w+)");
  for (std::sregex_iterator it(out.begin(), out.end(), kRule), end; it != end; ++it)
    results[(*it)[1]] = (*it)[2];
  return results;
}

// The site's XCCDF values for a tailoring file: value name -> value.
using Values = std::map<std::string, std::string>;

// A tailoring profile that extends the TLS-only profile, also selects the
// preference caching rule, runs the freshly built tool in fixes, and sets
// values.
std::string Tailoring(const Values& values) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Tailoring xmlns=\"http://checklists.nist.gov/xccdf/1.2\" id=\"" +
      kIdPrefix + "tailoring_test\">\n<version time=\"2026-12-13T00:00:00\">1</version>\n" +
      "<Profile id=\"" + kTailoredProfile + "\" extends=\"" + kTlsOnlyProfile + "\">\n" +
      "<title>Test site</title>\n<select idref=\"" + kIdPrefix +
      "rule_preference_caching\" selected=\"true\"/>\n";
  Values all = values;
  all["executable"] = ENABLEFIPS_PATH;
  for (const auto& [name, value] : all)
    doc += "<set-value idref=\"" + kIdPrefix + "value_" + name + "\">" + value + "</set-value>\n";
  return doc + "</Profile>\n</Tailoring>\n";
}

class ScapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kOscap, X_OK) != 0)
      SANDBOX_SKIP(std::string(kOscap) + " is not installed (apt-get install openscap-scanner)");
    if (!fs::exists(kDataStream))
      SANDBOX_SKIP("the data stream " + kDataStream + " was not built (no oscap at configure)");
    if (!ToolSandbox::NamespacesUnavailable().empty())
      SANDBOX_SKIP("the machine does not allow private namespaces: " +
                   ToolSandbox::NamespacesUnavailable());
    // The file rule wants the policy owned by user 0 as the machine sees it.
    if (geteuid() != 0) SANDBOX_SKIP("the policy file's owner is only root's when run as root");
    ASSERT_EQ(box_.error(), "");
    ASSERT_TRUE(dir_.ok());
  }

  // Runs the tool in the sandbox with args, as root, answering nothing.
  RunResult Tool(const std::vector<std::string>& args) {
    RunOptions options;
    options.program = ENABLEFIPS_PATH;
    options.args = args;
    RunResult result = box_.Run(options);
    EXPECT_EQ(result.error, "");
    return result;
  }

  std::string Policy() const { return box_.OptPath(kPolicyFile); }
  std::string MachineRoot() const { return fs::path(box_.OptPath()).parent_path(); }

  // oscap with args against the sandbox's machine root.
  Outcome Oscap(const std::string& args) {
    return Shell("OSCAP_PROBE_ROOT='" + MachineRoot() + "' " + kOscap + " " + args);
  }

  // Evaluates the data stream's default selection, or the tailored profile
  // with values when they are given.
  Outcome Evaluate(const std::optional<Values>& values = std::nullopt,
                   const std::string& more = std::string()) {
    return Oscap("xccdf eval " + TailoringArgs(values) + more + " '" + kDataStream + "'");
  }

  std::string TailoringArgs(const std::optional<Values>& values) {
    if (!values) return std::string();
    const std::string path = dir_.PathTo("tailoring.xml");
    EXPECT_TRUE(WriteFile(path, Tailoring(*values)));
    return "--tailoring-file '" + path + "' --profile " + kTailoredProfile + " ";
  }

  // The remediation of fixType generated for the tailored profile with site
  // values (or, with results, for the rules that failed in those scan
  // results); its path, or "" (and a failure) when oscap failed.
  std::string GenerateFix(const std::string& fixType, const Values& site,
                          const std::string& results = std::string());
  // Runs the remediation at script in the sandbox as its fixType says (bash,
  // or ansible-playbook over the local connection with the collection of
  // deploy/ansible), with the agent installed and the stand-in init script
  // in place; more's prepare (after the fix's own) and environment join it.
  RunResult RunFix(const std::string& fixType, const std::string& script,
                   RunOptions more = RunOptions());
  // How many times the stand-in init script has restarted the agent.
  size_t Restarts() const { return e2e::Lines(ReadFile(box_.OptPath(e2e::kScriptRuns))).size(); }

  void CheckRemediation(const std::string& fixType, bool fromResults);
  void CheckRefusalToRewrite(const std::string& fixType);

  ToolSandbox box_;
  TempDir dir_;
};

TEST_F(ScapTest, DataStreamIsValidScap13) {
  const Outcome validate = Shell(std::string(kOscap) + " ds sds-validate '" + kDataStream + "'");
  EXPECT_EQ(validate.status, 0) << validate.out;
  const Outcome info = Shell(std::string(kOscap) + " info '" + kDataStream + "'");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_THAT(info.out, HasSubstr("Version: 1.3"));
  EXPECT_THAT(info.out, HasSubstr(kTlsOnlyProfile));
}

const char kNamespaced[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvalinkLocalPolicy "
    "xmlns=\"http://schemas.xmlsoap.org/encoding/\">\n";

// The default selection (FIPS mode, the file's owner and mode) on machines
// that the tool configured and then something changed.
TEST_F(ScapTest, DefaultRulesTellConfiguredMachinesFromBrokenOnes) {
  const struct {
    const char* machine;
    std::optional<std::vector<std::string>> toolArgs;  // nullopt: the tool never ran.
    std::function<void(const std::string& policy)> alter;
    const char* fipsMode;
    const char* fileMode;
  } cases[] = {
      {"configured by the tool", std::vector<std::string>{"rtp=TLS", "upal=a.example,b.example"},
       nullptr, "pass", "pass"},
      {"fm=false", std::vector<std::string>{"fm=false"}, nullptr, "fail", "pass"},
      {"no policy file", std::nullopt, nullptr, "fail", "fail"},
      {"group-writable file", std::vector<std::string>{},
       [](const std::string& p) { chmod(p.c_str(), 0664); }, "pass", "fail"},
      {"world-writable file", std::vector<std::string>{},
       [](const std::string& p) { chmod(p.c_str(), 0646); }, "pass", "fail"},
      // Whoever can write a directory above the file can replace it.
      {"group-writable directory", std::vector<std::string>{},
       [](const std::string& p) { chmod(fs::path(p).parent_path().c_str(), 0775); }, "pass",
       "fail"},
      {"world-writable client directory", std::vector<std::string>{},
       [](const std::string& p) { chmod(fs::path(p).parent_path().parent_path().c_str(), 0757); },
       "pass", "fail"},
      {"file of another user", std::vector<std::string>{},
       [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0); }, "pass", "fail"},
      // The probe cannot collect it: an error, which fails the scan too.
      {"not XML", std::nullopt,
       [](const std::string& p) {
         WriteFile(p, "<QuorvalinkLocalPolicy><FipsMode>true</FipsMode>");
       },
       "error", "pass"},
      {"true only inside a comment", std::nullopt,
       [](const std::string& p) {
         WriteFile(p, std::string(kNamespaced) +
                          "<!-- <FipsMode>true</FipsMode> -->\n</QuorvalinkLocalPolicy>\n");
       },
       "fail", "pass"},
      {"no namespace, written by hand", std::nullopt,
       [](const std::string& p) {
         WriteFile(p, "<QuorvalinkLocalPolicy><FipsMode>true</FipsMode></QuorvalinkLocalPolicy>");
       },
       "pass", "pass"},
      // The client reads only the exact text "true".
      {"TRUE in capitals", std::nullopt,
       [](const std::string& p) {
         WriteFile(
             p, std::string(kNamespaced) + "<FipsMode>TRUE</FipsMode>\n</QuorvalinkLocalPolicy>\n");
       },
       "fail", "pass"},
      // The client takes the last FipsMode it reads.
      {"true then false", std::nullopt,
       [](const std::string& p) {
         WriteFile(p, std::string(kNamespaced) +
                          "<FipsMode>true</FipsMode>\n<FipsMode>false</FipsMode>\n"
                          "</QuorvalinkLocalPolicy>\n");
       },
       "fail", "pass"},
      {"FipsMode below UpdatePolicy only", std::nullopt,
       [](const std::string& p) {
         WriteFile(p, std::string(kNamespaced) +
                          "<UpdatePolicy><FipsMode>true</FipsMode></UpdatePolicy>\n"
                          "</QuorvalinkLocalPolicy>\n");
       },
       "fail", "pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    fs::remove_all(box_.OptPath("qelvo"));
    if (c.toolArgs) {
      const RunResult run = Tool(*c.toolArgs);
      ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    }
    if (c.alter) {
      fs::create_directories(fs::path(Policy()).parent_path());
      c.alter(Policy());
    }
    const Outcome scan = Evaluate();
    const std::map<std::string, std::string> expected = {{"fips_mode_enabled", c.fipsMode},
                                                         {"policy_file_permissions", c.fileMode}};
    EXPECT_EQ(Results(scan.out), expected) << scan.out;
    const bool allPass = std::string(c.fipsMode) == "pass" && std::string(c.fileMode) == "pass";
    EXPECT_EQ(scan.status, allPass ? 0 : 2) << scan.out;
  }
}

// The site settings against the values a tailoring file gives them.
TEST_F(ScapTest, SettingRulesFollowTheTailoredValues) {
  const Values strict = {{"tunnel_protocols", "TLS"},
                         {"preference_caching", "CredentialsAndThumbprints"},
                         {"strict_certificate_trust", "true"}};
  const Values defaults = {{"tunnel_protocols", "false"},
                           {"preference_caching", "false"},
                           {"strict_certificate_trust", "false"}};
  const struct {
    const char* machine;
    std::vector<std::string> toolArgs;
    Values values;
    const char* tunnel;
    const char* caching;
    const char* trust;
  } cases[] = {
      {"set as tailored",
       {"rtp=TLS", "rpc=CredentialsAndThumbprints", "sct=true"},
       strict,
       "pass",
       "pass",
       "pass"},
      {"unset, tailored to the client's defaults", {}, defaults, "pass", "pass", "pass"},
      {"unset, tailored to restrict", {}, strict, "fail", "fail", "fail"},
      {"set to false explicitly, tailored to false",
       {"rtp=false", "rpc=false", "sct=false"},
       defaults,
       "pass",
       "pass",
       "pass"},
      {"set otherwise",
       {"rtp=IPSec", "rpc=All", "sct=false"},
       {{"tunnel_protocols", "TLS"},
        {"preference_caching", "All"},
        {"strict_certificate_trust", "false"}},
       "fail",
       "pass",
       "pass"},
      {"set, tailored to the defaults",
       {"rtp=TLS", "rpc=All", "sct=true"},
       defaults,
       "fail",
       "fail",
       "fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    fs::remove_all(box_.OptPath("qelvo"));
    const RunResult run = Tool(c.toolArgs);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const Outcome scan = Evaluate(c.values);
    const std::map<std::string, std::string> expected = {{"fips_mode_enabled", "pass"},
                                                         {"policy_file_permissions", "pass"},
                                                         {"tunnel_protocols", c.tunnel},
                                                         {"preference_caching", c.caching},
                                                         {"strict_certificate_trust", c.trust}};
    EXPECT_EQ(Results(scan.out), expected) << scan.out;
  }
}

TEST_F(ScapTest, WritesAnHtmlReportOfAFailingMachine) {
  ASSERT_EQ(Tool({"fm=false"}).exitStatus, 0);
  const std::string report = dir_.PathTo("report.html");
  const Outcome scan = Evaluate(std::nullopt, "--report '" + report + "'");
  EXPECT_EQ(scan.status, 2) << scan.out;
  EXPECT_THAT(scan.out, Not(HasSubstr("rror"))) << scan.out;
  const std::string html = ReadFile(report);
  EXPECT_THAT(html, HasSubstr("<html"));
  EXPECT_THAT(html, HasSubstr(kIdPrefix + "rule_fips_mode_enabled"));
  EXPECT_THAT(html, HasSubstr("The VPN client's local policy enables FIPS mode"));
}

std::string ScapTest::GenerateFix(const std::string& fixType, const Values& site,
                                  const std::string& results) {
  const std::string script = dir_.PathTo("remediation." + fixType);
  const std::string source = results.empty() ? "'" + kDataStream + "'"
                                             : "--result-id xccdf_org.open-scap_testresult_" +
                                                   kTailoredProfile + " '" + results + "'";
  const Outcome generate = Oscap("xccdf generate fix --fix-type " + fixType + " " +
                                 TailoringArgs(site) + "--output '" + script + "' " + source);
  EXPECT_EQ(generate.status, 0) << generate.out;
  return generate.status == 0 ? script : std::string();
}

RunResult ScapTest::RunFix(const std::string& fixType, const std::string& script, RunOptions more) {
  RunOptions runner;
  if (fixType == "ansible") {
    sandbox::AnsibleSetup setup;
    setup.config = std::string(ANSIBLE_DIR) + "/ansible.cfg";
    setup.initScript = FAKE_INITSCRIPT_PATH;
    runner =
        sandbox::AnsibleRunOptions(kAnsiblePlaybook, {"-i", "localhost,", "-c", "local"}, setup);
    runner.timeLimit = std::chrono::minutes(3);
  } else {
    runner.program = "/bin/bash";
    runner.prepare = [] { e2e::InstallScript("/etc/init.d"); };
  }
  EXPECT_TRUE(WriteFile(box_.OptPath(e2e::kDaemon), "daemon\n"));
  if (more.prepare) {
    runner.prepare = [first = runner.prepare, then = more.prepare] {
      if (first) first();
      then();
    };
  }
  runner.environment = more.environment;
  runner.args.push_back(script);
  runner.input = std::nullopt;
  RunResult fix = box_.Run(runner);
  EXPECT_EQ(fix.error, "");
  return fix;
}

// A failing machine that keeps a server name with a space and policies that
// no rule concerns, fails three policy rules and passes the strict
// certificate trust rule: the remediation of fixType, generated for the
// tailored profile (or, fromResults, for the rules that failed in a scan's
// results), run in the sandbox, must make the next scan pass, carry the other
// policies over and restart the agent once; run again, it finds nothing to do.
void ScapTest::CheckRemediation(const std::string& fixType, bool fromResults) {
  const Values site = {{"tunnel_protocols", "IPSec"},
                       {"preference_caching", "Thumbprints"},
                       {"strict_certificate_trust", "true"}};
  ASSERT_EQ(Tool({"fm=false", "bd=true", "rpc=All", "sct=true",
                  "upal=vpn1.example.com,vpn two.example.com"})
                .exitStatus,
            0);
  ASSERT_EQ(chmod(Policy().c_str(), 0666), 0);
  ASSERT_EQ(chmod(fs::path(Policy()).parent_path().c_str(), 0777), 0);
  const std::string results = dir_.PathTo("results.xml");
  const Outcome before = Evaluate(site, "--results-arf '" + results + "' ");
  EXPECT_EQ(before.status, 2);
  EXPECT_EQ(Results(before.out)["strict_certificate_trust"], "pass") << before.out;

  const std::string script = GenerateFix(fixType, site, fromResults ? results : std::string());
  ASSERT_NE(script, "");
  if (fromResults) {
    EXPECT_THAT(ReadFile(script), Not(HasSubstr("rule_strict_certificate_trust")));
  }

  const RunResult fix = RunFix(fixType, script);
  EXPECT_EQ(fix.exitStatus, 0) << fix.out << fix.err << ReadFile(script);
  EXPECT_EQ(Restarts(), 1u) << fix.out << fix.err;

  const Outcome after = Evaluate(site);
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(Results(after.out).size(), 5u) << after.out;

  const RunResult status = Tool({"--status"});
  EXPECT_EQ(status.exitStatus, 0);
  // The second line tells where the file comes from (the remediation's run,
  // or a write that the tool did not make); the policies follow it.
  std::vector<std::string> lines = e2e::Lines(status.out);
  ASSERT_GE(lines.size(), 2u) << status.out;
  EXPECT_EQ(lines[1].rfind("Policy file: ", 0), 0u) << status.out;
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"FIPS mode: enabled", "fm=true", "bd=true", "sct=true",
                                             "rpc=Thumbprints", "rtp=IPSec",
                                             "upal='vpn1.example.com,vpn two.example.com'"}));

  const std::string fixed = ReadFile(Policy());
  const RunResult again = RunFix(fixType, script);
  EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(Restarts(), 1u) << again.out << again.err;
  EXPECT_EQ(ReadFile(Policy()), fixed);
}

// The script fixes only what a scan found failing.
TEST_F(ScapTest, BashRemediationMakesTheNextScanPassAndKeepsOtherPolicies) {
  CheckRemediation("bash", /*fromResults=*/true);
}

// The playbook runs against localhost over the local connection, its module
// found in the collection of deploy/ansible.
TEST_F(ScapTest, AnsibleRemediationMakesTheNextScanPassAndKeepsOtherPolicies) {
  if (access(kAnsiblePlaybook, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsiblePlaybook) +
                 " is not installed (apt-get install ansible-core)");
  CheckRemediation("ansible", /*fromResults=*/false);
}

// A policy file with two authorised servers and preference caching, outside
// FIPS mode, whose policies a fix cannot carry over: the tool cannot parse
// it, or a stored server name cannot be given back to it as one name. The
// remediation of fixType (every policy rule selected) must fail saying why,
// leave the file byte for byte as it was and restart nothing.
void ScapTest::CheckRefusalToRewrite(const std::string& fixType) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const auto policy = [](const std::string& secondServer) {
    return "<QuorvalinkLocalPolicy xmlns=\"http://schemas.xmlsoap.org/encoding/\">\n"
           "<FipsMode>false</FipsMode>\n"
           "<RestrictPreferenceCaching>All</RestrictPreferenceCaching>\n"
           "<UpdatePolicy><AuthorizedServerList><ServerName>vpn1.example.com</ServerName>"
           "<ServerName>" +
           secondServer + "</ServerName></AuthorizedServerList></UpdatePolicy>\n" +
           "</QuorvalinkLocalPolicy>\n";
  };
  const std::string unreadable = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
  const struct {
    const char* file;
    std::string bytes;
    std::string bashSays;     // On the script's standard error.
    std::string ansibleSays;  // In the playbook's output.
  } cases[] = {
      {"a document type declaration",
       head + "<!DOCTYPE QuorvalinkLocalPolicy>\n" + policy("vpn2.example.com"),
       unreadable + ": the file cannot be read or parsed", "cannot be read or parsed"},
      {"a byte that is not UTF-8", head + policy("vpn\xff.example.com"),
       unreadable + ": the file cannot be read or parsed", "cannot be read or parsed"},
      {"an element after the root", head + policy("vpn2.example.com") + "<Extra/>\n",
       unreadable + ": the file cannot be read or parsed", "cannot be read or parsed"},
      {"a server name holding a line feed", head + policy("vpn\ntwo.example.com"),
       "the server name $'vpn\\ntwo.example.com' cannot be carried over",
       "vpn1.example.com,vpn two.example.com is not an allowed value"},
      {"a server name holding a comma", head + policy("vpn2.example.com,vpn3.example.com"),
       "the server name \"vpn2.example.com,vpn3.example.com\" holds",
       "'vpn2.example.com,vpn3.example.com' is not a server name"},
  };
  const Values site = {{"tunnel_protocols", "TLS"},
                       {"preference_caching", "Thumbprints"},
                       {"strict_certificate_trust", "true"}};
  const std::string script = GenerateFix(fixType, site);
  ASSERT_NE(script, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::create_directories(fs::path(Policy()).parent_path());
    ASSERT_TRUE(WriteFile(Policy(), c.bytes));
    const RunResult fix = RunFix(fixType, script);
    EXPECT_NE(fix.exitStatus, 0) << fix.out << fix.err;
    if (fixType == "ansible") {
      EXPECT_THAT(fix.out, HasSubstr(c.ansibleSays)) << fix.out;
      EXPECT_EQ(sandbox::PlayRecap(fix.out)["failed"], 1) << fix.out;
    } else {
      EXPECT_THAT(fix.err, HasSubstr(c.bashSays)) << fix.err;
    }
    EXPECT_EQ(ReadFile(Policy()), c.bytes);
    EXPECT_EQ(Restarts(), 0u);
  }
}

TEST_F(ScapTest, BashRemediationNeverRewritesAPolicyItCannotCarryOver) {
  CheckRefusalToRewrite("bash");
}

TEST_F(ScapTest, AnsibleRemediationNeverRewritesAPolicyItCannotCarryOver) {
  if (access(kAnsiblePlaybook, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsiblePlaybook) +
                 " is not installed (apt-get install ansible-core)");
  CheckRefusalToRewrite("ansible");
}

// ---- The audit watch on the policy file ----

// Where the audit rules files of the sandbox's machine root are, as the
// probes (and so the test) see them; runs see them at /etc/audit/rules.d.
class AuditWatchTest : public ScapTest {
 protected:
  std::string RulesDir() const { return MachineRoot() + "/etc/audit/rules.d"; }
  void CheckFix(const std::string& fixType);
};

// The rule's result for the audit rules files given (name -> content; none:
// no rules directory), with the stricter profile, which also selects the
// rules of the fips profile.
TEST_F(AuditWatchTest, RulePassesOnlyForAKeyedWatchOfWritesAndAttributes) {
  using Files = std::map<std::string, std::string>;
  const std::string watch = "-w /opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
  const struct {
    const char* machine;
    std::optional<Files> files;
    const char* result;
  } cases[] = {
      {"no rules directory", std::nullopt, "fail"},
      {"an empty rules directory", Files{}, "fail"},
      {"the packaged rule", Files{{"enablefips.rules", kAuditRule}}, "pass"},
      {"the site's own key, options in another order, among other rules",
       Files{{"10-base.rules", "-D\n-b 8192\n"},
             {"50-site.rules", "## the VPN policy\n-a always,exit -F arch=b64 -S execve\n" + watch +
                                   " -k site-vpn -p rwxa\n-e 2\n"}},
       "pass"},
      {"permissions given as aw", Files{{"x.rules", watch + " -p aw -k k\n"}}, "pass"},
      {"commented out", Files{{"x.rules", "# " + watch + " -p wa -k k\n"}}, "fail"},
      {"writes only", Files{{"x.rules", watch + " -p rw -k k\n"}}, "fail"},
      {"attribute changes only", Files{{"x.rules", watch + " -p ra -k k\n"}}, "fail"},
      {"no key", Files{{"x.rules", watch + " -p wa\n"}}, "fail"},
      {"the key on the next line", Files{{"x.rules", watch + " -p wa\n-k k\n"}}, "fail"},
      {"a file augenrules skips", Files{{"enablefips.rules.disabled", kAuditRule}}, "fail"},
      {"another file's path", Files{{"x.rules", watch + ".bak -p wa -k k\n"}}, "fail"},
      {"the directory", Files{{"x.rules", "-w /opt/qelvo/quorvalink/ -p wa -k k\n"}}, "fail"},
  };
  ASSERT_EQ(Tool({}).exitStatus, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    fs::remove_all(MachineRoot() + "/etc");
    if (c.files) {
      fs::create_directories(RulesDir());
      for (const auto& [name, content] : *c.files)
        ASSERT_TRUE(WriteFile(RulesDir() + "/" + name, content));
    }
    const Outcome scan = Evaluate(std::nullopt, "--profile " + kAuditedProfile + " ");
    const std::map<std::string, std::string> expected = {{"fips_mode_enabled", "pass"},
                                                         {"policy_file_permissions", "pass"},
                                                         {"policy_file_audited", c.result}};
    EXPECT_EQ(Results(scan.out), expected) << scan.out;
  }
}

// The fix of fixType for the watch, generated from a scan with the stricter
// profile of a configured machine whose audit rules do not watch the policy
// file: it writes the packaged rule as /etc/audit/rules.d/enablefips.rules
// (0640, root, beside the other rules files) and loads the rules with
// augenrules, a stand-in that records its arguments and exits with
// loadStatus; a failed load (no audit in the kernel, say) leaves the fix
// successful, saying so. The next scan passes.
void AuditWatchTest::CheckFix(const std::string& fixType) {
  for (const int loadStatus : {0, 1}) {
    SCOPED_TRACE("augenrules exits with " + std::to_string(loadStatus));
    const std::string standIn =
        dir_.Write("bin/augenrules", "#!/bin/sh\necho \"$*\" >>/opt/augenrules.runs\nexit " +
                                         std::to_string(loadStatus) + "\n");
    ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);
    fs::remove(box_.OptPath("augenrules.runs"));
    fs::remove_all(MachineRoot() + "/etc");
    fs::remove_all(box_.OptPath("qelvo"));
    const std::string other = "-a always,exit -F arch=b64 -S execve -k exec\n";
    ASSERT_TRUE(WriteFile(RulesDir() + "/50-site.rules", other));
    ASSERT_EQ(Tool({}).exitStatus, 0);
    const std::string results = dir_.PathTo("results.xml");
    const Outcome before = Evaluate(
        std::nullopt, "--profile " + kAuditedProfile + " --results-arf '" + results + "' ");
    ASSERT_EQ(Results(before.out)["policy_file_audited"], "fail") << before.out;
    const std::string script = dir_.PathTo("remediation." + fixType);
    const Outcome generate = Oscap("xccdf generate fix --fix-type " + fixType + " --output '" +
                                   script + "' --result-id xccdf_org.open-scap_testresult_" +
                                   kAuditedProfile + " '" + results + "'");
    ASSERT_EQ(generate.status, 0) << generate.out;

    RunOptions more;
    // The rules directory is the machine root's, where the scan looks; and
    // augenrules is the stand-in on whatever path the fix takes to it, so
    // that no rule reaches the kernel.
    more.prepare = [rulesDir = RulesDir(), standIn] {
      fs::create_directories("/etc/audit/rules.d");
      if (mount(rulesDir.c_str(), "/etc/audit/rules.d", nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot bind the rules directory over /etc/audit/rules.d");
      for (const char* real : {"/usr/sbin/augenrules", "/sbin/augenrules"})
        if (fs::exists(real) && mount(standIn.c_str(), real, nullptr, MS_BIND, nullptr) != 0)
          throw std::runtime_error(std::string("cannot bind the stand-in over ") + real);
    };
    more.environment = {"PATH=" + fs::path(standIn).parent_path().string() +
                        ":/usr/sbin:/usr/bin:/sbin:/bin"};
    const RunResult fix = RunFix(fixType, script, more);
    EXPECT_EQ(fix.exitStatus, 0) << fix.out << fix.err << ReadFile(script);
    EXPECT_EQ(ReadFile(box_.OptPath("augenrules.runs")), "--load\n") << fix.out << fix.err;
    const bool saidSo = (fix.out + fix.err).find("augenrules --load failed") != std::string::npos;
    EXPECT_EQ(saidSo, loadStatus != 0) << fix.out << fix.err;

    const std::string rule = RulesDir() + "/enablefips.rules";
    EXPECT_EQ(ReadFile(rule), kAuditRule);
    struct stat info;
    ASSERT_EQ(stat(rule.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(ReadFile(RulesDir() + "/50-site.rules"), other);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(RulesDir())) ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";

    const Outcome after = Evaluate(std::nullopt, "--profile " + kAuditedProfile + " ");
    EXPECT_EQ(after.status, 0) << after.out;
  }
}

TEST_F(AuditWatchTest, BashFixWritesAndLoadsTheWatch) { CheckFix("bash"); }

TEST_F(AuditWatchTest, AnsibleFixWritesAndLoadsTheWatch) {
  if (access(kAnsiblePlaybook, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsiblePlaybook) +
                 " is not installed (apt-get install ansible-core)");
  CheckFix("ansible");
}

// ---- The content against the policy catalogue ----

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};

// A parsed source file of deploy/scap with its namespaces registered for
// XPath (x: XCCDF, o: OVAL definitions, ind: independent tests).
class Source {
 public:
  explicit Source(const std::string& name)
      : doc_(xmlReadFile((kSourceDir + "/" + name).c_str(), nullptr, XML_PARSE_NONET)),
        context_(doc_ ? xmlXPathNewContext(doc_.get()) : nullptr) {
    if (!context_) return;
    const std::pair<const char*, const char*> namespaces[] = {
        {"x", "http://checklists.nist.gov/xccdf/1.2"},
        {"o", "http://oval.mitre.org/XMLSchema/oval-definitions-5"},
        {"ind", "http://oval.mitre.org/XMLSchema/oval-definitions-5#independent"}};
    for (const auto& [prefix, uri] : namespaces)
      xmlXPathRegisterNs(context_.get(), BAD_CAST prefix, BAD_CAST uri);
  }
  bool ok() const { return context_ != nullptr; }

  // The string values of the nodes that expression selects, in document order.
  std::vector<std::string> All(const std::string& expression) const {
    std::vector<std::string> values;
    xmlXPathObject* found = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context_.get());
    if (found == nullptr) {
      ADD_FAILURE() << "bad XPath " << expression;
      return values;
    }
    if (found->nodesetval != nullptr) {
      for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
        xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
        values.push_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
      }
    }
    xmlXPathFreeObject(found);
    return values;
  }
  // The one value that expression selects; "" (and a failure) otherwise.
  std::string One(const std::string& expression) const {
    std::vector<std::string> values = All(expression);
    EXPECT_EQ(values.size(), 1u) << expression;
    return values.size() == 1 ? values[0] : std::string();
  }

 private:
  std::unique_ptr<xmlDoc, XmlDocFree> doc_;
  std::unique_ptr<xmlXPathContext, XPathContextFree> context_;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Each rule's bash fix names the policy it sets; the OVAL objects of the
// rule's definition must read that policy's element where the tool writes it,
// and its XCCDF value must offer exactly the catalogue's values. A rule that
// passes on an absent element must agree with the client's default.
TEST(ScapContentTest, RulesReadTheCatalogueElementsTheirFixesSet) {
  const Source xccdf("enablefips-xccdf.xml");
  const Source oval("enablefips-oval.xml");
  ASSERT_TRUE(xccdf.ok() && oval.ok());
  const std::string policyPath = std::string("/opt/") + kPolicyFile;
  for (const std::string& object : oval.All("//ind:xmlfilecontent_object/ind:filepath"))
    EXPECT_EQ(object, policyPath);
  EXPECT_EQ(oval.All("//*[local-name()='file_object']/*[local-name()='filepath']"),
            std::vector<std::string>{policyPath});

  const std::vector<std::string> rules = xccdf.All("//x:Rule/@id");
  ASSERT_FALSE(rules.empty());
  int settings = 0;
  for (const std::string& rule : rules) {
    SCOPED_TRACE(rule);
    const std::string inRule = "//x:Rule[@id=" + Quoted(rule) + "]";
    const std::string bash = xccdf.One(inRule + "/x:fix[@system='urn:xccdf:fix:script:sh']");
    static const std::regex kApply(R"(enablefips_apply '[^']*' (\w+) )");
    std::smatch apply;
    if (!std::regex_search(bash, apply, kApply)) continue;  // Not a policy's rule.
    const PolicyDefinition* policy = PolicyCatalogue::Find(apply[1].str());
    ASSERT_NE(policy, nullptr) << apply[1];

    std::string expectedXPath =
        std::string("/*[local-name()='") + XmlLocalQLPolMgr::kRootElementName + "']";
    if (policy->inUpdatePolicy) expectedXPath += "/*[local-name()='UpdatePolicy']";
    expectedXPath += "/*[local-name()='" + policy->elementName + "']/text()";
    const std::string definition = xccdf.One(inRule + "/x:check/x:check-content-ref/@name");
    const std::string inDefinition = "//o:definition[@id=" + Quoted(definition) + "]";
    std::vector<std::string> xpaths;
    for (const std::string& test : oval.All(inDefinition + "//o:criterion/@test_ref"))
      for (const std::string& object :
           oval.All("//ind:xmlfilecontent_test[@id=" + Quoted(test) + "]/ind:object/@object_ref"))
        xpaths.push_back(
            oval.One("//ind:xmlfilecontent_object[@id=" + Quoted(object) + "]/ind:xpath"));
    ASSERT_FALSE(xpaths.empty());
    for (const std::string& xpath : xpaths) EXPECT_EQ(xpath, expectedXPath);

    // One write for all policy rules: the bash fix leaves it to the end of
    // the script, the Ansible fix writes every setting the playbook holds.
    EXPECT_THAT(bash, HasSubstr("trap 'enablefips_write || "));
    EXPECT_THAT(xccdf.All(inRule + "/x:fix[@system='urn:xccdf:fix:script:ansible']/x:sub/@idref"),
                ::testing::Contains("enablefips_settings"));

    const std::vector<std::string> exported =
        xccdf.All(inRule + "/x:check/x:check-export/@value-id");
    if (policy->abbreviation == "fm") {
      EXPECT_TRUE(exported.empty());
      continue;
    }
    ++settings;
    ASSERT_EQ(exported.size(), 1u);
    const std::string inValue = "//x:Value[@id=" + Quoted(exported[0]) + "]";
    EXPECT_EQ(xccdf.All(inValue + "/x:choices/x:choice"), policy->allowedValues);
    for (std::string value : xccdf.All(inValue + "/x:value")) {
      const std::string asListed = value;
      EXPECT_TRUE(policy->isAllowedValue(value) && value == asListed) << value;
    }
    EXPECT_EQ(xccdf.All(inRule + "/@selected"), std::vector<std::string>{"false"});
    EXPECT_THAT(xccdf.One(inRule + "/x:fix[@system='urn:xccdf:fix:script:ansible']"),
                HasSubstr("combine({'" + policy->abbreviation + "': "));
    const std::string variable = "enablefips_" + exported[0].substr((kIdPrefix + "value_").size());
    EXPECT_THAT(xccdf.One("//x:plain-text[@id='enablefips_settings']"),
                HasSubstr("({'" + policy->abbreviation + "': " + variable + "} if " + variable +
                          " is defined else {})"));
    // The absent element passes when the value is "false": the client's own
    // default for the policy must read "false".
    const bool passesWhenAbsent = !oval.All(inDefinition + "//o:criterion[contains(@comment, 'no " +
                                            policy->elementName + " element')]")
                                       .empty();
    EXPECT_TRUE(passesWhenAbsent);
    LocalQLPolicyInfo defaults;
    std::string value;
    ASSERT_TRUE(policy->read(defaults, value));
    EXPECT_EQ(value, "false");
  }
  EXPECT_GE(settings, 1);
}

}  // namespace
