/*
 * Tests the SAX parser by parsing documents given as text or as a file and comparing the events a
 * recording manager receives, the return code and the log records a LogCapture collects. The
 * documents cover well-formed input, malformed input, refused input and documents with a type
 * declaration, where no event may arrive. The callbacks are also driven directly, with a zeroed
 * context, and through a libxml2 parse the test sets up itself, to show that the manager in the
 * context's _private receives the events. Helper managers, a loopback listener and a switch of
 * libxml2's process-wide defaults check that no external entity, DTD or network resource is read.
 */
#include "vpn/Common/Xml/ZRTSaxParser.h"

#include <arpa/inet.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XmlTestSupport.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

using Events = std::vector<std::string>;
using testsupport::TempDir;
using xmltest::RecordingXmlMgr;

// Shared by the text-mode and file-mode tests, so both must yield kPolicyEvents, including the
// newline text nodes between elements.
const char kPolicyDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<QuorvalinkLocalPolicy xmlns=\"http://example.com/policy\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<FipsMode>true</FipsMode>\n"
    "<UpdatePolicy>\n"
    "<AllowedServers>a,b</AllowedServers></UpdatePolicy>\n"
    "</QuorvalinkLocalPolicy>\n";

// Namespace declarations arrive as plain attributes in document order, and the newline after the
// declaration yields no event because it lies outside the root.
const Events kPolicyEvents = {
    "start QuorvalinkLocalPolicy",
    "attr xmlns=http://example.com/policy",
    "attr xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance",
    "text \n",
    "start FipsMode",
    "text true",
    "end FipsMode",
    "text \n",
    "start UpdatePolicy",
    "text \n",
    "start AllowedServers",
    "text a,b",
    "end AllowedServers",
    "end UpdatePolicy",
    "text \n",
    "end QuorvalinkLocalPolicy",
};

// The "Function: .../File: .../Line: ..." header of a report made by function.
std::string HeaderOf(const std::string& function) {
  // "Line: " ends the prefix because the line number varies, and callers test it as a prefix with
  // rfind(prefix, 0) == 0.
  return "Function: " + function + "\nFile: vpn/Common/Xml/ZRTSaxParser\nLine: ";
}

struct DocumentCase {
  const char* name;
  std::string document;
  Events events;
  bool wellFormed;
};

// A malformed case still expects every event libxml2 delivered before the error, followed by
// exactly one error report from startParser.
TEST(ZRTSaxParserTest, DocumentsGiveTheirEventsInOrder) {
  const DocumentCase cases[] = {
      {"policy document", kPolicyDocument, kPolicyEvents, true},
      {"empty element tag", "<r><e/></r>", {"start r", "start e", "end e", "end r"}, true},
      {"references split the text",
       "<r>a&amp;b&#65;&lt;</r>",
       {"start r", "text a", "text &", "text b", "text A", "text <", "end r"},
       true},
      {"CDATA content is one piece",
       "<r>x<![CDATA[a<b&c]]>y</r>",
       {"start r", "text x", "text a<b&c", "text y", "end r"},
       true},
      {"attributes in document order, normalized, references resolved",
       "<r z=\"1\" a='x &lt; \"y\"' p:q=\"&#x41;\" n=\"a\tb\nc\"/>",
       {"start r", "attr z=1", "attr a=x < \"y\"", "attr p:q=A", "attr n=a b c", "end r"},
       true},
      {"prefixed names as written",
       "<ns:r xmlns:ns=\"urn:a\"><ns:e/></ns:r>",
       {"start ns:r", "attr xmlns:ns=urn:a", "start ns:e", "end ns:e", "end ns:r"},
       true},
      {"leading blank lines before the declaration",
       "\n\r\n \t<?xml version=\"1.0\"?><r>t</r>\n\n",
       {"start r", "text t", "end r"},
       true},
      {"document broken off",
       "<r><a>x</a><b>",
       {"start r", "start a", "text x", "end a", "start b"},
       false},
      {"mismatched end tag", "<r><a></b></r>", {"start r", "start a"}, false},
      {"text after the root", "<r/>junk", {"start r", "end r"}, false},
  };
  // Each case gets a fresh capture and manager, so records and events from one case cannot leak
  // into the next.
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture cap;
    RecordingXmlMgr mgr;
    const uint32_t rc = ZRTSaxParser(&mgr).startParser(c.document, 0);
    EXPECT_EQ(mgr.events, c.events);
    if (c.wellFormed) {
      EXPECT_EQ(rc, 0u);
      EXPECT_TRUE(cap.records().empty());
    } else {
      EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
      ASSERT_EQ(cap.records().size(), 1u);
      EXPECT_EQ(cap.records()[0].severity, 'E');
      EXPECT_EQ(cap.records()[0].text.rfind(HeaderOf("startParser"), 0), 0u);
      EXPECT_EQ(cap.messages()[0].rfind("Invoked Function: xmlParseDocument\nReturn Code: -1 ", 0),
                0u);
    }
  }
}

TEST(ZRTSaxParserTest, FileModeReadsTheFileAtThePath) {
  TempDir dir;
  const std::string path = dir.Write("policy.xml", kPolicyDocument);
  testsupport::LogCapture cap;
  RecordingXmlMgr mgr;
  EXPECT_EQ(ZRTSaxParser(&mgr).startParser(path, 1), 0u);
  EXPECT_EQ(mgr.events, kPolicyEvents);
  EXPECT_TRUE(cap.records().empty());
}

struct RefusedCase {
  const char* name;
  std::string input;
  int mode;
  std::string report;  // Start of the one report's message; empty for none.
};

// A non-empty report is compared only as the start of the message, because the text after it can
// depend on the system.
TEST(ZRTSaxParserTest, RefusedInputsGiveNoEvents) {
  TempDir dir;
  // The first five cases are refused without any log record. The others fail in libxml2, either
  // when the file context is created or when the document is parsed.
  const RefusedCase cases[] = {
      {"empty text", "", 0, ""},
      {"empty path", "", 1, ""},
      {"only white space", " \n\r\t \n", 0, ""},
      {"mode 2", "<r/>", 2, ""},
      {"mode -1", "<r/>", -1, ""},
      {"missing file", dir.path() + "/missing.xml", 1,
       "Invoked Function: xmlCreateFileParserCtxt\nReturn Code: -33554427 (0xFE000005)\n"
       "Description: GLOBAL_ERROR_NULL_POINTER\n"},
      {"path below a regular file", dir.Write("plain", "x") + "/a.xml", 1,
       "Invoked Function: xmlCreateFileParserCtxt\n"},
      {"directory as the file", dir.path(), 1, "Invoked Function: xmlParseDocument\n"},
      {"text is a path", dir.Write("text.xml", "<r/>"), 0, "Invoked Function: xmlParseDocument\n"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture cap;
    RecordingXmlMgr mgr;
    EXPECT_EQ(ZRTSaxParser(&mgr).startParser(c.input, c.mode), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(mgr.events.empty());
    if (c.report.empty()) {
      EXPECT_TRUE(cap.records().empty());
    } else {
      ASSERT_EQ(cap.records().size(), 1u);
      EXPECT_EQ(cap.records()[0].severity, 'E');
      EXPECT_EQ(cap.records()[0].text.rfind(HeaderOf("startParser"), 0), 0u);
      EXPECT_EQ(cap.messages()[0].rfind(c.report, 0), 0u) << cap.messages()[0];
    }
  }
}

// A document of about 200 KB whose internal subset declares a 50 KB entity
// that the root references 50,000 times: 2.5 GB of text if expanded.
std::string LargeEntityDocument() {
  // The entity's value is 50,000 x's, so each reference would expand to 50,000 bytes.
  std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY big \"";
  document.append(50000, 'x');
  document += "\">]>\n<r>";
  // 50,000 references of five bytes each is 250,000 bytes; the extra 8 cover the closing "</r>\n".
  document.reserve(document.size() + 50000 * 5 + 8);
  for (int i = 0; i < 50000; ++i) document += "&big;";
  document += "</r>\n";
  return document;
}

// Even an empty internal subset or a bare name declaration is refused, and the refusal comes
// before the root's start event.
TEST(ZRTSaxParserTest, DocumentTypeDeclarationsAreRefusedBeforeAnyEvent) {
  TempDir dir;
  const std::string large = LargeEntityDocument();
  const std::string largePath = dir.Write("large.xml", large);
  const struct {
    const char* name;
    std::string input;
    int mode;
  } cases[] = {
      {"large entity referenced many times", large, 0},
      {"large entity referenced many times, from a file", largePath, 1},
      {"empty internal subset", "<!DOCTYPE r []><r>t</r>", 0},
      {"external identifier only", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>t</r>", 0},
      {"name only, after the declaration", "<?xml version=\"1.0\"?><!DOCTYPE r><r>t</r>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture cap;
    RecordingXmlMgr mgr;
    EXPECT_EQ(ZRTSaxParser(&mgr).startParser(c.input, c.mode), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(mgr.events.empty());
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].severity, 'E');
    EXPECT_EQ(cap.records()[0].text.rfind(HeaderOf("startParser"), 0), 0u);
    EXPECT_EQ(cap.messages()[0].rfind("Invoked Function: xmlParseDocument\nReturn Code: -1 ", 0),
              0u)
        << cap.messages()[0];
  }
}

// Parsing continues without a manager, so the result is 0. The attribute is dropped with its start
// event and logs nothing, which leaves three records, one for each of start, text and end.
TEST(ZRTSaxParserTest, WithoutManagerEachEventIsReportedAndParsingGoesOn) {
  testsupport::LogCapture cap;
  EXPECT_EQ(ZRTSaxParser(nullptr).startParser("<r a=\"1\">t</r>", 0), 0u);
  const char* const reporters[] = {"startElementCB", "elementValueCB", "endElementCB"};
  ASSERT_EQ(cap.records().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cap.records()[i].text.rfind(HeaderOf(reporters[i]), 0), 0u);
    EXPECT_EQ(cap.records()[i].severity, 'E');
    EXPECT_EQ(cap.messages()[i], "No XML Manager provided.");
  }
}

// A caller may drive the callbacks with a context of its own: the manager in
// its _private gets the events, whatever parser (if any) is around.
TEST(ZRTSaxParserTest, CallbacksPassWhatLibxml2HandsToTheManagerInTheContext) {
  RecordingXmlMgr mgr;
  // Zeroing the whole context makes _private the only field the callbacks can find set.
  xmlParserCtxt ctxt;
  std::memset(&ctxt, 0, sizeof(ctxt));
  ctxt._private = static_cast<XmlMgr*>(&mgr);
  auto x = [](const char* s) { return reinterpret_cast<const xmlChar*>(s); };

  // The list is read in name and value pairs up to the null entry. "dangling" has no value, so it
  // produces no event, while b with an empty value still does.
  const xmlChar* attributes[] = {x("a"), x("1"), x("b"), x(""), x("dangling"), nullptr};
  // libxml2 hands a name at one address throughout a parse; the attributes
  // between start and end do not change what that address stands for.
  const xmlChar* r = x("r");
  ZRTSaxParser::startElementCB(&ctxt, r, attributes);
  ZRTSaxParser::endElementCB(&ctxt, r);
  ZRTSaxParser::startElementCB(&ctxt, x("s"), nullptr);
  // The length governs, not the NUL: three bytes, embedded zero included, give the eight-byte
  // event "text a\0b".
  ZRTSaxParser::elementValueCB(&ctxt, x("a\0bc"), 3);
  // A zero or negative length gives an empty text event rather than no event.
  ZRTSaxParser::elementValueCB(&ctxt, x("ignored"), 0);
  ZRTSaxParser::elementValueCB(&ctxt, x("ignored"), -4);
  // The end event carries whatever name is passed, even though s is still open.
  ZRTSaxParser::endElementCB(&ctxt, r);
  EXPECT_EQ(mgr.events, (Events{"start r", "attr a=1", "attr b=", "end r", "start s",
                                std::string("text a\0b", 8), "text ", "text ", "end r"}));
}

// The same through a whole libxml2 parse that the caller runs itself, with
// the static callbacks in its own handler table.
TEST(ZRTSaxParserTest, ACallersOwnParseReachesTheManagerInItsContext) {
  RecordingXmlMgr mgr;
  const std::string xml = "<r a=\"1\"><s>t&amp;u</s></r>";
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
  ASSERT_NE(ctxt, nullptr);
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof(handler));
  handler.startElement = ZRTSaxParser::startElementCB;
  handler.endElement = ZRTSaxParser::endElementCB;
  handler.characters = ZRTSaxParser::elementValueCB;
  handler.error = ZRTSaxParser::errorCB;
  // The context's own handler table is kept so it can be restored before freeing.
  xmlSAXHandlerPtr own = ctxt->sax;
  ctxt->sax = &handler;
  ctxt->_private = static_cast<XmlMgr*>(&mgr);
  EXPECT_EQ(xmlParseDocument(ctxt), 0);
  // xmlFreeParserCtxt frees the handler table it finds in ctxt->sax, and this one lives on the
  // stack.
  ctxt->sax = own;
  xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  // The reference splits the text of s into pieces, as in the first test, so it is compared
  // joined.
  EXPECT_EQ(mgr.joinedTexts("s"), (Events{"t&u"}));
  EXPECT_EQ(mgr.events.front(), "start r");
  EXPECT_EQ(mgr.events[1], "attr a=1");
  EXPECT_EQ(mgr.events.back(), "end r");
}

TEST(ZRTSaxParserTest, Libxml2MessagesAreSwallowed) {
  TempDir dir;
  // Saving the global error function shows whether parsing leaves libxml2's process-wide handler
  // replaced.
  const xmlGenericErrorFunc before = xmlGenericError;
  testsupport::LogCapture cap;
  RecordingXmlMgr mgr;
  testing::internal::CaptureStderr();
  ZRTSaxParser parser(&mgr);
  // These five inputs each make libxml2 produce a message on a different path: a mismatched tag,
  // an unknown encoding, a parameter entity, a missing file and a directory.
  parser.startParser("<r><a></r>", 0);
  parser.startParser("<?xml version=\"1.0\" encoding=\"NO-SUCH-CHARSET\"?><r/>", 0);
  parser.startParser("<!DOCTYPE r [<!ENTITY % p SYSTEM \"missing.ent\"> %p;]><r>&u;</r>", 0);
  parser.startParser(dir.path() + "/missing.xml", 1);
  parser.startParser(dir.path(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(xmlGenericError, before);
}

// --- Hostile input -------------------------------------------------------

// Sums the text the manager receives without keeping it, and remembers
// whether any event carried the marker.
class SummingXmlMgr : public XmlMgr {
 public:
  explicit SummingXmlMgr(std::string marker) : m_marker(std::move(marker)) {}
  void startElement(const std::string& name) override { see(name); }
  void endElement(const std::string& name) override { see(name); }
  void setElementValue(const std::string& text) override { see(text); }
  void addAttribute(const std::string& name, const std::string& value) override {
    see(name);
    see(value);
  }
  // Counting bytes catches any expansion that reaches the manager, even one that does not contain
  // the marker.
  size_t totalBytes = 0;
  bool sawMarker = false;

 private:
  void see(const std::string& s) {
    totalBytes += s.size();
    if (s.find(m_marker) != std::string::npos) sawMarker = true;
  }
  std::string m_marker;
};

// A TCP listener on 127.0.0.1 that counts every connection and closes it at
// once, so that a client that does connect fails fast instead of waiting.
class Listener {
 public:
  // Binding to port 0 lets the system choose a free port, and getsockname then reads which port it
  // picked.
  Listener() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(m_fd, 16) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // The port is set only after every step has succeeded. Otherwise it stays 0 and no thread
      // starts, which the test's ASSERT_NE catches.
      m_port = ntohs(address.sin_port);
      m_thread = std::thread([this] { serve(); });
    }
  }
  ~Listener() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return m_port; }
  int connections() const { return m_connections; }

 private:
  // The 20 ms poll timeout lets the loop check m_stop at least that often, so the destructor's
  // join returns quickly.
  void serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int client = accept(m_fd, nullptr, nullptr);
      if (client < 0) continue;
      ++m_connections;
      close(client);
    }
  }

  int m_fd;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

// Switches libxml2's process-wide defaults to substituting entities and
// loading, completing and validating DTDs, as another part of a process might,
// and restores them.
class PermissiveDefaults {
 public:
  // xmlSubstituteEntitiesDefault returns the previous setting, while the other two globals are
  // read before the body overwrites them.
  PermissiveDefaults()
      : m_substitute(xmlSubstituteEntitiesDefault(1)),
        m_loadDtd(xmlLoadExtDtdDefaultValue),
        m_validate(xmlDoValidityCheckingDefaultValue) {
    xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
    xmlDoValidityCheckingDefaultValue = 1;
  }
  ~PermissiveDefaults() {
    xmlSubstituteEntitiesDefault(m_substitute);
    xmlLoadExtDtdDefaultValue = m_loadDtd;
    xmlDoValidityCheckingDefaultValue = m_validate;
  }
  PermissiveDefaults(const PermissiveDefaults&) = delete;
  PermissiveDefaults& operator=(const PermissiveDefaults&) = delete;

 private:
  int m_substitute;
  int m_loadDtd;
  int m_validate;
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is
  // never scanned again.
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
  return text;
}

// Every combination is covered: 2 sets of defaults × 2 bases × 5 documents × 2 modes = 40 parses,
// each of which must be refused with no bytes delivered and no new connection.
TEST(ZRTSaxParserTest, NothingOutsideTheDocumentIsLoaded) {
  const std::string marker = "SECRET-7f3a";
  TempDir dir;
  const std::string local = "file://" + dir.path();
  dir.Write("secret.txt", marker);
  dir.Write("entities.ent", "<!ENTITY leak \"" + marker + "\">");
  dir.Write("attributes.dtd",
            "<!ATTLIST r leak CDATA \"" + marker + "\">\n<!ENTITY leak \"" + marker + "\">");
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string net = "http://127.0.0.1:" + std::to_string(listener.port());

  // Each document names BASE, which becomes a local file URL and then the
  // listener's URL.
  const std::string documents[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"BASE/secret.txt\">]><r>a&x;b</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"BASE/secret.txt\">]><r a=\"&x;\"/>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"BASE/entities.ent\"> %p;]><r>&leak;</r>",
      "<!DOCTYPE r SYSTEM \"BASE/attributes.dtd\"><r>&leak;</r>",
      "<!DOCTYPE r SYSTEM \"BASE/attributes.dtd\"><r/>",
  };
  for (int permissive = 0; permissive < 2; ++permissive) {
    std::unique_ptr<PermissiveDefaults> defaults;
    // The permissive defaults stay in force for the whole iteration and are restored when the
    // pointer is reset on the next pass.
    if (permissive) defaults = std::make_unique<PermissiveDefaults>();
    for (const std::string& base : {local, net}) {
      for (const std::string& pattern : documents) {
        const std::string document = ReplaceAll(pattern, "BASE", base);
        // The file is rewritten for each document, so file mode always parses the same text that
        // memory mode does.
        const std::string path = dir.Write("document.xml", document);
        for (int mode = 0; mode < 2; ++mode) {
          SCOPED_TRACE(document + (mode ? " from a file" : " from memory") +
                       (permissive ? ", permissive defaults" : ""));
          testsupport::LogCapture cap;
          SummingXmlMgr mgr(marker);
          // The count is read before each parse, so only connections made during that parse would
          // show as a difference.
          const int connections = listener.connections();
          // Every one declares a document type and is refused there.
          EXPECT_EQ(ZRTSaxParser(&mgr).startParser(mode ? path : document, mode),
                    GLOBAL_ERROR_UNEXPECTED);
          EXPECT_EQ(mgr.totalBytes, 0u);
          EXPECT_FALSE(mgr.sawMarker);
          EXPECT_EQ(listener.connections(), connections);
        }
      }
    }
  }
}

TEST(ZRTSaxParserTest, EntityExpansionBombsAreRefused) {
  // lol0 is three bytes and each further level references the one below it ten times, so lol9
  // would expand to 3 × 10^9 bytes.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n";
  // The third document needs only 10 × lol4, that is 10 × 30,000 = 300,000 bytes, yet it is
  // refused all the same, because the refusal comes from the type declaration and not from the
  // size.
  const std::string documents[] = {
      laughs + "<lolz>&lol9;</lolz>",
      laughs + "<lolz a=\"&lol9;\"/>",
      laughs + "<lolz>&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;</lolz>",
  };
  for (const std::string& document : documents) {
    // The trace shows only the last 40 characters, the part that differs between the three
    // documents.
    SCOPED_TRACE(document.substr(document.size() - 40));
    testsupport::LogCapture cap;
    SummingXmlMgr mgr("no marker");
    EXPECT_EQ(ZRTSaxParser(&mgr).startParser(document, 0), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(mgr.totalBytes, 0u);
  }
}

}  // namespace
