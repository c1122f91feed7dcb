#include "vpn/tools/EnableFIPS/ShellQuote.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Command.h"
#include "tests/support/TestFiles.h"

namespace {

// Texts that a policy value may hold, with the quoting each gets.
const struct {
  std::string text;
  std::string quoted;
} kCases[] = {
    {"", ""},
    {"TLS", "TLS"},
    {"vpn1.example.com,vpn-2.example.com:443", "vpn1.example.com,vpn-2.example.com:443"},
    {"user@host/path+x_y", "user@host/path+x_y"},
    {"a b", "'a b'"},
    {"it's", "'it'\\''s'"},
    {"'", "''\\'''"},
    {"$HOME `id` \"x\" * ? ~ # & | ; < > ( ) { } [ ] \\",
     "'$HOME `id` \"x\" * ? ~ # & | ; < > ( ) { } [ ] \\'"},
    {"!x", "'!x'"},
    {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "'caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC'"},
    {"=", "'='"},
    // What would end the line, or change what a terminal shows of it.
    {"a\nb", "$'a\\nb'"},
    {"tab\there", "$'tab\\there'"},
    {"cr\r", "$'cr\\r'"},
    {"it's\n", "$'it\\'s\\n'"},
    {"back\\slash\x01", "$'back\\\\slash\\x01'"},
    {"bang!\x7F", "$'bang\\x21\\x7F'"},
    {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "$'ls\\xE2\\x80\\xA8ps\\xE2\\x80\\xA9'"},
    {"nel\xC2\x85", "$'nel\\xC2\\x85'"},
    {"rlo\xE2\x80\xAEx\xE2\x81\xA6", "$'rlo\\xE2\\x80\\xAEx\\xE2\\x81\\xA6'"},
    {"\x1B[31mred", "$'\\x1B[31mred'"},
    // Bytes that are not UTF-8: a stray continuation, a cut sequence, an
    // overlong "/", a surrogate.
    {"\x80", "$'\\x80'"},
    {"caf\xC3", "$'caf\\xC3'"},
    {"\xC0\xAF", "$'\\xC0\\xAF'"},
    {"\xED\xA0\x80z", "$'\\xED\\xA0\\x80z'"},
    // A byte escape is followed by a hex digit without taking it.
    {"\x01"
     "ab",
     "$'\\x01ab'"},
};

TEST(ShellQuoteTest, QuotesOnlyWhatNeedsIt) {
  for (const auto& c : kCases) EXPECT_EQ(c.quoted, ShellQuote(c.text)) << c.quoted;
}

// Each quoted text, given to the real shells as the value of an argument,
// arrives as the same bytes, and the quoted form is one line.
TEST(ShellQuoteTest, ShellsReadBackTheSameBytes) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const char* shell : {"bash", "zsh"}) {
    if (testsupport::RunCommand(std::string("command -v ") + shell + " >/dev/null") != "") {
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << shell << " is not installed";
      continue;
    }
    for (const auto& c : kCases) {
      const std::string quoted = ShellQuote(c.text);
      EXPECT_EQ(std::string::npos, quoted.find('\n')) << quoted;
      const std::string script =
          dir.Write("script", "printf '%s' upal=" + quoted + " >'" + dir.PathTo("out") + "'\n");
      EXPECT_EQ("", testsupport::RunCommand(std::string(shell) + " -f '" + script + "'"))
          << shell << ": " << quoted;
      EXPECT_EQ("upal=" + c.text, testsupport::ReadFile(dir.PathTo("out")))
          << shell << ": " << quoted;
    }
  }
}

}  // namespace
