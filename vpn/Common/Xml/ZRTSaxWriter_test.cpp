/*
 * Tests ZRTSaxWriter in two parts: the text its calls build, read back with getDocument without
 * touching disk, and what writeDocument does to files and to the log. Failures are made with
 * FaultyFileCalls, set to fail a named call with an errno, whose list of calls made can be
 * checked; LogCapture collects each record's severity, text and message. Every test builds its
 * writer afresh and calls startDocument and endDocument before writeDocument, so the file written
 * holds the declaration and an empty root. TempDir paths get a trailing "/" because the writer
 * joins directory and name without a separator.
 */
#include "vpn/Common/Xml/ZRTSaxWriter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/FaultyFileCalls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// The declaration startDocument puts first; every expected full document begins with it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A line break comes before each start tag only, so an end tag follows its text or inner end tag
// on the same line; only the root's end tag, from endDocument, gets a line of its own and a final
// line break.
TEST(ZRTSaxWriterTest, LayoutPutsEachStartTagOnANewLine) {
  ZRTSaxWriter writer("/unused/", "unused.xml", "Root");
  const AttributeList rootAttributes = {{"xmlns", "urn:x"}, {"xmlns:xsi", "urn:y"}};
  const AttributeList none;
  // Attribute values go in verbatim: the quotes inside "say \"hi\"" are not escaped, and an empty
  // value gives e="".
  const AttributeList quoted = {{"q", "say \"hi\""}, {"e", ""}};
  EXPECT_EQ(writer.startDocument(&rootAttributes), 0u);
  EXPECT_EQ(writer.startElement("FipsMode", nullptr), 0u);
  EXPECT_EQ(writer.characters("true"), 0u);
  EXPECT_EQ(writer.endElement("FipsMode"), 0u);
  EXPECT_EQ(writer.startElement("UpdatePolicy", &none), 0u);
  EXPECT_EQ(writer.startElement("Servers", &quoted), 0u);
  // An empty text adds nothing, so the end tag follows the start tag directly.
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
  // Asked twice, getDocument gives the same text, so reading the document neither closes nor
  // changes it.
  EXPECT_EQ(writer.getDocument(), expected);
  EXPECT_EQ(writer.getDocument(), expected);
}

// startDocument throws away whatever was built before it, unclosed elements and text included;
// before any call the document is empty.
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

// A text is written as it is unless it holds "<", "&" or "]]>"; ">" or "]]" alone stays plain.
// Each "]]>" is split over two CDATA sections: "x]]>y" gives a section holding "x]]", closed by
// "]]>", then one holding ">y", so no section ever contains "]]>".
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
  // No startDocument is called, so the document is just the element, led by the line break every
  // start tag gets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZRTSaxWriter writer("/unused/", "unused.xml", "R");
    writer.startElement("e", nullptr);
    EXPECT_EQ(writer.characters(c.text), 0u);
    writer.endElement("e");
    EXPECT_EQ(writer.getDocument(), "\n<e>" + c.written + "</e>");
  }
}

// A "]]>" split over two texts of one element must not appear in the
// document either.
TEST(ZRTSaxWriterTest, TextsThatCompleteACdataEndTogetherStayWellFormed) {
  // Whether a text needs CDATA also depends on the text before it in the element: ">b" after
  // "a]]", or "]>b" after "a]", goes into a section, splitting the "]]>" between plain text and
  // CDATA, while "b>" after "a]]" stays plain. A text already in CDATA ends with its own "]]>", so
  // a later ">" stays plain.
  const struct {
    std::string first, second, written;
  } cases[] = {
      {"a]]", ">b", "a]]<![CDATA[>b]]>"},
      {"a]", "]>b", "a]<![CDATA[]>b]]>"},
      {"]", "]", "]]"},
      {"a]]", "b>", "a]]b>"},
      {"a&]]", ">", "<![CDATA[a&]]]]>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    ZRTSaxWriter writer("/unused/", "unused.xml", "R");
    writer.startElement("e", nullptr);
    writer.characters(c.first);
    writer.characters(c.second);
    writer.endElement("e");
    EXPECT_EQ(writer.getDocument(), "\n<e>" + c.written + "</e>");
  }
}

// Neither a nor b exists yet, so writeDocument must create both levels; the log is captured over
// both writes and must stay empty.
TEST(ZRTSaxWriterTest, WriteDocumentCreatesDirectoriesAndReplacesTheFile) {
  TempDir dir;
  const std::string directory = dir.path() + "/a/b/";
  ZRTSaxWriter writer(directory, "policy.xml", "R");
  writer.startDocument(nullptr);
  writer.endDocument();
  testsupport::LogCapture cap;
  ASSERT_EQ(writer.writeDocument(), 0u);
  EXPECT_EQ(ReadFile(directory + "policy.xml"), writer.getDocument());

  // A file far longer than the document: the second write must replace it whole, leaving no tail
  // of "x" after the new text.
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
  // stat fails: the finished document was never written, since only writeDocument writes.
  EXPECT_NE(stat((dir.path() + "/policy.xml").c_str(), &st), 0);
}

// Each case gives exactly one error record from writeDocument, whose text opens with the function,
// file and "Line: " header and whose message carries the code, its name and the cause. An empty,
// relative or unreachable directory is reported as a directory failure; a directory or device
// where the file goes is named by its type.
TEST(ZRTSaxWriterTest, WriteFailuresAreReported) {
  TempDir dir;
  // A regular file, so no directory can be made below it.
  const std::string plain = dir.Write("plain", "x");
  // A directory standing where the policy file should go.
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
       "Invoked Function: ZRTSaxWriter::writeDocument\nReturn Code: -33554423 (0xFE000009)\n"
       "Description: GLOBAL_ERROR_UNEXPECTED\n" +
           dir.path() + "/taken is a directory, not a regular file"},
      // Refused before anything is created: nothing is written below /dev.
      {"a device where the file goes", "/dev/", "full",
       "Invoked Function: ZRTSaxWriter::writeDocument\nReturn Code: -33554423 (0xFE000009)\n"
       "Description: GLOBAL_ERROR_UNEXPECTED\n/dev/full is a character device, not a regular "
       "file"},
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
  // No failed case may leave a directory behind: "relative" is looked for in the working
  // directory, and sub below the regular file.
  struct stat st;
  EXPECT_NE(stat("relative", &st), 0);
  EXPECT_NE(stat((plain + "/sub").c_str(), &st), 0);
}

// A directory that cannot be made (here an mkdir that fails) is reported
// before any file is touched.
TEST(ZRTSaxWriterTest, AFailingMkdirIsReportedAsTheDirectoryStep) {
  TempDir dir;
  testsupport::FaultyFileCalls calls;
  // The mkdir for dir/a fails with EACCES; the message is the same as for a directory that cannot
  // be made at all.
  calls.failCall = "mkdir";
  calls.failErrno = EACCES;
  ZRTSaxWriter writer(dir.path() + "/a/", "policy.xml", "R", calls);
  writer.startDocument(nullptr);
  writer.endDocument();
  testsupport::LogCapture cap;
  EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.messages()[0],
            "Invoked Function: ZRTSaxWriter::writeDocument\nReturn Code: -33554423 (0xFE000009)\n"
            "Description: GLOBAL_ERROR_UNEXPECTED\nError creating needed directory");
  // The failing mkdir was the last call made, so no file call followed it, and dir/a does not
  // exist.
  EXPECT_EQ(calls.made.back(), "mkdir");
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/a").c_str(), &st), 0);
}

// A failure at each step of the replacement: one record naming the call that
// failed, its errno and text and what it acted on; the old file unchanged and
// nothing else left in the directory.
TEST(ZRTSaxWriterTest, EachStepOfTheReplacementReportsItsFailure) {
  // Each case fails one call at its occurrence with an errno; onDirectory marks calls whose
  // message names the directory, such as the open and the second fsync, rather than the policy
  // file.
  const struct {
    const char* call;
    int occurrence;
    int error;
    bool onDirectory;
    const char* description;
  } cases[] = {
      {"lstat", 1, EACCES, false, "Permission denied"},
      {"open", 1, EMFILE, true, "Too many open files"},
      {"mkstemp", 1, EROFS, false, "Read-only file system"},
      {"fstat", 1, EIO, false, "Input/output error"},
      {"fchmod", 1, EPERM, false, "Operation not permitted"},
      {"write", 1, ENOSPC, false, "No space left on device"},
      {"fsync", 1, EIO, false, "Input/output error"},
      {"close", 1, EDQUOT, false, "Disk quota exceeded"},
      {"renameat2", 1, EPERM, false, "Operation not permitted"},
      {"fsync", 2, EIO, true, "Input/output error"},
  };
  TempDir dir;
  const std::string path = dir.PathTo("policy.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.occurrence));
    // Each case starts from a file holding "old", so reading "old" afterwards shows the failed
    // replacement left it as it was.
    testsupport::WriteFile(path, "old");
    testsupport::FaultyFileCalls calls;
    calls.failCall = c.call;
    calls.failAt = c.occurrence;
    calls.failErrno = c.error;
    ZRTSaxWriter writer(dir.path() + "/", "policy.xml", "R", calls);
    writer.startDocument(nullptr);
    writer.endDocument();
    testsupport::LogCapture cap;
    EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].severity, 'E');
    // The record comes from writeDocument, yet its message names the failing call as the invoked
    // function, then its errno, the errno's text and the path it acted on.
    EXPECT_EQ(testsupport::FunctionOf(cap.records()[0]), "writeDocument");
    char code[32];
    // The code as the log prints it, decimal then eight hex digits: EIO gives "5 (0x00000005)".
    std::snprintf(code, sizeof(code), "%d (0x%08X)", c.error, static_cast<unsigned>(c.error));
    EXPECT_EQ(cap.messages()[0], std::string("Invoked Function: ") + c.call +
                                     "\nReturn Code: " + code + "\nDescription: " + c.description +
                                     "\n" + (c.onDirectory ? dir.path() + "/" : path));
    EXPECT_EQ(ReadFile(path), "old");
    // Only ".", ".." and the policy file may be listed; a temporary file left by the failure would
    // make a fourth entry.
    DIR* listing = opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    int entries = 0;
    while (readdir(listing) != nullptr) ++entries;
    closedir(listing);
    EXPECT_EQ(entries, 3);  // ".", ".." and the policy file.
  }
}

// What goes wrong after the new document is in place is a warning from
// writeDocument, and the write succeeds.
TEST(ZRTSaxWriterTest, AnOldCopyThatCannotBeRemovedIsAWarning) {
  TempDir dir;
  const std::string path = dir.Write("policy.xml", "old");
  testsupport::FaultyFileCalls calls;
  // unlink fails with EPERM, yet the write succeeds: the file holds the new document and the log
  // gets one warning.
  calls.failCall = "unlink";
  calls.failErrno = EPERM;
  ZRTSaxWriter writer(dir.path() + "/", "policy.xml", "R", calls);
  writer.startDocument(nullptr);
  writer.endDocument();
  testsupport::LogCapture cap;
  EXPECT_EQ(writer.writeDocument(), 0u);
  EXPECT_EQ(ReadFile(path), writer.getDocument());
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].severity, 'W');
  EXPECT_EQ(testsupport::FunctionOf(cap.records()[0]), "writeDocument");
  const std::string message = cap.messages()[0];
  // rfind at 0 tests a prefix: the copy of the previous contents that could not be removed lies in
  // the same directory, named ".policy.xml." plus an ending the test leaves unchecked.
  EXPECT_EQ(message.rfind("could not remove " + dir.path() + "/.policy.xml.", 0), 0u) << message;
  EXPECT_NE(message.find(", the previous contents of " + path + ": Operation not permitted"),
            std::string::npos)
      << message;
}

// After the failing call's record come what the failure left: a file torn
// by a write in place that could not be undone (an error naming where the
// old bytes, kept in the copy directory, and the new ones are), and a
// temporary file that could not be removed (a warning).
TEST(ZRTSaxWriterTest, WhatAFailureLeavesIsReportedAfterIt) {
  const struct {
    const char* name;
    bool inPlace;
    const char* alsoFail;
    int at;
    char severity;
    const char* starts;
  } cases[] = {
      // In place: the copy's write, the file's, then the write back's.
      {"torn", true, "write", 4, 'E', " may be torn, neither its previous nor its new contents"},
      {"temporary kept", false, "unlink", 1, 'W', "could not remove "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, copies;
    const std::string path = dir.Write("policy.xml", "old");
    testsupport::FaultyFileCalls calls;
    // renameat2 fails with EBUSY, so the file is written in place; its third write fails with EIO,
    // and the case's fourth write failing too means the old bytes cannot be written back, leaving
    // the file torn.
    if (c.inPlace) {
      calls.failCall = "renameat2";
      calls.failErrno = EBUSY;
      calls.AlsoFail("write", 3, EIO);
    } else {
      // Otherwise the first write fails, and the case's failing unlink keeps the temporary file.
      calls.failCall = "write";
      calls.failErrno = EIO;
    }
    calls.AlsoFail(c.alsoFail, c.at, EIO);
    ZRTSaxWriter writer(dir.path() + "/", "policy.xml", "R", calls);
    // Where the old bytes are kept during a write in place; the torn message must name
    // policy.xml.previous. inside it.
    writer.setCopyDirectory(copies.path());
    writer.startDocument(nullptr);
    writer.endDocument();
    testsupport::LogCapture cap;
    EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    // Two records in order: the failing write's error naming the policy file, then the error or
    // warning for what it left.
    ASSERT_EQ(cap.records().size(), 2u);
    EXPECT_EQ(cap.records()[0].severity, 'E');
    EXPECT_EQ(cap.messages()[0],
              "Invoked Function: write\nReturn Code: 5 (0x00000005)\n"
              "Description: Input/output error\n" +
                  path);
    EXPECT_EQ(cap.records()[1].severity, c.severity);
    EXPECT_EQ(testsupport::FunctionOf(cap.records()[1]), "writeDocument");
    const std::string message = cap.messages()[1];
    EXPECT_EQ(message.find(c.inPlace ? path + c.starts : c.starts), 0u) << message;
    if (c.inPlace) {
      EXPECT_NE(message.find("; the previous contents are kept in " + copies.path() +
                             "/policy.xml.previous."),
                std::string::npos)
          << message;
    }
  }
}

// Under a umask of 000 neither the file nor the directories the writer
// makes may be writable by anyone but their owner.
TEST(ZRTSaxWriterTest, NewFileAndDirectoriesAreNotWorldWritable) {
  TempDir dir;
  // The umask is process wide, so it is put back before any ASSERT, which would return early and
  // leave 000 for later tests.
  const mode_t previous = umask(0);
  ZRTSaxWriter writer(dir.path() + "/a/b/", "policy.xml", "R");
  writer.startDocument(nullptr);
  writer.endDocument();
  const uint32_t result = writer.writeDocument();
  umask(previous);
  ASSERT_EQ(result, 0u);
  struct stat info;
  for (const char* made : {"/a", "/a/b"}) {
    ASSERT_EQ(stat((dir.path() + made).c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type; with no umask the directories must come out 0755 and the file 0644.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << made;
  }
  ASSERT_EQ(stat((dir.path() + "/a/b/policy.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

}  // namespace
