// End-to-end tests of the SCAP content under deploy/scap with the real oscap:
// the composed data stream validates; machine roots that the real EnableFIPS
// configured in the sandbox evaluate as they should (oscap runs outside the
// sandbox, with OSCAP_PROBE_ROOT at the sandbox's root, whose opt/ is the
// tool's /opt); the report is written; the generated bash remediation, run in
// the sandbox, makes a failing machine pass and keeps its other policies, and
// so does the Ansible one with the vpnclient.enablefips collection. The
// setting rules are checked against the policy catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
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
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/EnableFipsE2e.h"
#include "tests/sandbox/AnsibleRun.h"
#include "tests/sandbox/ToolSandbox.h"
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

  void CheckRemediation(const std::string& fixType, RunOptions runner, bool fromResults);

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

// A failing machine that keeps a server name with a space and policies that
// no rule concerns, and passes the strict certificate trust rule: the
// remediation of fixType, generated for the tailored profile (or, fromResults,
// for the rules that failed in a scan's results), run in the sandbox by
// runner (with the script's path as its last argument), must make the next
// scan pass and carry the other policies over.
void ScapTest::CheckRemediation(const std::string& fixType, RunOptions runner, bool fromResults) {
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

  const std::string script = dir_.PathTo("remediation." + fixType);
  const std::string source = fromResults ? "--result-id xccdf_org.open-scap_testresult_" +
                                               kTailoredProfile + " '" + results + "'"
                                         : "'" + kDataStream + "'";
  const Outcome generate = Oscap("xccdf generate fix --fix-type " + fixType + " " +
                                 TailoringArgs(site) + "--output '" + script + "' " + source);
  ASSERT_EQ(generate.status, 0) << generate.out;
  if (fromResults) {
    EXPECT_THAT(ReadFile(script), Not(HasSubstr("rule_strict_certificate_trust")));
  }

  runner.args.push_back(script);
  runner.input = std::nullopt;
  const RunResult fix = box_.Run(runner);
  ASSERT_EQ(fix.error, "");
  EXPECT_EQ(fix.exitStatus, 0) << fix.out << fix.err << ReadFile(script);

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
}

// The script fixes only what a scan found failing.
TEST_F(ScapTest, BashRemediationMakesTheNextScanPassAndKeepsOtherPolicies) {
  RunOptions bash;
  bash.program = "/bin/bash";
  CheckRemediation("bash", bash, /*fromResults=*/true);
}

// The playbook runs against localhost over the local connection, its module
// found in the collection of deploy/ansible.
TEST_F(ScapTest, AnsibleRemediationMakesTheNextScanPassAndKeepsOtherPolicies) {
  if (access(kAnsiblePlaybook, X_OK) != 0)
    SANDBOX_SKIP(std::string(kAnsiblePlaybook) +
                 " is not installed (apt-get install ansible-core)");
  sandbox::AnsibleSetup setup;
  setup.config = std::string(ANSIBLE_DIR) + "/ansible.cfg";
  RunOptions ansible =
      sandbox::AnsibleRunOptions(kAnsiblePlaybook, {"-i", "localhost,", "-c", "local"}, setup);
  ansible.timeLimit = std::chrono::minutes(3);
  CheckRemediation("ansible", ansible, /*fromResults=*/false);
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
