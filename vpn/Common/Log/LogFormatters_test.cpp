/*
 * Tests each formatter's exact output. Plain is the text plus a newline. Basic's time and id line
 * is matched by pattern against the real process id. HTML must give level names, including
 * "Unknown" for out-of-range types, and a whole page is then parsed by libxml2.
 */
#include "vpn/Common/Log/LogFormatters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <string>

namespace {

TEST(LogFormattersTest, PlainIsTheBareText) {
  CPlainFormatter f;
  EXPECT_EQ(f.GetHeader(), "");
  EXPECT_EQ(f.FormatEntry(3, "abc"), "abc\n");
  EXPECT_EQ(f.GetFooter(), "");
}

TEST(LogFormattersTest, BasicShowsTimeThreadAndProcess) {
  CBasicLogFormatter f;
  EXPECT_EQ(f.GetHeader(), "---- Start log\n");
  EXPECT_EQ(f.GetFooter(), "---- End log\n");
  std::string entry = f.FormatEntry(0, "hello");
  char pid[32];
  // The pid is lowercase hex without padding, as PRIxMAX prints it in the formatter.
  snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
  EXPECT_THAT(entry, testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2} TID:0x[0-9a-f]{8,} PID:0x" +
                                           std::string(pid) + "\n\thello\n"));
}

TEST(LogFormattersTest, HtmlNamesLevelsAndFormsAPage) {
  CSimpleHTMLLogFormatter f;
  std::string warning = f.FormatEntry(4, "careful");
  EXPECT_NE(warning.find("<i>Warning</i><br/>\n"), std::string::npos) << warning;
  EXPECT_THAT(warning, testing::MatchesRegex(
                           "<b>[0-9]{2}:[0-9]{2}:[0-9]{2}</b><i>Warning</i><br/>\ncareful<br/>\n"));
  // Types outside 0-7 never index past the level names.
  for (int type : {-1, 8, 1000})
    EXPECT_NE(f.FormatEntry(type, "x").find("<i>Unknown</i>"), std::string::npos) << type;

  // Header, two entries and footer are joined as a log file would be. The texts hold no markup
  // because entries are inserted unescaped.
  std::string page =
      f.GetHeader() + f.FormatEntry(0, "first") + f.FormatEntry(7, "second") + f.GetFooter();
  // XML_PARSE_NONET keeps the parser off the network, and the other two flags silence its
  // messages. A null result is then the only sign of failure.
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.html", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr) << page;
  xmlFreeDoc(doc);
}

}  // namespace
