/*
 * Tests for the local policy manager: its counted singleton, writing the policy XML from
 * name/value maps or from abbreviation=value arguments, loading that file back into a
 * LocalQLPolicyInfo record, and rendering or collecting policies without touching disk. File tests
 * run in the test binary's private /opt, with a CStoragePath singleton made in SetUp and released
 * in TearDown so the manager can find its directory. A LogCapture gathers every warning and error,
 * so tests compare message text, severity and the "Function:/File:" head that names the reporting
 * method. Expected documents come from testdata fixtures or from WrittenDocument, and expected
 * records from setters on a fresh LocalQLPolicyInfo, compared through Describe. A seeded random
 * round trip checks generation and loading against a model of the argument rules from the test
 * support library.
 */
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PolicyModel.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Utility/StoragePath.h"

namespace {

using Args = std::vector<const char*>;
using Lines = std::vector<std::string>;
using Policies = std::map<std::string, std::string>;
using testsupport::Describe;
using testsupport::ModelArgument;
using testsupport::ModelCatalogue;
using testsupport::ModelGeneration;
using testsupport::ModelOutcome;
using testsupport::ModelPolicy;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The trailing slash matters: getLocalSecurityPolicyDir is compared to this string exactly, so the
// manager is expected to report the directory with its slash.
const char kInstallDir[] = "/opt/qelvo/quorvalink/";
// Every file test reads and writes this one path, so the manager must build it from the directory
// plus a fixed file name.
const char kPolicyPath[] = "/opt/qelvo/quorvalink/QuorvalinkLocalPolicy.xml";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The root start tag exactly as the writer emits it, namespace declarations and version included,
// on the line after the declaration.
const char kRootStartTag[] =
    "<QuorvalinkLocalPolicy xmlns=\"http://schemas.xmlsoap.org/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://schemas.xmlsoap.org/encoding/ QuorvalinkLocalPolicy.xsd\" "
    "qlversion=\"4.3.00748\">";
// Warning texts the loader logs, compared as whole messages.
const char kStructureWarning[] = "Local Policy XML structure is incorrect.";
const char kVersionWarning[] =
    "The parsed Local Security Policy File version is newer than the current Quorvalink "
    "Client. Unexpected behaviors can result.";

// VPN_SOURCE_DIR comes from the build, so fixtures are found whatever the working directory is.
std::string Fixture(const std::string& name) {
  return ReadFile(std::string(VPN_SOURCE_DIR) + "/testdata/" + name);
}

// The document the writer makes from the given lines between the root's
// start and end tags.
std::string WrittenDocument(const Lines& lines) {
  // The writer puts a line feed before each child line and before the end tag, and ends the file
  // with a line feed; with no lines the end tag directly follows the start tag's line.
  std::string document = std::string(kDeclaration) + "\n" + kRootStartTag;
  for (const std::string& line : lines) document += "\n" + line;
  return document + "\n</QuorvalinkLocalPolicy>\n";
}

// A policy document to load: the root (with the given version) around body.
std::string LoadedDocument(const std::string& body, const std::string& version = "4.3.00748") {
  // A bare root with no namespaces and no line break before the body, which shows the loader needs
  // only the element names and the qlversion attribute.
  return std::string(kDeclaration) + "\n<QuorvalinkLocalPolicy qlversion=\"" + version + "\">" +
         body + "</QuorvalinkLocalPolicy>\n";
}

// The "Function: ...\nFile: ...\n" head of a record.
std::string Reporter(const testsupport::LogRecord& record) {
  // A record's text starts "Function: X\nFile: Y\n"; the second find starts just past the first
  // line feed. With fewer than two line feeds, second is npos, npos + 1 wraps to 0, and the head
  // is empty, so such a record fails any head comparison.
  const size_t second = record.text.find('\n', record.text.find('\n') + 1);
  return record.text.substr(0, second + 1);
}

// The head carried by every report from argument checking, whether it comes through
// GenerateLocalPolicy or collectPolicies.
const char kGenerateReporter[] =
    "Function: GenerateLocalPolicy\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n";

// ---------------------------------------------------------------------------
// The counted singleton.

struct DestructionCounter : XmlLocalQLPolMgr {
  explicit DestructionCounter(int* count) : count_(count) {}
  // Deleting through a base pointer reaches this destructor, which counts into the caller's int;
  // the count lets a test see that ReleaseInstance deleted a manager it was handed.
  ~DestructionCounter() override { ++*count_; }
  // Not owned; the int must outlive the counter, which the tests ensure by keeping it on the stack
  // for the whole test.
  int* count_;
};

TEST(PolicyManagerSingletonTest, CountsAcquisitionsAndRefusesASecondInstance) {
  // With no instance registered, AcquireInstance hands back null and does not count; this relies
  // on earlier tests having released everything they created.
  EXPECT_EQ(nullptr, XmlLocalQLPolMgr::AcquireInstance());
  EXPECT_EQ(0u, XmlLocalQLPolMgr::GetAcquisitionCount());

  XmlLocalQLPolMgr* first = nullptr;
  ASSERT_EQ(0u, XmlLocalQLPolMgr::CreateSingletonInstance(first));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1u, XmlLocalQLPolMgr::GetAcquisitionCount());

  // A non-null out-parameter shows that the refused second creation writes null into it rather
  // than leaving the caller's pointer there; the test never dereferences it.
  XmlLocalQLPolMgr* second = reinterpret_cast<XmlLocalQLPolMgr*>(&first);
  EXPECT_EQ(0xFEA20008u, XmlLocalQLPolMgr::CreateSingletonInstance(second));
  EXPECT_EQ(nullptr, second);

  // Acquiring the registered instance returns the same pointer and adds one to the count: 1 from
  // creation plus 1 gives 2.
  EXPECT_EQ(first, XmlLocalQLPolMgr::AcquireInstance());
  EXPECT_EQ(2u, XmlLocalQLPolMgr::GetAcquisitionCount());

  int destroyed = 0;
  // A manager that is not the registered one is deleted (destroyed becomes 1) while the count
  // stays at 2.
  XmlLocalQLPolMgr::ReleaseInstance(new DestructionCounter(&destroyed));
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(2u, XmlLocalQLPolMgr::GetAcquisitionCount());
  // Releasing null changes neither the count nor the registration.
  XmlLocalQLPolMgr::ReleaseInstance(nullptr);
  EXPECT_EQ(2u, XmlLocalQLPolMgr::GetAcquisitionCount());

  // Each release of the registered instance takes one from the count; the one that brings it to 0
  // clears the registration, so AcquireInstance returns null again.
  XmlLocalQLPolMgr::ReleaseInstance(first);
  EXPECT_EQ(1u, XmlLocalQLPolMgr::GetAcquisitionCount());
  XmlLocalQLPolMgr::ReleaseInstance(first);
  EXPECT_EQ(0u, XmlLocalQLPolMgr::GetAcquisitionCount());
  EXPECT_EQ(nullptr, XmlLocalQLPolMgr::AcquireInstance());

  // After the last release a new instance can be created, and its count restarts at 1.
  XmlLocalQLPolMgr* again = nullptr;
  ASSERT_EQ(0u, XmlLocalQLPolMgr::CreateSingletonInstance(again));
  EXPECT_NE(nullptr, again);
  EXPECT_EQ(1u, XmlLocalQLPolMgr::GetAcquisitionCount());
  XmlLocalQLPolMgr::ReleaseInstance(again);
  EXPECT_EQ(0u, XmlLocalQLPolMgr::GetAcquisitionCount());
}

TEST(PolicyManagerSingletonTest, TheLastReleaseDeletesTheRegisteredInstance) {
  int destroyed = 0;
  XmlLocalQLPolMgr* created = nullptr;
  ASSERT_EQ(0u, XmlLocalQLPolMgr::CreateSingletonInstance(created));
  // Only a manager made by the class can be registered, so watch the
  // registered one's deletion through a second, unregistered one.
  XmlLocalQLPolMgr::ReleaseInstance(new DestructionCounter(&destroyed));
  XmlLocalQLPolMgr::ReleaseInstance(created);
  EXPECT_EQ(1, destroyed);
  // A null result shows the registration went with the last release; destroyed stays 1 because
  // only the unregistered counter adds to it.
  EXPECT_EQ(nullptr, XmlLocalQLPolMgr::AcquireInstance());
}

// ---------------------------------------------------------------------------
// The policy file: writing, generating and loading at its fixed path, in the
// test binary's private /opt.

class PolicyFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skips the test where no private /opt mount is available, so removing and writing under /opt
    // never reaches the real system directory.
    SKIP_WITHOUT_PRIVATE_OPT();
    // Each test starts with neither the policy file nor its directory.
    std::filesystem::remove_all("/opt/qelvo");
    // The manager finds its directory through this singleton; without it the directory is empty
    // and file work fails (see WithoutAStoragePathNothingIsReadOrWritten).
    ASSERT_EQ(0u, CStoragePath::CreateSingletonInstance(storage_, ""));
  }
  void TearDown() override {
    // Tests that release the storage path early set storage_ to null, so TearDown releases it only
    // once.
    if (storage_ != nullptr) CStoragePath::ReleaseInstance(storage_);
  }

  bool Generate(const Args& args, bool overwrite = true) {
    // GenerateLocalPolicy refuses a null argument array, so an empty list passes a one-entry array
    // with a count of 0.
    static const char* const kNoArgs[] = {nullptr};  // data() of an empty list may be null.
    return manager_.GenerateLocalPolicy(args.empty() ? kNoArgs : args.data(),
                                        static_cast<int32_t>(args.size()), overwrite);
  }

  // Writes the document at the fixed path and loads it; 0 means the load succeeded.
  uint32_t Load(const std::string& document) {
    WriteFile(kPolicyPath, document);
    return manager_.loadLocalPolicy();
  }

  CStoragePath* storage_ = nullptr;
  // Records every report made while this fixture lives; tests call clear() before the step whose
  // reports they check.
  testsupport::LogCapture log_;
  // gtest builds a fresh fixture per test, but inside a test this manager is reused across cases,
  // so what one load leaves behind can matter to the next.
  XmlLocalQLPolMgr manager_;
};

// Three checks on one output: the byte count, the fixture and the builder. A change to the
// writer's layout fails all three, and the builder shows it is just the FipsMode line inside the
// root.
TEST_F(PolicyFileTest, TheOrdinaryRunWritesThe319ByteDocument) {
  EXPECT_EQ(kInstallDir, manager_.getLocalSecurityPolicyDir());
  EXPECT_FALSE(manager_.localPolicyExists());
  ASSERT_TRUE(Generate({"fm=true"}));
  const std::string written = ReadFile(kPolicyPath);
  EXPECT_EQ(319u, written.size());
  EXPECT_EQ(Fixture("ordinary_run.xml"), written);
  EXPECT_EQ(WrittenDocument({"<FipsMode>true</FipsMode>"}), written);
  EXPECT_TRUE(manager_.localPolicyExists());
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(PolicyFileTest, UpdatePoliciesGoIntoTheirGroupAfterTheRootPolicies) {
  const std::string expected = Fixture("update_policies.xml");
  // std::map keeps keys sorted, so root policies come out in name order, with the update policies
  // in their own group after them.
  ASSERT_TRUE(manager_.writeLocalPolicy({{"BypassDownloader", "false"}, {"FipsMode", "true"}},
                                        {{"AllowSoftwareUpdatesFromAnyServer", "false"},
                                         {"AuthorizedServerList", "alpha,,beta;gamma"}}));
  EXPECT_EQ(expected, ReadFile(kPolicyPath));

  // The same document from arguments, whatever their order and case.
  ASSERT_TRUE(Generate({"upal=alpha,,beta;gamma", "upsu=FALSE", "bd=false", "fm=true"}));
  EXPECT_EQ(expected, ReadFile(kPolicyPath));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(PolicyFileTest, WriterLaysOutTheGroupsAndServerLists) {
  struct Case {
    const char* name;
    Policies policies;
    Policies updatePolicies;
    Lines lines;
  };
  // Rules these cases pin down: an empty update map writes no UpdatePolicy element; a list made
  // only of separators still writes an empty AuthorizedServerList; items split at each ',' or ';',
  // with empty items dropped and spaces kept; names holding & or < go in CDATA, while quotes and >
  // are written as they are. The last child line also carries the closing tags of its parents.
  const Case cases[] = {
      {"both maps empty", {}, {}, {}},
      {"no update policies, no UpdatePolicy element",
       {{"RestrictTunnelProtocols", "TLS"}, {"EnableCRLCheck", "true"}},
       {},
       {"<EnableCRLCheck>true</EnableCRLCheck>",
        "<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"}},
      {"a server list without items",
       {},
       {{"AuthorizedServerList", ",;"}},
       {"<UpdatePolicy>", "<AuthorizedServerList></AuthorizedServerList></UpdatePolicy>"}},
      {"items split at each separator, empty ones dropped, blanks kept",
       {},
       {{"AuthorizedServerList", ";a;b,, c ,"}},
       {"<UpdatePolicy>", "<AuthorizedServerList>", "<ServerName>a</ServerName>",
        "<ServerName>b</ServerName>",
        "<ServerName> c </ServerName></AuthorizedServerList></UpdatePolicy>"}},
      {"names with & or < in CDATA, others verbatim",
       {},
       {{"AllowVPNProfileUpdatesFromAnyServer", "true"}, {"AuthorizedServerList", "a&b;<x>;q\"'>"}},
       {"<UpdatePolicy>",
        "<AllowVPNProfileUpdatesFromAnyServer>true</AllowVPNProfileUpdatesFromAnyServer>",
        "<AuthorizedServerList>", "<ServerName><![CDATA[a&b]]></ServerName>",
        "<ServerName><![CDATA[<x>]]></ServerName>",
        "<ServerName>q\"'></ServerName></AuthorizedServerList></UpdatePolicy>"}},
  };
  // Each case writes the same path, replacing the previous case's file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(manager_.writeLocalPolicy(c.policies, c.updatePolicies));
    EXPECT_EQ(WrittenDocument(c.lines), ReadFile(kPolicyPath));
  }
}

TEST_F(PolicyFileTest, WritingReplacesALongerFileAndCreatesMissingDirectories) {
  // A 4096-byte file is much longer than the new document, so an exact match afterwards shows the
  // writer truncates rather than overwriting in place.
  WriteFile(kPolicyPath, std::string(4096, 'x'));
  ASSERT_TRUE(manager_.writeLocalPolicy({{"FipsMode", "true"}}, {}));
  EXPECT_EQ(Fixture("ordinary_run.xml"), ReadFile(kPolicyPath));

  // With the whole tree gone, the writer has to create the missing directories itself.
  std::filesystem::remove_all("/opt/qelvo");
  ASSERT_TRUE(manager_.writeLocalPolicy({{"FipsMode", "true"}}, {}));
  EXPECT_EQ(Fixture("ordinary_run.xml"), ReadFile(kPolicyPath));
}

TEST_F(PolicyFileTest, AFailedWriteIsReportedAndReturnsFalse) {
  // A directory at the file's path makes the write fail; localPolicyExists also reports false for
  // a directory.
  std::filesystem::create_directories(kPolicyPath);  // A directory where the file belongs.
  EXPECT_FALSE(manager_.localPolicyExists());
  EXPECT_FALSE(Generate({"fm=true"}));
  ASSERT_FALSE(log_.records().empty());
  const testsupport::LogRecord& last = log_.records().back();
  EXPECT_EQ('E', last.severity);
  EXPECT_EQ("Function: writeLocalPolicy\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n", Reporter(last));
  // find returning 0 means the message begins with the invoked function and its return code,
  // whatever detail follows.
  EXPECT_EQ(0u, log_.messages().back().find("Invoked Function: ZRTSaxWriter::writeDocument\n"
                                            "Return Code: -33554423 (0xFE000009)\n"))
      << log_.messages().back();
}

TEST_F(PolicyFileTest, GenerationChecksEachArgumentInOrderAndKeepsTheFirstValue) {
  struct Case {
    const char* name;
    Args args;
    Lines warnings;
    Lines lines;
  };
  // Rules covered: the first accepted value of a policy wins, and later ones warn as duplicates; a
  // refused value warns and does not count as a first value; values take the catalogue's spelling;
  // abbreviations are case-sensitive; the value is everything after the first '=' (so "on=off"); a
  // null entry and an empty value such as "fm=" are skipped with no warning; a server list is
  // stored whole and split only when written; server names holding control characters, line breaks
  // or malformed UTF-8 are refused.
  const Case cases[] = {
      {"a user's fm=false wins over the appended fm=true",
       {"fm=false", "fm=true"},
       {"ignoring duplicate policy arg FipsMode. The first value will be used"},
       {"<FipsMode>false</FipsMode>"}},
      {"values take the catalogue's form",
       {"fm=TRUE", "rtp=tls", "rpc=all"},
       {},
       {"<FipsMode>true</FipsMode>", "<RestrictPreferenceCaching>All</RestrictPreferenceCaching>",
        "<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"}},
      {"a disallowed value, named as typed with the element",
       {"rtp=ssl", "ecc=on=off"},
       {"ssl is not an allowed value for policy RestrictTunnelProtocols",
        "on=off is not an allowed value for policy EnableCRLCheck"},
       {}},
      {"unknown abbreviations are case-sensitive",
       {"bogus=1", "FM=true", "bogus=maybe"},
       {"ignoring undefined abbreviation bogus", "ignoring undefined abbreviation FM",
        "ignoring undefined abbreviation bogus"},
       {}},
      {"no '=', an empty value, an empty abbreviation, a null entry",
       {"fm", "fm=", "=true", nullptr, "fm=true"},
       {"ignoring invalid argument fm. Arguments in the form policy_abbreviation=value expected",
        "ignoring undefined abbreviation "},
       {"<FipsMode>true</FipsMode>"}},
      {"a disallowed value is not a first value",
       {"fm=maybe", "fm=true", "fm=false"},
       {"maybe is not an allowed value for policy FipsMode",
        "ignoring duplicate policy arg FipsMode. The first value will be used"},
       {"<FipsMode>true</FipsMode>"}},
      {"a server list is stored whole and a second one is a duplicate",
       {"upal=srv1;srv2,,srv3", "upal=srv4"},
       {"ignoring duplicate policy arg AuthorizedServerList. The first value will be used"},
       {"<UpdatePolicy>", "<AuthorizedServerList>", "<ServerName>srv1</ServerName>",
        "<ServerName>srv2</ServerName>",
        "<ServerName>srv3</ServerName></AuthorizedServerList></UpdatePolicy>"}},
      {"each policy in its group",
       {"upsu=false", "bd=true"},
       {},
       {"<BypassDownloader>true</BypassDownloader>", "<UpdatePolicy>",
        "<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer></"
        "UpdatePolicy>"}},
      {"server names no document can carry are refused before writing",
       {"upal=a\x01"
        "b",
        "upal=caf\xE9", "upal=x\ry", "upal=ok"},
       {"a\x01"
        "b is not an allowed value for policy AuthorizedServerList",
        "caf\xE9 is not an allowed value for policy AuthorizedServerList",
        "x\ry is not an allowed value for policy AuthorizedServerList"},
       {"<UpdatePolicy>", "<AuthorizedServerList>",
        "<ServerName>ok</ServerName></AuthorizedServerList></UpdatePolicy>"}},
      {"server names that would break a line are refused before writing",
       {"upal=a\nfm=false", "upal=a\tb",
        "upal=a\xE2\x80\xA8"
        "b",
        "upal=c\xC2\x85", "upal=ok"},
       {"a\nfm=false is not an allowed value for policy AuthorizedServerList",
        "a\tb is not an allowed value for policy AuthorizedServerList",
        "a\xE2\x80\xA8"
        "b is not an allowed value for policy AuthorizedServerList",
        "c\xC2\x85 is not an allowed value for policy AuthorizedServerList"},
       {"<UpdatePolicy>", "<AuthorizedServerList>",
        "<ServerName>ok</ServerName></AuthorizedServerList></UpdatePolicy>"}},
      {"no arguments", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // Generation succeeds even when every argument is refused; the file then holds an empty root.
    ASSERT_TRUE(Generate(c.args));
    EXPECT_EQ(c.warnings, log_.messages());
    // Every report from argument checking is a warning carrying GenerateLocalPolicy's head.
    for (const testsupport::LogRecord& record : log_.records()) {
      EXPECT_EQ('W', record.severity);
      EXPECT_EQ(kGenerateReporter, Reporter(record));
    }
    EXPECT_EQ(WrittenDocument(c.lines), ReadFile(kPolicyPath));
  }
}

TEST_F(PolicyFileTest, InvalidArgumentsFailWithoutWriting) {
  const char* const args[] = {"fm=true"};
  // A null array with a positive count, and a negative count, each fail with an "Invalid
  // Arguments" error.
  EXPECT_FALSE(manager_.GenerateLocalPolicy(nullptr, 1, true));
  EXPECT_FALSE(manager_.GenerateLocalPolicy(args, -1, true));
  ASSERT_EQ(2u, log_.records().size());
  for (const testsupport::LogRecord& record : log_.records()) {
    EXPECT_EQ('E', record.severity);
    EXPECT_EQ(kGenerateReporter, Reporter(record));
  }
  EXPECT_EQ((Lines{"Invalid Arguments", "Invalid Arguments"}), log_.messages());
  // The install directory is never created, so both checks come before any filesystem work.
  EXPECT_FALSE(std::filesystem::exists(kInstallDir));
}

TEST_F(PolicyFileTest, WithoutOverwriteAnExistingFileIsLeftAlone) {
  // Without overwrite, a missing file is still written, with no report.
  ASSERT_TRUE(Generate({"fm=false"}, false));  // No file yet: written.
  const std::string first = ReadFile(kPolicyPath);
  EXPECT_EQ(WrittenDocument({"<FipsMode>false</FipsMode>"}), first);
  EXPECT_TRUE(log_.records().empty());

  // With the file present, the call still returns true but keeps the earlier bytes and logs one
  // warning.
  EXPECT_TRUE(Generate({"fm=true"}, false));
  EXPECT_EQ(first, ReadFile(kPolicyPath));
  EXPECT_EQ(
      (Lines{"Local Security Policy file already exists and therefore will not be generated"}),
      log_.messages());
  EXPECT_EQ('W', log_.records()[0].severity);
}

TEST_F(PolicyFileTest, WrittenDocumentsReadBack) {
  // The version comes from the root's qlversion attribute, and FipsMode is the one setting the
  // fixture changes.
  ASSERT_EQ(0u, Load(Fixture("ordinary_run.xml")));
  LocalQLPolicyInfo expected;
  expected.setVersion("4.3.00748");
  expected.setFipsMode(true);
  EXPECT_EQ(Describe(expected), Describe(manager_.getLocalPolicyInfo()));

  ASSERT_EQ(0u, Load(Fixture("update_policies.xml")));
  expected.setAllowSoftwareUpdatesFromAnyServer(false);
  // The stored list "alpha,,beta;gamma" reads back as three servers, because the empty item was
  // never written.
  for (const char* server : {"alpha", "beta", "gamma"}) expected.addAuthorizedServer(server);
  EXPECT_EQ(Describe(expected), Describe(manager_.getLocalPolicyInfo()));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(PolicyFileTest, LoadingTurnsElementTextIntoSettings) {
  struct Case {
    const char* name;
    std::string document;
    std::function<void(LocalQLPolicyInfo&)> expect;  // Changes from the defaults.
    Lines warnings;
  };
  using Info = LocalQLPolicyInfo;
  const std::string v = "4.3.00748";
  // Loader rules covered: a flag becomes true only for the exact text "true", so " true" and
  // "True" change nothing; text split by character references or CDATA is joined before it is
  // read; root policies apply at any depth; the last element wins and an empty one changes
  // nothing; tunnel protocols accept the written or lower-case form and ignore other spellings;
  // excluded stores add up as bits; update policies count only inside UpdatePolicy; server names
  // count only inside AuthorizedServerList inside UpdatePolicy; the version is compared
  // numerically.
  const Case cases[] = {
      {"exact texts only",
       LoadedDocument("<FipsMode> true</FipsMode><EnableCRLCheck>True</EnableCRLCheck>"),
       [&](Info& i) { i.setVersion(v); },
       {}},
      {"each flag",
       LoadedDocument("<BypassDownloader>true</BypassDownloader><RestrictWebLaunch>true</"
                      "RestrictWebLaunch><StrictCertificateTrust>true</StrictCertificateTrust>"
                      "<EnableCRLCheck>true</EnableCRLCheck>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setBypassDownloader(true);
         i.setRestrictWebLaunch(true);
         i.setStrictCertificateTrust(true);
         i.setEnableCRLCheck(true);
       },
       {}},
      {"a root policy applies wherever it is nested",
       LoadedDocument("<UpdatePolicy><FipsMode>true</FipsMode></UpdatePolicy>"
                      "<Other><BypassDownloader>true</BypassDownloader></Other>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setFipsMode(true);
         i.setBypassDownloader(true);
       },
       {}},
      {"text split at a character reference",
       LoadedDocument("<FipsMode>tr&#117;e</FipsMode>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setFipsMode(true);
       },
       {}},
      {"text split at a CDATA boundary",
       LoadedDocument("<FipsMode>t<![CDATA[ru]]>e</FipsMode>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setFipsMode(true);
       },
       {}},
      {"the last of two elements wins; an empty one changes nothing",
       LoadedDocument("<FipsMode>false</FipsMode><FipsMode>true</FipsMode><FipsMode/>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setFipsMode(true);
       },
       {}},
      {"preference caching texts",
       LoadedDocument("<RestrictPreferenceCaching>CredentialsAndThumbprints</"
                      "RestrictPreferenceCaching><RestrictPreferenceCaching>all</"
                      "RestrictPreferenceCaching>"),
       [&](Info& i) {
         i.setVersion(v);
         // These numbers, like those for the tunnel protocols below, are the values
         // LocalQLPolicyInfo's setters take; only the numbers are compared.
         i.setRestrictPreferenceCaching(3);
       },
       {}},
      {"tunnel protocols in the written form",
       LoadedDocument("<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setRestrictTunnelProtocols(1);
       },
       {}},
      {"tunnel protocols in lower case",
       LoadedDocument("<RestrictTunnelProtocols>ipsec</RestrictTunnelProtocols>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setRestrictTunnelProtocols(2);
       },
       {}},
      {"tunnel protocols otherwise unchanged",
       LoadedDocument("<RestrictTunnelProtocols>IPSec</RestrictTunnelProtocols>"
                      "<RestrictTunnelProtocols>Tls</RestrictTunnelProtocols>"),
       [&](Info& i) {
         i.setVersion(v);
         // "IPSec" sets 2 and the later "Tls" leaves it unchanged, so a spelling the loader does
         // not know is ignored, not treated as an error.
         i.setRestrictTunnelProtocols(2);
       },
       {}},
      {"excluded stores add up; false clears nothing",
       LoadedDocument("<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore>"
                      "<ExcludeFirefoxNSSCertStore>true</ExcludeFirefoxNSSCertStore>"
                      "<ExcludeMacNativeCertStore>false</ExcludeMacNativeCertStore>"
                      "<ExcludeWinNativeCertStore>false</ExcludeWinNativeCertStore>"
                      "<ExcludePemFileCertStore>TRUE</ExcludePemFileCertStore>"),
       [&](Info& i) {
         i.setVersion(v);
         // The single mask that the two true elements produce together; the later false for the
         // same store does not clear its bit.
         i.addExcludedCertStores(0x210C);
       },
       {}},
      {"update policies inside UpdatePolicy",
       LoadedDocument(
           "<UpdatePolicy><AllowSoftwareUpdatesFromAnyServer>false</"
           "AllowSoftwareUpdatesFromAnyServer><AllowComplianceModuleUpdatesFromAnyServer>"
           "false</AllowComplianceModuleUpdatesFromAnyServer>"
           "<AllowVPNProfileUpdatesFromAnyServer>false</"
           "AllowVPNProfileUpdatesFromAnyServer><AllowNQXProfileUpdatesFromAnyServer>"
           "false</AllowNQXProfileUpdatesFromAnyServer>"
           "<AllowServiceProfileUpdatesFromAnyServer>false</"
           "AllowServiceProfileUpdatesFromAnyServer></UpdatePolicy>"),
       [&](Info& i) {
         i.setVersion(v);
         i.setAllowSoftwareUpdatesFromAnyServer(false);
         i.setAllowComplianceModuleUpdatesFromAnyServer(false);
         i.setAllowVPNProfileUpdatesFromAnyServer(false);
         i.setAllowNQXProfileUpdatesFromAnyServer(false);
         i.setAllowServiceProfileUpdatesFromAnyServer(false);
       },
       {}},
      {"a misplaced update policy warns once, whatever its pieces",
       LoadedDocument("<AllowSoftwareUpdatesFromAnyServer>fal&#115;e</"
                      "AllowSoftwareUpdatesFromAnyServer><UpdatePolicy></UpdatePolicy>"
                      "<AllowNQXProfileUpdatesFromAnyServer>false</"
                      "AllowNQXProfileUpdatesFromAnyServer>"),
       [&](Info& i) { i.setVersion(v); },
       {kStructureWarning, kStructureWarning}},
      {"a server list inside UpdatePolicy, in document order with duplicates",
       LoadedDocument("\n<UpdatePolicy>\n<AuthorizedServerList>\n<ServerName>b</ServerName>\n"
                      "<ServerName>a</ServerName><ServerName>b</ServerName><ServerName/>"
                      "<ServerName></ServerName></AuthorizedServerList></UpdatePolicy>\n"),
       [&](Info& i) {
         i.setVersion(v);
         i.addAuthorizedServer("b");
         i.addAuthorizedServer("a");
         i.addAuthorizedServer("b");
       },
       {}},
      {"a server list or server name elsewhere is ignored without a warning",
       LoadedDocument("<AuthorizedServerList><ServerName>x</ServerName></AuthorizedServerList>"
                      "<UpdatePolicy><ServerName>y</ServerName></UpdatePolicy>"),
       [&](Info& i) { i.setVersion(v); },
       {}},
      {"server names joined from their pieces",
       LoadedDocument("<UpdatePolicy><AuthorizedServerList><ServerName>a&amp;b</ServerName>"
                      "<ServerName><![CDATA[x]]]]><![CDATA[>y]]></ServerName>"
                      "<ServerName> \t\n </ServerName><ServerName>\xC3\xA9&#x20AC;</ServerName>"
                      "</AuthorizedServerList></UpdatePolicy>"),
       [&](Info& i) {
         i.setVersion(v);
         i.addAuthorizedServer("a&b");
         i.addAuthorizedServer("x]]>y");
         i.addAuthorizedServer(" \t\n ");
         i.addAuthorizedServer("\xC3\xA9\xE2\x82\xAC");
       },
       {}},
      {"a carriage return reads back as a line feed, so generation refuses it",
       LoadedDocument("<UpdatePolicy><AuthorizedServerList><ServerName>a\rb</ServerName>"
                      "</AuthorizedServerList></UpdatePolicy>"),
       [&](Info& i) {
         i.setVersion(v);
         // XML parsing turns a carriage return inside text into a line feed, so a stored name can
         // differ from the file's bytes; this is why generation refuses "\r".
         i.addAuthorizedServer("a\nb");
       },
       {}},
      {"a newer version warns and is kept",
       LoadedDocument("", "4.3.00749"),
       [&](Info& i) { i.setVersion("4.3.00749"); },
       {kVersionWarning}},
      {"a newer version with commas",
       LoadedDocument("", "4,4"),
       [&](Info& i) { i.setVersion("4,4"); },
       {kVersionWarning}},
      {"the same version written differently",
       LoadedDocument("", "4.3.748.0"),
       [&](Info& i) { i.setVersion("4.3.748.0"); },
       {}},
      {"an older version",
       LoadedDocument("", "4.2.99999"),
       [&](Info& i) { i.setVersion("4.2.99999"); },
       {}},
      {"qlversion on another element is ignored",
       std::string(kDeclaration) + "<Other qlversion=\"9\"><FipsMode>true</FipsMode></Other>",
       [&](Info& i) { i.setFipsMode(true); },
       {}},
  };
  // Each expected record starts from the defaults although manager_ is reused, so every load
  // resets the record before applying the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ASSERT_EQ(0u, Load(c.document));
    LocalQLPolicyInfo expected;
    c.expect(expected);
    EXPECT_EQ(Describe(expected), Describe(manager_.getLocalPolicyInfo()));
    EXPECT_EQ(c.warnings, log_.messages());
    // A load that succeeds reports only warnings.
    for (const testsupport::LogRecord& record : log_.records()) EXPECT_EQ('W', record.severity);
  }
}

TEST_F(PolicyFileTest, WarningsNameTheEventThatDeliversThem) {
  ASSERT_EQ(0u, Load(LoadedDocument("<AllowVPNProfileUpdatesFromAnyServer>true</"
                                    "AllowVPNProfileUpdatesFromAnyServer>",
                                    "5")));
  // The version warning comes first, from addAttribute while the root is read, and the structure
  // warning second, from setElementValue.
  ASSERT_EQ(2u, log_.records().size());
  EXPECT_EQ("Function: addAttribute\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n",
            Reporter(log_.records()[0]));
  EXPECT_EQ("Function: setElementValue\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n",
            Reporter(log_.records()[1]));
}

TEST_F(PolicyFileTest, WithoutAFileLoadingGivesTheDefaults) {
  ASSERT_EQ(0u, Load(LoadedDocument("<FipsMode>true</FipsMode>")));
  // Proves a setting is present before the file is removed, so the later defaults show that a
  // reset happened.
  ASSERT_TRUE(manager_.getLocalPolicyInfo().getFipsMode());
  std::filesystem::remove(kPolicyPath);
  // A missing file is not an error: 0, the defaults and no report.
  EXPECT_EQ(0u, manager_.loadLocalPolicy());
  EXPECT_EQ(Describe(LocalQLPolicyInfo()), Describe(manager_.getLocalPolicyInfo()));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(PolicyFileTest, AFileThatBreaksOffFailsAfterApplyingWhatCameBefore) {
  EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED,
            Load(LoadedDocument("<FipsMode>true</FipsMode><UpdatePolicy><AuthorizedServerList>"
                                "<ServerName>cut")
                     .substr(0, 200)));
  LocalQLPolicyInfo expected;
  expected.setVersion("4.3.00748");
  expected.setFipsMode(true);
  EXPECT_EQ(Describe(expected), Describe(manager_.getLocalPolicyInfo()));
  ASSERT_EQ(1u, log_.records().size());
  // The one report names the parser call that failed.
  EXPECT_EQ(0u, log_.messages()[0].find("Invoked Function: xmlParseDocument\n"))
      << log_.messages()[0];

  // The next load starts outside every element: a server name outside any
  // list is ignored, a misplaced update policy warned about.
  log_.clear();
  ASSERT_EQ(0u, Load(LoadedDocument("<ServerName>stray</ServerName>"
                                    "<AllowSoftwareUpdatesFromAnyServer>false</"
                                    "AllowSoftwareUpdatesFromAnyServer>")));
  // FipsMode returns to false, showing that the second load also began from the defaults.
  expected.setFipsMode(false);
  EXPECT_EQ(Describe(expected), Describe(manager_.getLocalPolicyInfo()));
  EXPECT_EQ((Lines{kStructureWarning}), log_.messages());
}

TEST_F(PolicyFileTest, APolicyFileWithEntityDeclarationsIsRefusedBeforeAnySetting) {
  // About 200 KB: a 50 KB entity referenced 50,000 times inside FipsMode.
  std::string entity(50000, 'x');
  // Fifty thousand references to a 50,000-byte entity would expand to 2.5 billion bytes; the
  // refusal must come before any of it is applied.
  entity.replace(0, 4, "true");
  std::string body = "<FipsMode>";
  for (int i = 0; i < 50000; ++i) body += "&big;";
  body += "</FipsMode>";
  std::string document = LoadedDocument(body);
  // The DOCTYPE goes just after the declaration's line, where a document type declaration has to
  // stand.
  document.insert(document.find('\n') + 1,
                  "<!DOCTYPE QuorvalinkLocalPolicy [<!ENTITY big \"" + entity + "\">]>\n");
  EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, Load(document));
  EXPECT_EQ(Describe(LocalQLPolicyInfo()), Describe(manager_.getLocalPolicyInfo()));
  ASSERT_EQ(1u, log_.records().size());
  // Refused during parsing: the record stays at its defaults and a single error names
  // xmlParseDocument.
  EXPECT_EQ(0u, log_.messages()[0].find("Invoked Function: xmlParseDocument\nReturn Code: -1 "))
      << log_.messages()[0];
}

// Only a missing file reads as "no policy"; anything else that is not a
// regular file (or a link to one) at the path fails the load.
TEST_F(PolicyFileTest, APolicyPathThatIsNotAFileFailsTheLoad) {
  // A directory, a FIFO, a dangling link and a link to a directory: none of them is a regular
  // file.
  const std::function<void()> makers[] = {
      [] { std::filesystem::create_directories(kPolicyPath); },
      [] { mkfifo(kPolicyPath, 0600); },
      [] { std::filesystem::create_symlink("/opt/missing", kPolicyPath); },
      [] { std::filesystem::create_directory_symlink("/opt", kPolicyPath); },
  };
  for (const auto& make : makers) {
    // The install directory is rebuilt for each maker, so the previous maker's entry is gone.
    std::filesystem::remove_all(kInstallDir);
    std::filesystem::create_directories(kInstallDir);
    make();
    log_.clear();
    // localPolicyExists is false for each of them, even though something exists at the path.
    EXPECT_FALSE(manager_.localPolicyExists());
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, manager_.loadLocalPolicy());
    EXPECT_EQ(Describe(LocalQLPolicyInfo()), Describe(manager_.getLocalPolicyInfo()));
    ASSERT_EQ(1u, log_.records().size());
    EXPECT_EQ('E', log_.records()[0].severity);
    EXPECT_EQ("Function: loadLocalPolicy\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n",
              Reporter(log_.records()[0]));
    EXPECT_EQ(std::string(kPolicyPath) + " is not a regular file", log_.messages()[0]);
  }
  // A link to a regular file is read through.
  std::filesystem::remove_all(kInstallDir);
  std::filesystem::create_directories(kInstallDir);
  // The target lies outside the install directory, so only the link sits at the policy path; the
  // target is removed at the end because the next SetUp clears only /opt/qelvo.
  WriteFile("/opt/real.xml", LoadedDocument("<FipsMode>true</FipsMode>"));
  std::filesystem::create_symlink("/opt/real.xml", kPolicyPath);
  EXPECT_EQ(0u, manager_.loadLocalPolicy());
  EXPECT_TRUE(manager_.getLocalPolicyInfo().getFipsMode());
  std::filesystem::remove("/opt/real.xml");
}

// Loading the bytes that a caller read from the policy file gives the record
// and the reports that loading the file gives, and something at the path
// that is not a regular file is refused with the same report.
TEST_F(PolicyFileTest, LoadingTheFilesBytesIsLoadingTheFile) {
  const std::string documents[] = {
      LoadedDocument("<FipsMode>true</FipsMode><UpdatePolicy><AuthorizedServerList>"
                     "<ServerName>a</ServerName><ServerName>b</ServerName>"
                     "</AuthorizedServerList></UpdatePolicy>"),
      LoadedDocument("<FipsMode>false</FipsMode><BypassDownloader>true</BypassDownloader>"),
      "\n" + LoadedDocument("<FipsMode>true</FipsMode>"),  // Blank before the declaration.
      "",
      "<QuorvalinkLocalPolicy><FipsMode>true</FipsMode>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    ASSERT_TRUE(WriteFile(kPolicyPath, document));
    log_.clear();
    const uint32_t fromFile = manager_.loadLocalPolicy();
    const std::string fileInfo = Describe(manager_.getLocalPolicyInfo());
    const std::vector<std::string> fileMessages = log_.messages();
    log_.clear();
    // The second argument says the path held a regular file; with true, loading the given bytes
    // must give the same status, record and reports as loading the file.
    EXPECT_EQ(fromFile, manager_.loadLocalPolicy(document, true));
    EXPECT_EQ(fileInfo, Describe(manager_.getLocalPolicyInfo()));
    EXPECT_EQ(fileMessages, log_.messages());
  }
  log_.clear();
  // With false, the call fails with the same "not a regular file" error that loadLocalPolicy
  // gives, and the record is reset to its defaults.
  EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, manager_.loadLocalPolicy("", false));
  EXPECT_EQ(Describe(LocalQLPolicyInfo()), Describe(manager_.getLocalPolicyInfo()));
  ASSERT_EQ(1u, log_.records().size());
  EXPECT_EQ("Function: loadLocalPolicy\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n",
            Reporter(log_.records()[0]));
  EXPECT_EQ(std::string(kPolicyPath) + " is not a regular file", log_.messages()[0]);
}

TEST_F(PolicyFileTest, WithoutAStoragePathNothingIsReadOrWritten) {
  CStoragePath::ReleaseInstance(storage_);
  storage_ = nullptr;
  // A policy file in the current directory must not be taken for the real one.
  char cwd[4096];
  // Keeps the original working directory so it can be restored before the directory is removed.
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  const std::string work = "/opt/cwd";
  std::filesystem::create_directories(work);
  ASSERT_EQ(0, chdir(work.c_str()));
  // A policy file in the working directory, which the manager must not read or overwrite once it
  // has no directory of its own.
  WriteFile(work + "/QuorvalinkLocalPolicy.xml", Fixture("ordinary_run.xml"));

  // Without the storage path the directory is empty, the file counts as missing, loading fails
  // with the defaults and generation fails.
  EXPECT_EQ("", manager_.getLocalSecurityPolicyDir());
  EXPECT_FALSE(manager_.localPolicyExists());
  EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, manager_.loadLocalPolicy());
  EXPECT_FALSE(manager_.getLocalPolicyInfo().getFipsMode());
  EXPECT_FALSE(Generate({"fm=false"}));
  // The file in the working directory is unchanged, so the failed generation did not fall back to
  // a relative path.
  EXPECT_EQ(Fixture("ordinary_run.xml"), ReadFile(work + "/QuorvalinkLocalPolicy.xml"));
  ASSERT_EQ(0, chdir(cwd));
  std::filesystem::remove_all(work);

  ASSERT_FALSE(log_.records().empty());
  const std::string noInstance =
      "Invoked Function: CInstanceSmartPtr<StoragePath>\nReturn Code: -24641526 (0xFE88000A)\n";
  EXPECT_EQ("Function: getLocalSecurityPolicyDir\nFile: vpn/Common/Xml/XmlLocalQLPolMgr\n",
            Reporter(log_.records()[0]));
  // The first report comes from getLocalSecurityPolicyDir when the storage path instance is
  // missing; the last comes from the failed document write.
  EXPECT_EQ(0u, log_.messages()[0].find(noInstance)) << log_.messages()[0];
  EXPECT_EQ(0u, log_.messages().back().find("Invoked Function: ZRTSaxWriter::writeDocument\n"))
      << log_.messages().back();
}

// A directory handed to the manager serves every later use without the
// storage path, which may be gone by then.
TEST_F(PolicyFileTest, AGivenDirectoryIsUsedWithoutTheStoragePath) {
  // The directory is set while the storage path still exists; after the release every later call
  // uses it without asking the storage path.
  manager_.setLocalSecurityPolicyDir(kInstallDir);
  CStoragePath::ReleaseInstance(storage_);
  storage_ = nullptr;

  EXPECT_EQ(kInstallDir, manager_.getLocalSecurityPolicyDir());
  ASSERT_TRUE(Generate({"bd=true"}));
  EXPECT_TRUE(manager_.localPolicyExists());
  EXPECT_EQ(0u, manager_.loadLocalPolicy());
  EXPECT_TRUE(manager_.getLocalPolicyInfo().getBypassDownloader());
  EXPECT_TRUE(log_.records().empty());
}

// ---------------------------------------------------------------------------
// The round trip: whatever generation accepts reads back as the arguments
// said. The expected outcome comes from a model of the rules below.

// Pieces of server names: each good piece is whole UTF-8 that a document
// carries unchanged; each bad piece makes any name that holds it unusable.
const std::vector<std::string> kGoodPieces = {
    "srv",     "a&b",       "<x>",          "]]>",      "]]",           "]",
    ">",       " ",         "\xE2\x80\xA7", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
    "\"",      "'",         "&amp;",        "=",        "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF",
    "x]]>&<y", "<![CDATA[", "%s",           "\xC2\xA0"};
const std::vector<std::string> kBadPieces = {
    "\t",           "\n",           "\xE2\x80\xA8", "\xE2\x80\xA9",     "\x01",
    "\x1F",         "\r",           "\x7F",         "\xC2\x80",         "\xFF",
    "\xC0\xAF",     "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBE",
    "\xEF\xBF\xBF", "\x80",         "\xC3"};

class ArgumentGenerator {
 public:
  // A fixed seed gives the same arguments on every run, so a failing round can be repeated from
  // its trace.
  explicit ArgumentGenerator(const std::vector<ModelPolicy>& catalogue)
      : catalogue_(catalogue), random_(20260512u) {}

  ModelArgument Next() {
    ModelArgument argument;
    // About one argument in fifteen is null; its text is still made, but a null pointer is what
    // gets passed.
    argument.isNull = Chance(15);
    const int kind = Pick(20);
    // Kind 0 (one draw in twenty) has no '=', kind 1 an abbreviation that does not match; the rest
    // name a catalogue policy, and one draw in three takes the catalogue's last entry.
    if (kind == 0) {
      argument.text = PickOf({"fm", "upal", "junk", ""});  // No "=".
    } else if (kind == 1) {
      argument.text = PickOf({"FM", "xyz", "", "fm ", "UPAL"}) + "=true";
    } else {
      const ModelPolicy& policy =
          Chance(3) ? catalogue_.back() : catalogue_[Pick(catalogue_.size())];
      argument.text = std::string(policy.abbreviation) + "=" + Value(policy, &argument.unstorable);
    }
    return argument;
  }

 private:
  std::string Value(const ModelPolicy& policy, bool* unstorable) {
    // One value in twelve is empty. A policy without allowed values gets a server list, one in
    // five of the others a near-miss value, and the rest an allowed value with each character's
    // case flipped one time in three, to exercise case-insensitive matching.
    if (Chance(12)) return "";
    if (policy.allowed.empty()) return ServerList(unstorable);
    if (Chance(5)) return PickOf({"yes", "1", "true ", "maybe", "TLS1", "All=", " false"});
    std::string value = policy.allowed[Pick(static_cast<int>(policy.allowed.size()))];
    for (char& ch : value)
      if (Chance(3)) ch = static_cast<char>(isupper(ch) ? tolower(ch) : toupper(ch));
    return value;
  }

  std::string ServerList(bool* unstorable) {
    // An optional leading separator, then items + 1 items, so Pick(5) gives one to five items;
    // with items = 2, badItem is 0, 1 or 2, and that item gets a bad piece after its good ones.
    // Separators include doubled ones that make empty items.
    std::string list = Chance(6) ? PickOf({",", ";"}) : "";
    const int items = Pick(5);
    *unstorable = Chance(4);
    const int badItem = *unstorable ? Pick(items + 1) : -1;
    for (int item = 0; item <= items; ++item) {
      if (item > 0) list += PickOf({",", ";", ",,", ";,"});
      const int pieces = 1 + Pick(4);
      for (int piece = 0; piece < pieces; ++piece) list += kGoodPieces[Pick(kGoodPieces.size())];
      if (item == badItem) list += kBadPieces[Pick(kBadPieces.size())];
    }
    if (Chance(6)) list += PickOf({",", ";"});
    return list;
  }

  // Uniform enough for test data; Pick(n) is in [0, n) and Chance(k) is true about once in k
  // calls.
  int Pick(size_t n) { return static_cast<int>(random_() % n); }
  bool Chance(int oneIn) { return Pick(oneIn) == 0; }
  std::string PickOf(const std::vector<std::string>& options) {
    return options[Pick(options.size())];
  }

  // Held by reference, so the catalogue must outlive the generator, as the test's local vector
  // does.
  const std::vector<ModelPolicy>& catalogue_;
  std::mt19937 random_;
};

TEST_F(PolicyFileTest, WhateverGenerationAcceptsReadsBackAsTheArgumentsSaid) {
  const std::vector<ModelPolicy> catalogue = ModelCatalogue();
  ArgumentGenerator generator(catalogue);
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<ModelArgument> arguments;
    // round % 9 gives zero to eight random arguments; even rounds then add fm=true, so a user's
    // FipsMode can come before the appended one.
    for (int k = 0; k < round % 9; ++k) arguments.push_back(generator.Next());
    if (round % 2 == 0) arguments.push_back({"fm=true"});  // As the tool does.

    // The model: the expected warnings and record.
    const ModelOutcome model = ModelGeneration(catalogue, arguments);
    accepted += model.accepted;
    refused += model.refused;

    Args args;
    // The c_str pointers stay valid while arguments lives, which covers the whole round.
    for (const ModelArgument& argument : arguments)
      args.push_back(argument.isNull ? nullptr : argument.text.c_str());
    std::ostringstream trace;
    trace << "round " << round << ":";
    for (const ModelArgument& argument : arguments)
      trace << " " << (argument.isNull ? "(null)" : testing::PrintToString(argument.text));
    SCOPED_TRACE(trace.str());

    log_.clear();
    ASSERT_TRUE(Generate(args));
    EXPECT_EQ(model.warnings, log_.messages());
    log_.clear();
    // Whatever generation wrote must load without error or report; on failure the file's bytes are
    // printed.
    ASSERT_EQ(0u, manager_.loadLocalPolicy()) << testing::PrintToString(ReadFile(kPolicyPath));
    EXPECT_EQ(Describe(model.record), Describe(manager_.getLocalPolicyInfo()));
    EXPECT_TRUE(log_.records().empty());
  }
  // The generator reaches both outcomes often.
  EXPECT_GT(accepted, 300);
  EXPECT_GT(refused, 50);
}

// ---------------------------------------------------------------------------
// Checking arguments without writing, rendering the document, and giving back
// the policies a file sets as arguments.

// A caller collects in steps (the user's arguments, then its own additions),
// each call listing what it skipped; a policy keeps the first value given in
// any call.
TEST(PolicyArgumentsTest, EachCallListsWhatItSkippedAndEarlierCallsKeepTheirValues) {
  testsupport::LogCapture log;
  XmlLocalQLPolMgr manager;
  PolicyArguments result;
  const char* const user[] = {
      "fm=false", "bogus=1", "fm", "fm=", "rtp=ssl", nullptr, "bd=true", "bd=false"};
  // skipped holds the positions of arguments that failed a check: bogus (1), no '=' (2), a
  // disallowed value (4) and a duplicate (7). The empty value (3) and the null entry (5) are
  // skipped with no warning and are not listed.
  ASSERT_TRUE(manager.collectPolicies(user, 8, result));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 7}), result.skipped);
  const char* const own[] = {"fm=true", "upsu=FALSE"};
  // Positions count from 0 in each call and are appended: fm=true is position 0 here, and it is a
  // duplicate because FipsMode was set in the first call.
  ASSERT_TRUE(manager.collectPolicies(own, 2, result));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 7, 0}), result.skipped);
  EXPECT_EQ((Policies{{"BypassDownloader", "true"}, {"FipsMode", "false"}}), result.policies);
  EXPECT_EQ((Policies{{"AllowSoftwareUpdatesFromAnyServer", "false"}}), result.updatePolicies);

  // A null array fails without adding to skipped and logs "Invalid Arguments" under the same head.
  EXPECT_FALSE(manager.collectPolicies(nullptr, 1, result));
  EXPECT_EQ(5u, result.skipped.size());
  EXPECT_EQ((Lines{"ignoring undefined abbreviation bogus",
                   "ignoring invalid argument fm. Arguments in the form "
                   "policy_abbreviation=value expected",
                   "ssl is not an allowed value for policy RestrictTunnelProtocols",
                   "ignoring duplicate policy arg BypassDownloader. The first value will be used",
                   "ignoring duplicate policy arg FipsMode. The first value will be used",
                   "Invalid Arguments"}),
            log.messages());
  for (const testsupport::LogRecord& record : log.records())
    EXPECT_EQ(kGenerateReporter, Reporter(record));
}

TEST_F(PolicyFileTest, RenderingGivesTheBytesThatGenerationWritesAndTouchesNothing) {
  const Args argumentLists[] = {
      {"fm=true"},
      {"upal=alpha,,beta;gamma", "upsu=FALSE", "bd=false", "fm=true"},
      {"upal=a&b;<x>;]]>", "rtp=tls", "rpc=all", "fm=false", "bogus", "fm=true"},
  };
  for (const Args& args : argumentLists) {
    SCOPED_TRACE(testing::PrintToString(args));
    log_.clear();
    ASSERT_TRUE(Generate(args));
    const std::string written = ReadFile(kPolicyPath);
    const Lines generationReports = log_.messages();
    // Removing the tree after generating lets the last check show that collecting and rendering
    // create nothing.
    std::filesystem::remove_all("/opt/qelvo");

    log_.clear();
    PolicyArguments result;
    ASSERT_TRUE(manager_.collectPolicies(args.data(), static_cast<int32_t>(args.size()), result));
    // renderLocalPolicy is static and gives the very bytes generation wrote from the same
    // collected maps.
    EXPECT_EQ(written, XmlLocalQLPolMgr::renderLocalPolicy(result.policies, result.updatePolicies));
    // Collecting logs the same warnings, in the same order, as generation did for the same
    // arguments.
    EXPECT_EQ(generationReports, log_.messages());
    for (const testsupport::LogRecord& record : log_.records())
      EXPECT_EQ(kGenerateReporter, Reporter(record));
    EXPECT_FALSE(std::filesystem::exists("/opt/qelvo"));
  }
}

class PolicyValueTest : public PolicyFileTest {
 protected:
  // The policies the loaded file sets, as abbreviation=value in the
  // catalogue's order.
  Lines SetPolicies() {
    // getPolicyValue is asked about the loaded record one catalogue abbreviation at a time.
    const LocalQLPolicyInfo info = manager_.getLocalPolicyInfo();
    Lines lines;
    for (const std::string& abbreviation : PolicyCatalogue::Abbreviations()) {
      std::string value;
      // True only for policies the loaded file set, with the value in the catalogue's spelling;
      // otherwise the line is left out.
      if (manager_.getPolicyValue(info, abbreviation, value))
        lines.push_back(abbreviation + "=" + value);
    }
    return lines;
  }
};

TEST_F(PolicyValueTest, EveryGeneratedPolicyReadsBackAsTheArgumentThatSetIt) {
  const Args args = {"upal=a;b,,c", "upsp=false",      "upip=TRUE", "upvp=false", "upcu=true",
                     "upsu=false",  "ewn=true",        "emn=false", "epf=true",   "efn=false",
                     "rtp=ipsec",   "rpc=thumbprints", "ecc=false", "sct=true",   "rwl=false",
                     "bd=true",     "fm=false"};
  ASSERT_TRUE(Generate(args));
  ASSERT_EQ(0u, manager_.loadLocalPolicy());
  // Lines follow the catalogue's order, not the arguments' order; values take the catalogue's form
  // (TRUE becomes true, thumbprints Thumbprints, ipsec IPSec), and the server list comes back
  // joined with commas, with the empty item gone.
  EXPECT_EQ((Lines{"fm=false", "bd=true", "rwl=false", "sct=true", "ecc=false", "rpc=Thumbprints",
                   "rtp=IPSec", "efn=false", "epf=true", "emn=false", "ewn=true", "upsu=false",
                   "upcu=true", "upvp=false", "upip=true", "upsp=false", "upal=a,b,c"}),
            SetPolicies());
  // Every value of the two enumerations comes back in its catalogue form.
  for (const char* abbreviation : {"rpc", "rtp"}) {
    // Every allowed value of the two enumerations must survive generate then load unchanged.
    for (const std::string& value : PolicyCatalogue::Find(abbreviation)->allowedValues) {
      const std::string argument = std::string(abbreviation) + "=" + value;
      ASSERT_TRUE(Generate({argument.c_str()}));
      ASSERT_EQ(0u, manager_.loadLocalPolicy());
      EXPECT_EQ(Lines{argument}, SetPolicies());
    }
  }
  std::string value = "unchanged";
  // Abbreviations are case-sensitive here too: "FM" is unknown, so the call returns false and
  // leaves value as it was.
  EXPECT_FALSE(manager_.getPolicyValue(manager_.getLocalPolicyInfo(), "FM", value));
  EXPECT_EQ("unchanged", value);
}

TEST_F(PolicyValueTest, OnlyElementsTheLoaderAppliedCount) {
  struct Case {
    const char* name;
    std::string body;
    Lines set;
  };
  const Case cases[] = {
      {"no policy elements", "", {}},
      {"an empty element and an empty server list",
       "<FipsMode></FipsMode><UpdatePolicy><AuthorizedServerList></AuthorizedServerList>"
       "</UpdatePolicy>",
       {}},
      {"an update flag outside UpdatePolicy",
       "<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>",
       {}},
      {"values as the loader reads them",
       "<FipsMode>yes</FipsMode><ExcludeWinNativeCertStore>false</ExcludeWinNativeCertStore>"
       "<RestrictPreferenceCaching>bogus</RestrictPreferenceCaching>"
       "<RestrictTunnelProtocols>tls</RestrictTunnelProtocols>",
       {"fm=false", "rpc=false", "rtp=TLS", "ewn=false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first loads a file that sets FipsMode, so what remains afterwards shows whether
    // the next load cleared those marks.
    ASSERT_EQ(0u, Load(LoadedDocument("<FipsMode>true</FipsMode>")));
    ASSERT_EQ(Lines{"fm=true"}, SetPolicies());
    ASSERT_EQ(0u, Load(LoadedDocument(c.body)));  // Marks of the earlier load are gone.
    // Only elements the loader applied count: empty elements, empty lists and misplaced update
    // flags do not; applied values read back as the loader stored them, so "yes" gives fm=false
    // and an unknown caching text gives rpc=false.
    EXPECT_EQ(c.set, SetPolicies());
  }
}

}  // namespace
