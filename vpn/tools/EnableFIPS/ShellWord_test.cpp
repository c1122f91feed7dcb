#include "vpn/tools/EnableFIPS/ShellWord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A --status line can be given back to the shell as it stands and never
// spans two lines.
TEST(ShellWordTest, ShellWordsQuoteWhatTheShellWouldChangeAndEscapeLineBreaks) {
  const struct {
    std::string text;
    std::string word;
  } cases[] = {
      {"vpn1.example.com,10.0.0.1:443", "vpn1.example.com,10.0.0.1:443"},
      {"TLS", "TLS"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's;$x", "'it'\\''s;$x'"},
      {"a\nfm=false", "$'a\\x0Afm=false'"},
      {"t\tab's\\", "$'t\\x09ab\\'s\\\\'"},
      {"caf\xC3\xA9\xE2\x80\xA8", "$'caf\\xC3\\xA9\\xE2\\x80\\xA8'"},
      {std::string("a\0b", 3), "$'a\\x00b'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(c.word, ShellWord(c.text));
    if (c.text.find('\0') != std::string::npos) continue;  // No shell word holds a NUL.
    // bash reads the word back as the text.
    const std::string command = "printf %s " + c.word;
    FILE* shell = popen(("bash -c " + ShellWord(command)).c_str(), "r");
    ASSERT_NE(nullptr, shell);
    std::string read;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, shell)) > 0;) read.append(buffer, n);
    EXPECT_EQ(0, pclose(shell));
    EXPECT_EQ(c.text, read);
  }
}

}  // namespace
