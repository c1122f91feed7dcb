/*
 * Tests XmlParser through RecordingXmlMgr, which keeps each event as one line of text. The cases
 * cover several points: a missing manager fails every input and mode with one logged error, and
 * parseBuffer and parseFile differ only in taking text or a path. Writer output parses back to the
 * texts the writer was given, and a file's bytes parse exactly as the file holding them.
 */
#include "vpn/Common/Xml/XmlParser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XmlTestSupport.h"
#include "vpn/Common/Log/ErrorCatalogue.h"
#include "vpn/Common/Xml/ZRTSaxWriter.h"

namespace {

using testsupport::TempDir;
using xmltest::RecordingXmlMgr;

// The events for <r a="1">t</r>: the attribute comes right after its element's start and before
// the element's text.
const std::vector<std::string> kEvents = {"start r", "attr a=1", "text t", "end r"};

TEST(XmlParserTest, WithoutManagerNothingIsParsed) {
  TempDir dir;
  const std::string path = dir.Write("doc.xml", "<r a=\"1\">t</r>");
  // Empty input and mode 7 are included because the manager check in invokeParser runs before
  // ZRTSaxParser's own empty-input and mode checks, so every case logs the same single message.
  const struct {
    std::string input;
    int mode;
  } cases[] = {{"<r a=\"1\">t</r>", 0}, {path, 1}, {"", 0}, {"<r/>", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    testsupport::LogCapture cap;
    XmlParser parser(nullptr);
    EXPECT_EQ(parser.invokeParser(c.input, c.mode), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].severity, 'E');
    // rfind with position 0 returns 0 only when the record text starts with the given prefix,
    // which names the logging function and file.
    EXPECT_EQ(cap.records()[0].text.rfind(
                  "Function: invokeParser\nFile: vpn/Common/Xml/XmlParser\nLine: ", 0),
              0u);
    EXPECT_EQ(cap.messages()[0], "XML Manager not provided");
  }
}

TEST(XmlParserTest, ParseBufferTakesTextAndParseFileTakesAPath) {
  TempDir dir;
  // The leading newline and space are skipped by parseBuffer before the text reaches libxml2.
  const std::string text = "\n <r a=\"1\">t</r>";
  const std::string path = dir.Write("doc.xml", "<r a=\"1\">t</r>");
  testsupport::LogCapture cap;
  {
    RecordingXmlMgr mgr;
    EXPECT_EQ(XmlParser(&mgr).parseBuffer(text), 0u);
    EXPECT_EQ(mgr.events, kEvents);
  }
  {
    RecordingXmlMgr mgr;
    EXPECT_EQ(XmlParser(&mgr).parseFile(path), 0u);
    EXPECT_EQ(mgr.events, kEvents);
  }
  // Successful parses log nothing.
  EXPECT_TRUE(cap.records().empty());
  {
    RecordingXmlMgr mgr;
    // With the inputs swapped, the path is not well-formed XML, so xmlParseDocument fails, and the
    // text cannot be opened as a file, so xmlCreateFileParserCtxt returns null. Each failure logs
    // one message, and neither produces an event.
    EXPECT_EQ(XmlParser(&mgr).parseBuffer(path), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(XmlParser(&mgr).parseFile(text), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(mgr.events.empty());
  }
  ASSERT_EQ(cap.messages().size(), 2u);
  EXPECT_EQ(cap.messages()[0].rfind("Invoked Function: xmlParseDocument\n", 0), 0u);
  EXPECT_EQ(cap.messages()[1].rfind("Invoked Function: xmlCreateFileParserCtxt\n", 0), 0u);
}

// Every text the writer is given comes back from the parser, once the pieces
// of its element are joined: markup characters, "]]>" and their mixes
// included.
TEST(XmlParserTest, WriterOutputParsesBackToTheSameTexts) {
  std::vector<std::string> texts = {
      "",
      "true",
      "vpn.example.com, 10.0.0.1",
      "a & b < c > d",
      "x]]>y",
      "<![CDATA[nested]]>",
      "&amp; &#65; &unknown;",
      "\"double\" and 'single' quotes",
      "tab\there\nnew line",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
  };
  // Every string of up to five characters over the characters that matter.
  const std::string alphabet = "a]>&<";
  // level holds the strings of the current length, and each round extends every one by each
  // alphabet character. That gives 5 + 25 + 125 + 625 + 3125 = 3905 strings added to the ten
  // listed.
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level) {
      for (char ch : alphabet) next.push_back(prefix + ch);
    }
    texts.insert(texts.end(), next.begin(), next.end());
    level.swap(next);
  }

  TempDir dir;
  ZRTSaxWriter writer(dir.path() + "/", "roundtrip.xml", "Root");
  // The namespace declaration on the root reaches the manager as an ordinary attribute.
  const AttributeList attributes = {{"xmlns", "urn:test"}};
  writer.startDocument(&attributes);
  for (const std::string& text : texts) {
    writer.startElement("e", nullptr);
    writer.characters(text);
    writer.endElement("e");
  }
  writer.endDocument();
  testsupport::LogCapture cap;
  ASSERT_EQ(writer.writeDocument(), 0u);

  RecordingXmlMgr fromFile;
  ASSERT_EQ(XmlParser(&fromFile).parseFile(dir.path() + "/roundtrip.xml"), 0u);
  // Texts are compared after joining, since one element's text may arrive in several pieces; an
  // element with no text joins to "".
  EXPECT_EQ(fromFile.joinedTexts("e"), texts);
  RecordingXmlMgr fromText;
  ASSERT_EQ(XmlParser(&fromText).parseBuffer(writer.getDocument()), 0u);
  // The in-memory document must give the very same events as the written file, pieces included.
  EXPECT_EQ(fromText.events, fromFile.events);
  EXPECT_TRUE(cap.records().empty());
}

// A file's bytes parse as the file does, so that a caller may read the file
// once: nothing before an XML declaration is skipped, and an empty or blank
// file is an empty document, reported, where the text of parseBuffer is not.
TEST(XmlParserTest, FileBytesParseAsTheFileDoes) {
  TempDir dir;
  const std::string kDeclared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"1\">t</r>\n";
  // "declared after blanks" fails because parseFileBytes skips nothing before the XML declaration.
  // The document-type case is stopped at its declaration, and the UTF-16 case is ten bytes: a
  // byte-order mark, then <r/> in two-byte units.
  const struct {
    const char* name;
    std::string bytes;
    bool parsed;
  } cases[] = {
      {"declared", kDeclared, true},
      {"undeclared after blanks", "\n <r a=\"1\">t</r>", true},
      {"declared after blanks", "\n" + kDeclared, false},
      {"empty", "", false},
      {"blank", " \n\t", false},
      {"unclosed", "<r a=\"1\">t", false},
      {"document type", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", false},
      {"UTF-16 with its mark", std::string("\xFF\xFE<\0r\0/\0>\0", 10), true},
      {"NUL inside", std::string("<r>\0</r>", 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("doc.xml", c.bytes);
    RecordingXmlMgr fromFile, fromBytes;
    testsupport::LogCapture fileLog;
    const uint32_t fileResult = XmlParser(&fromFile).parseFile(path);
    // The file parse's records are copied before clearing, so the bytes parse's log can be
    // compared entry by entry.
    const std::vector<testsupport::LogRecord> fileRecords = fileLog.records();
    fileLog.clear();
    const uint32_t bytesResult = XmlParser(&fromBytes).parseFileBytes(c.bytes);
    EXPECT_EQ(fileResult, c.parsed ? 0u : GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(bytesResult, fileResult);
    EXPECT_EQ(fromBytes.events, fromFile.events);
    ASSERT_EQ(fileLog.records().size(), fileRecords.size());
    for (size_t i = 0; i < fileRecords.size(); ++i) {
      EXPECT_EQ(fileLog.records()[i].severity, fileRecords[i].severity);
      EXPECT_EQ(fileLog.records()[i].text, fileRecords[i].text);
    }
    // A parse logs something exactly when it fails.
    EXPECT_EQ(fileRecords.empty(), c.parsed);
  }
}

}  // namespace
