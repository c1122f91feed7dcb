#include "vpn/Common/Xml/PolicyCatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PolicyCatalogueTest, EveryAbbreviationNamesItsElementAndGroup) {
  struct Entry {
    const char* abbreviation;
    const char* element;
    bool inUpdatePolicy;
  };
  const Entry entries[] = {
      {"fm", "FipsMode", false},
      {"bd", "BypassDownloader", false},
      {"rwl", "RestrictWebLaunch", false},
      {"sct", "StrictCertificateTrust", false},
      {"ecc", "EnableCRLCheck", false},
      {"rpc", "RestrictPreferenceCaching", false},
      {"rtp", "RestrictTunnelProtocols", false},
      {"efn", "ExcludeFirefoxNSSCertStore", false},
      {"epf", "ExcludePemFileCertStore", false},
      {"emn", "ExcludeMacNativeCertStore", false},
      {"ewn", "ExcludeWinNativeCertStore", false},
      {"upsu", "AllowSoftwareUpdatesFromAnyServer", true},
      {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true},
      {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true},
      {"upip", "AllowNQXProfileUpdatesFromAnyServer", true},
      {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true},
      {"upal", "AuthorizedServerList", true},
  };
  std::vector<std::string> inOrder;  // The table lists the catalogue in its own order.
  for (const Entry& entry : entries) inOrder.push_back(entry.abbreviation);
  EXPECT_EQ(inOrder, PolicyCatalogue::Abbreviations());
  for (const Entry& entry : entries) {
    const PolicyDefinition* definition = PolicyCatalogue::Find(entry.abbreviation);
    ASSERT_NE(nullptr, definition) << entry.abbreviation;
    EXPECT_EQ(entry.element, definition->elementName);
    EXPECT_EQ(entry.inUpdatePolicy, definition->inUpdatePolicy) << entry.abbreviation;
  }
  for (const char* unknown : {"FM", "fm ", "", "f", "upal2"})
    EXPECT_EQ(nullptr, PolicyCatalogue::Find(unknown)) << "'" << unknown << "'";
}

TEST(PolicyCatalogueTest, AllowedValuesMatchIgnoringCaseAndTakeTheCatalogueForm) {
  struct Case {
    const char* abbreviation;
    std::string value;
    bool accepted;
    std::string stored;  // The value after the call.
  };
  const Case cases[] = {
      {"fm", "TRUE", true, "true"},
      {"fm", "False", true, "false"},
      {"fm", "yes", false, "yes"},
      {"fm", "1", false, "1"},
      {"fm", "true ", false, "true "},
      {"ecc", "tRuE", true, "true"},
      {"rpc", "all", true, "All"},
      {"rpc", "credentialsandthumbprints", true, "CredentialsAndThumbprints"},
      {"rpc", "Thumbprint", false, "Thumbprint"},
      {"rtp", "tls", true, "TLS"},
      {"rtp", "Tls", true, "TLS"},
      {"rtp", "ipsec", true, "IPSec"},
      {"rtp", "ssl", false, "ssl"},
      {"upsp", "FALSE", true, "false"},
      {"upal", "Any Text, even; this&<]]>", true, "Any Text, even; this&<]]>"},
  };
  for (const Case& c : cases) {
    std::string value = c.value;
    EXPECT_EQ(c.accepted, PolicyCatalogue::Find(c.abbreviation)->isAllowedValue(value))
        << c.abbreviation << "=" << c.value;
    EXPECT_EQ(c.stored, value);
  }
}

// A free-text value must be something a policy document can carry and give
// back unchanged and that cannot break a line: valid UTF-8, no control
// character, no line or paragraph separator.
TEST(PolicyCatalogueTest, FreeTextAcceptsOnlyWhatADocumentGivesBackUnchanged) {
  const std::string accepted[] = {
      "plain",        "\xE2\x80\xA7",     "\xE2\x80\xAA", "\xC3\xA9t\xC3\xA9",
      "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
      "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", "\xC2\xA0",     " ",
  };
  const std::string rejected[] = {
      "a\x01",             // C0 control
      "tab\there",         // C0 control: tab
      "line\nfeed",        // C0 control: line feed
      "\xE2\x80\xA8",      // U+2028 LINE SEPARATOR
      "\xE2\x80\xA9",      // U+2029 PARAGRAPH SEPARATOR
      "\x1F",              // C0 control
      "a\rb",              // read back as a line feed
      "\x7F",              // DEL
      "\xC2\x80",          // C1 control U+0080
      "\xC2\x9F",          // C1 control U+009F
      "\xFF",              // never valid in UTF-8
      "\x80",              // continuation byte without a lead
      "\xC3",              // sequence cut short
      "\xE2\x82",          // sequence cut short
      "\xC3(",             // lead byte followed by a non-continuation
      "\xC0\xAF",          // overlong "/"
      "\xC1\xBF",          // overlong
      "\xE0\x80\xAF",      // overlong "/"
      "\xE0\x9F\xBF",      // overlong U+07FF
      "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
      "\xED\xA0\x80",      // surrogate U+D800
      "\xED\xBF\xBF",      // surrogate U+DFFF
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte past U+10FFFF
      "\xEF\xBF\xBE",      // U+FFFE, not an XML character
      "\xEF\xBF\xBF",      // U+FFFF, not an XML character
  };
  const PolicyDefinition* servers = PolicyCatalogue::Find("upal");
  for (const std::string& text : accepted) {
    std::string value = text;
    EXPECT_TRUE(servers->isAllowedValue(value)) << testing::PrintToString(text);
    EXPECT_EQ(text, value);
  }
  for (const std::string& text : rejected) {
    std::string value = "ok" + text;
    EXPECT_FALSE(servers->isAllowedValue(value)) << testing::PrintToString(text);
    EXPECT_EQ("ok" + text, value);
  }
}

// What the loader stores for each allowed value reads back as that value, and
// each element name leads back to its policy.
TEST(PolicyCatalogueTest, EveryAllowedValueReadsBackFromTheRecordAsStored) {
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    EXPECT_EQ(&policy, PolicyCatalogue::FindElement(policy.elementName)) << policy.elementName;
    const std::vector<std::string> values =
        policy.allowedValues.empty() ? std::vector<std::string>{"vpn1"} : policy.allowedValues;
    for (const std::string& value : values) {
      LocalQLPolicyInfo record;
      policy.apply(record, value);
      std::string read = "unchanged";
      EXPECT_TRUE(policy.read(record, read)) << policy.abbreviation << "=" << value;
      EXPECT_EQ(value, read) << policy.abbreviation;
    }
  }
  EXPECT_EQ(nullptr, PolicyCatalogue::FindElement("fipsmode"));
  EXPECT_EQ(nullptr, PolicyCatalogue::FindElement("UpdatePolicy"));
}

// Texts as the loader may find them in a file that another program wrote.
TEST(PolicyCatalogueTest, TheLoaderReadsOnlyTheStoredFormsAndTheLowerCaseTunnelProtocols) {
  struct Case {
    const char* abbreviation;
    const char* text;
    const char* readBack;
  };
  const Case cases[] = {
      {"fm", "yes", "false"},   {"fm", "TRUE", "false"}, {"upsu", "False", "false"},
      {"ewn", "True", "false"}, {"rtp", "tls", "TLS"},   {"rtp", "ipsec", "IPSec"},
      {"rtp", "Tls", "false"},  {"rpc", "all", "false"}, {"rpc", "Thumbprints", "Thumbprints"},
      {"upal", "a,b", "a,b"},
  };
  for (const Case& c : cases) {
    const PolicyDefinition* policy = PolicyCatalogue::Find(c.abbreviation);
    LocalQLPolicyInfo record;
    policy->apply(record, c.text);
    std::string read;
    ASSERT_TRUE(policy->read(record, read));
    EXPECT_EQ(c.readBack, read) << c.abbreviation << " " << c.text;
  }
  LocalQLPolicyInfo record;
  record.setRestrictTunnelProtocols(7);  // No catalogue form.
  std::string read = "unchanged";
  EXPECT_FALSE(PolicyCatalogue::Find("rtp")->read(record, read));
  EXPECT_EQ("unchanged", read);
}

}  // namespace
