// Feeds many mutated policy documents through the SAX parser into the local
// policy manager, as loading would, and checks that nothing crashes, every
// parse ends in one of the two defined results, and the manager's record
// stays usable. Mutations are drawn from a fixed seed, so a failure always
// reproduces; the sanitizer build turns memory errors into failures.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"
#include "vpn/Common/Xml/XmlParser.h"

namespace {

const char* const kSeeds[] = {"ordinary_run.xml", "update_policies.xml"};

// Pieces that steer the parser into its less common paths.
const char* const kFragments[] = {
    "&amp;",
    "&#117;",
    "&#x26;",
    "&bogus;",
    "<![CDATA[",
    "]]>",
    "<UpdatePolicy>",
    "</UpdatePolicy>",
    "<ServerName>",
    "</ServerName>",
    "<AuthorizedServerList>",
    "<FipsMode>",
    "</FipsMode>",
    "true",
    "<!--",
    "-->",
    "<?pi x?>",
    "<!DOCTYPE r [<!ENTITY e \"x\">]>",
    "&e;",
    "\xC3\xA9",
    "\xFF",
    "\0",
    " qlversion=\"9.9\"",
    "<a/>",
    "\"",
    "'",
    "=",
};

std::string Mutate(std::string doc, std::mt19937& rng) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const size_t at = doc.empty() ? 0 : rng() % (doc.size() + 1);
    switch (rng() % 5) {
      case 0:  // Flip a byte.
        if (!doc.empty()) doc[at % doc.size()] = static_cast<char>(rng() & 0xFF);
        break;
      case 1:  // Cut the document short.
        doc.resize(at);
        break;
      case 2: {  // Drop a run of bytes.
        const size_t length = rng() % 16;
        doc.erase(at, length);
        break;
      }
      case 3: {  // Insert a fragment.
        const char* fragment = kFragments[rng() % (sizeof kFragments / sizeof *kFragments)];
        doc.insert(at, fragment[0] == '\0' ? std::string(1, '\0') : std::string(fragment));
        break;
      }
      default: {  // Repeat a slice, nesting elements deeper.
        const size_t length = rng() % 64;
        doc.insert(at, doc.substr(at, length));
        break;
      }
    }
  }
  return doc;
}

TEST(PolicyDocumentFuzzTest, MutatedDocumentsNeverBreakTheParserOrTheManager) {
  std::vector<std::string> seeds;
  for (const char* name : kSeeds)
    seeds.push_back(testsupport::ReadFile(std::string(VPN_XML_TESTDATA_DIR) + "/" + name));
  ASSERT_FALSE(seeds[0].empty());

  testsupport::LogCapture cap;  // Keeps the parser's reports out of the system log.
  std::mt19937 rng(20261212);
  for (int i = 0; i < 20000; ++i) {
    const std::string doc = Mutate(seeds[i % seeds.size()], rng);
    XmlLocalQLPolMgr manager;
    XmlParser parser(&manager);
    const uint32_t result = parser.parseBuffer(doc);
    ASSERT_TRUE(result == 0 || result == GLOBAL_ERROR_UNEXPECTED)
        << std::hex << result << " for " << testing::PrintToString(doc);
    // The record the parse left behind can be copied and read.
    const LocalQLPolicyInfo info = manager.getLocalPolicyInfo();
    for (const std::string& server : info.getAuthorizedServerList()) ASSERT_FALSE(server.empty());
    cap.clear();
  }
}

}  // namespace
