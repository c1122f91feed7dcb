#include "vpn/Common/Xml/ZRTSaxWriter.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(ZRTSaxWriterTest, LayoutPutsEachStartTagOnANewLine) {
  ZRTSaxWriter writer("/unused/", "unused.xml", "Root");
  const AttributeList rootAttributes = {{"xmlns", "urn:x"}, {"xmlns:xsi", "urn:y"}};
  const AttributeList none;
  const AttributeList quoted = {{"q", "say \"hi\""}, {"e", ""}};
  EXPECT_EQ(writer.startDocument(&rootAttributes), 0u);
  EXPECT_EQ(writer.startElement("FipsMode", nullptr), 0u);
  EXPECT_EQ(writer.characters("true"), 0u);
  EXPECT_EQ(writer.endElement("FipsMode"), 0u);
  EXPECT_EQ(writer.startElement("UpdatePolicy", &none), 0u);
  EXPECT_EQ(writer.startElement("Servers", &quoted), 0u);
  EXPECT_EQ(writer.characters(""), 0u);
  EXPECT_EQ(writer.endElement("Servers"), 0u);
  EXPECT_EQ(writer.endElement("UpdatePolicy"), 0u);
  EXPECT_EQ(writer.endDocument(), 0u);
  const std::string expected = kDeclaration +
                               "\n<Root xmlns=\"urn:x\" xmlns:xsi=\"urn:y\">"
                               "\n<FipsMode>true</FipsMode>"
                               "\n<UpdatePolicy>"
                               "\n<Servers q=\"say \"hi\"\" e=\"\"></Servers></UpdatePolicy>"
                               "\n</Root>\n";
  EXPECT_EQ(writer.getDocument(), expected);
  EXPECT_EQ(writer.getDocument(), expected);
}

TEST(ZRTSaxWriterTest, StartDocumentStartsAfresh) {
  ZRTSaxWriter writer("/unused/", "unused.xml", "R");
  EXPECT_EQ(writer.getDocument(), "");
  writer.startDocument(nullptr);
  writer.startElement("Old", nullptr);
  writer.characters("text");
  writer.startDocument(nullptr);
  writer.endDocument();
  EXPECT_EQ(writer.getDocument(), kDeclaration + "\n<R>\n</R>\n");
}

TEST(ZRTSaxWriterTest, CharactersUseCdataOnlyWhenNeeded) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain text", "plain text"},
      {"a>b", "a>b"},
      {"a]]b ]> ]", "a]]b ]> ]"},
      {"a<b", "<![CDATA[a<b]]>"},
      {"a&b", "<![CDATA[a&b]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"x&]]>y", "<![CDATA[x&]]]]><![CDATA[>y]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"]]]>>", "<![CDATA[]]]]]><![CDATA[>>]]>"},
      {"<![CDATA[a]]>", "<![CDATA[<![CDATA[a]]]]><![CDATA[>]]>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZRTSaxWriter writer("/unused/", "unused.xml", "R");
    writer.startElement("e", nullptr);
    EXPECT_EQ(writer.characters(c.text), 0u);
    writer.endElement("e");
    EXPECT_EQ(writer.getDocument(), "\n<e>" + c.written + "</e>");
  }
}

TEST(ZRTSaxWriterTest, WriteDocumentCreatesDirectoriesAndReplacesTheFile) {
  TempDir dir;
  const std::string directory = dir.path() + "/a/b/";
  ZRTSaxWriter writer(directory, "policy.xml", "R");
  writer.startDocument(nullptr);
  writer.endDocument();
  testsupport::LogCapture cap;
  ASSERT_EQ(writer.writeDocument(), 0u);
  EXPECT_EQ(ReadFile(directory + "policy.xml"), writer.getDocument());

  dir.Write("a/b/policy.xml", std::string(4096, 'x'));
  ASSERT_EQ(writer.writeDocument(), 0u);
  EXPECT_EQ(ReadFile(directory + "policy.xml"), kDeclaration + "\n<R>\n</R>\n");
  EXPECT_TRUE(cap.records().empty());
}

TEST(ZRTSaxWriterTest, DestructorWritesNothing) {
  TempDir dir;
  {
    ZRTSaxWriter writer(dir.path() + "/", "policy.xml", "R");
    writer.startDocument(nullptr);
    writer.endDocument();
  }
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/policy.xml").c_str(), &st), 0);
}

TEST(ZRTSaxWriterTest, WriteFailuresAreReported) {
  TempDir dir;
  const std::string plain = dir.Write("plain", "x");
  mkdir((dir.path() + "/taken").c_str(), 0700);
  const struct {
    const char* name;
    std::string directory;
    std::string fileName;
    std::string message;
  } cases[] = {
      {"empty directory", "", "policy.xml",
       "Invoked Function: ZRTSaxWriter::writeDocument\nReturn Code: -33554423 (0xFE000009)\n"
       "Description: GLOBAL_ERROR_UNEXPECTED\nError creating needed directory"},
      {"relative directory", "relative/dir/", "policy.xml",
       "Invoked Function: ZRTSaxWriter::writeDocument\nReturn Code: -33554423 (0xFE000009)\n"
       "Description: GLOBAL_ERROR_UNEXPECTED\nError creating needed directory"},
      {"directory below a regular file", plain + "/sub/", "policy.xml",
       "Invoked Function: ZRTSaxWriter::writeDocument\nReturn Code: -33554423 (0xFE000009)\n"
       "Description: GLOBAL_ERROR_UNEXPECTED\nError creating needed directory"},
      {"a directory where the file goes", dir.path() + "/", "taken",
       "Invoked Function: std::ofstream::open\nReturn Code: 21 (0x00000015)\n"
       "Description: Is a directory\n"},
      {"a full device, seen only at the flush", "/dev/", "full",
       "Invoked Function: std::ofstream::operator<<\nReturn Code: 28 (0x0000001C)\n"
       "Description: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZRTSaxWriter writer(c.directory, c.fileName, "R");
    writer.startDocument(nullptr);
    writer.endDocument();
    testsupport::LogCapture cap;
    EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].severity, 'E');
    EXPECT_EQ(cap.records()[0].text.rfind(
                  "Function: writeDocument\nFile: vpn/Common/Xml/ZRTSaxWriter\nLine: ", 0),
              0u);
    EXPECT_EQ(cap.messages()[0], c.message);
  }
  struct stat st;
  EXPECT_NE(stat("relative", &st), 0);
  EXPECT_NE(stat((plain + "/sub").c_str(), &st), 0);
}

}  // namespace
