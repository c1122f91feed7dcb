/*
 * Tests the command-line parser and the help text. Each test turns a list of words into an argv
 * through Parse, then checks the resulting action, flags, preview, format, arguments and error
 * text. The cases sit in tables checked in loops, and SCOPED_TRACE names each case's words, so a
 * failure shows which row broke. The usage test reads UsageText line by line and matches its
 * policy lines against PolicyCatalogue. Parse keeps the argument copies in one static vector, so a
 * command's arguments are only good until the next Parse call.
 */
#include "vpn/tools/EnableFIPS/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vpn/Common/Xml/PolicyCatalogue.h"

namespace {

using Action = CommandLine::Action;
using Words = std::vector<std::string>;

// Builds argv as main would receive it: the program name at index 0, then the words, then a
// terminating null pointer; &word[0] gives the writable char* that the signature asks for.
CommandLine Parse(const Words& words) {
  std::vector<std::string> storage = {"EnableFIPS"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // storage is complete before any pointer is taken, so no later insert can reallocate it and
  // leave argv dangling.
  for (std::string& word : storage) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // argc counts the program name, so {"-y"} gives argc 2.
  CommandLine command = ParseCommandLine(static_cast<int>(storage.size()), argv.data());
  // The arguments point into storage, which ends here: keep copies.
  static std::vector<std::string> kept;
  kept.assign(command.arguments.begin(), command.arguments.end());
  command.arguments.clear();
  // These c_str pointers stay valid because kept is not touched again until the next Parse.
  for (const std::string& argument : kept) command.arguments.push_back(argument.c_str());
  return command;
}

// Converts the pointers to strings so that EXPECT_EQ compares text, not addresses.
Words Arguments(const CommandLine& command) {
  return Words(command.arguments.begin(), command.arguments.end());
}

// Every row here is a success. After "--" every word is an argument, even "--help" and "fm". A
// lone "-" or "=true" is kept too, since this parser leaves abbreviation=value checking to
// CollectArguments. In "-yh" both -y and -h take effect, and --help stops parsing before "--bogus"
// is reached.
TEST(CommandLineTest, OptionsAndArgumentsInAnyOrder) {
  struct Case {
    Words words;
    Action action;
    bool dryRun, yes, noRestart, strict;
    Words arguments;
  };
  const Case cases[] = {
      {{}, Action::kRun, false, false, false, false, {}},
      {{"fm=false", "upal=a;b"},
       Action::kRun,
       false,
       false,
       false,
       false,
       {"fm=false", "upal=a;b"}},
      {{"rtp=tls", "--strict", "bd=true", "-y"},
       Action::kRun,
       false,
       true,
       false,
       true,
       {"rtp=tls", "bd=true"}},
      {{"--dry-run", "--no-restart", "fm=true"},
       Action::kRun,
       true,
       false,
       true,
       false,
       {"fm=true"}},
      {{"--yes", "--str", "--dry"}, Action::kRun, true, true, false, true, {}},  // Abbreviated.
      {{"-y", "--", "-x=1", "--help", "fm"},
       Action::kRun,
       false,
       true,
       false,
       false,
       {"-x=1", "--help", "fm"}},
      {{"-", "=true", "fm"}, Action::kRun, false, false, false, false, {"-", "=true", "fm"}},
      {{"--status"}, Action::kStatus, false, false, false, false, {}},
      {{"--stat"}, Action::kStatus, false, false, false, false, {}},
      {{"--help"}, Action::kHelp, false, false, false, false, {}},
      {{"fm=true", "-yh", "--bogus"}, Action::kHelp, false, true, false, false, {"fm=true"}},
      {{"--version", "--bogus"}, Action::kVersion, false, false, false, false, {}},
      {{"--ver", "--help"}, Action::kVersion, false, false, false, false, {}},
      {{"--status", "--help"}, Action::kHelp, false, false, false, false, {}},
      {{"--check", "--yes", "rtp=tls"}, Action::kRun, false, true, false, false, {"rtp=tls"}},
      {{"--strict", "--diff", "--no-restart"}, Action::kRun, false, false, true, true, {}},
      {{"--status", "--format=json"}, Action::kStatus, false, false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const CommandLine command = Parse(c.words);
    EXPECT_EQ(c.action, command.action) << command.error;
    // Only kDryRun counts as dryRun, so the --check and --diff rows expect false here.
    EXPECT_EQ(c.dryRun, command.preview == CommandLine::Preview::kDryRun);
    EXPECT_EQ(c.yes, command.yes);
    EXPECT_EQ(c.noRestart, command.noRestart);
    EXPECT_EQ(c.strict, command.strict);
    EXPECT_EQ(c.arguments, Arguments(command));
    // The error stays empty even in the kHelp and kVersion rows that hold an unknown option after
    // the one that acts.
    EXPECT_EQ("", command.error);
  }
}

// An abbreviated option is named by its full name ("--dry=1" gives '--dry-run'), while an
// ambiguous one is quoted as given. "-fm=true" is read as clustered short options, so 'f' is the
// fault. In "--bogus=1" the text drops "=1". A fault before --help wins over it.
TEST(CommandLineTest, FaultsAreNamed) {
  struct Case {
    Words words;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"fm=true", "--bogus=1", "--help"}, "unrecognized option '--bogus'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-yq"}, "invalid option -- 'q'"},
      {{"-fm=true"}, "invalid option -- 'f'"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--dry=1"}, "option '--dry-run' doesn't allow an argument"},
      {{"--s"}, "option '--s' is ambiguous; possibilities: '--status' '--strict'"},
      {{"--status", "fm=true"}, "--status takes no arguments and no option but --format"},
      {{"--dry-run", "--status"}, "--status takes no arguments and no option but --format"},
      {{"--status", "--", "x"}, "--status takes no arguments and no option but --format"},
      {{"--status", "--check"}, "--status takes no arguments and no option but --format"},
      {{"--diff", "--status", "--format=json"},
       "--status takes no arguments and no option but --format"},
      {{"--restore", "fm=false"}, "--restore takes no arguments"},
      {{"--diff", "--restore", "--", "x"}, "--restore takes no arguments"},
      {{"--restore", "--status"}, "--status takes no arguments and no option but --format"},
      {{"--re"}, "option '--re' is ambiguous; possibilities: '--restore' '--restart-agent'"},
      {{"--restart-agent", "fm=true"},
       "--restart-agent takes no arguments and no option but --format"},
      {{"--no-restart", "--restart-agent"},
       "--restart-agent takes no arguments and no option but --format"},
      {{"--restart-agent", "--status"},
       "--restart-agent takes no arguments and no option but --format"},
      {{"--dry-run", "--restart-agent"},
       "--restart-agent takes no arguments and no option but --format"},
      {{"--check", "--format=text", "fm=true"},
       "--format does not go with --dry-run, --check or --diff"},
      {{"--format=json", "--dry-run"}, "--format does not go with --dry-run, --check or --diff"},
      {{"--restore", "--diff", "--format=json"},
       "--format does not go with --dry-run, --check or --diff"},
      {{"--restart-agent", "--format=json", "--yes"},
       "--restart-agent takes no arguments and no option but --format"},
      {{"--status", "--format=xml"},
       "invalid argument 'xml' for '--format'; valid arguments are 'text' and 'json'"},
      {{"--status", "--format=JSON"},
       "invalid argument 'JSON' for '--format'; valid arguments are 'text' and 'json'"},
      {{"--status", "--format"}, "option '--format' requires an argument"},
      {{"--status", "--form"}, "option '--format' requires an argument"},
      {{"--check=1"}, "option '--check' doesn't allow an argument"},
      {{"--d"}, "option '--d' is ambiguous; possibilities: '--dry-run' '--diff'"},
      {{"--check", "--diff"}, "--dry-run, --check and --diff exclude each other"},
      {{"--dry-run", "fm=true", "--check"}, "--dry-run, --check and --diff exclude each other"},
      {{"--diff", "--dry-run"}, "--dry-run, --check and --diff exclude each other"},
      // An option's name without its dashes, wherever it stands, is no argument.
      {{"dry-run", "rtp=ipsec"}, "did you mean --dry-run?"},
      {{"fm=true", "yes", "status"}, "did you mean --yes?"},
      {{"-y", "--", "fm=false", "no-restart"}, "did you mean --no-restart?"},
      {{"status", "--help"}, "did you mean --status?"},
      {{"--status", "format"}, "did you mean --format?"},
  };
  // Each row must end in kUsageError with exactly the expected text.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const CommandLine command = Parse(c.words);
    EXPECT_EQ(Action::kUsageError, command.action);
    EXPECT_EQ(c.error, command.error);
  }
}

// restore defaults to false, so the rows that omit it expect no --restore. "--format json" shows
// that the value may be the next word. The "last wins" row shows that a repeated --format replaces
// the earlier one.
TEST(CommandLineTest, PreviewsAndFormats) {
  struct Case {
    Words words;
    CommandLine::Preview preview;
    CommandLine::Format format;
    bool restore = false;
  };
  using Preview = CommandLine::Preview;
  using Format = CommandLine::Format;
  const Case cases[] = {
      {{"fm=true"}, Preview::kNone, Format::kText},
      {{"--dry-run"}, Preview::kDryRun, Format::kText},
      {{"--dry-run", "--dry-run"}, Preview::kDryRun, Format::kText},  // Given twice is once.
      {{"--check", "--strict"}, Preview::kCheck, Format::kText},
      {{"fm=false", "--diff"}, Preview::kDiff, Format::kText},
      {{"--status"}, Preview::kNone, Format::kText},
      {{"--status", "--format=text"}, Preview::kNone, Format::kText},
      {{"--format", "json", "--status"}, Preview::kNone, Format::kJson},
      {{"--status", "--format=text", "--format=json"},
       Preview::kNone,
       Format::kJson},  // Last wins.
      {{"--restore"}, Preview::kNone, Format::kText, true},
      {{"--resto", "--yes", "--no-restart"}, Preview::kNone, Format::kText, true},
      {{"--diff", "--restore"}, Preview::kDiff, Format::kText, true},
      {{"--restore", "--dry-run"}, Preview::kDryRun, Format::kText, true},
      // The runs that may change the machine tell their outcome in either format.
      {{"--format=json"}, Preview::kNone, Format::kJson},
      {{"-y", "--no-restart", "--format=json", "--strict", "fm=false"},
       Preview::kNone,
       Format::kJson},
      {{"--format=text", "--", "fm=false"}, Preview::kNone, Format::kText},
      {{"--restore", "--format=json"}, Preview::kNone, Format::kJson, true},
      {{"--format", "json", "--restart-agent"}, Preview::kNone, Format::kJson},
  };
  // Every row must parse without error before its preview, format and restore are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const CommandLine command = Parse(c.words);
    EXPECT_EQ("", command.error);
    EXPECT_EQ(c.preview, command.preview);
    EXPECT_EQ(c.format, command.format);
    EXPECT_EQ(c.restore, command.restore);
  }
}

// A word that is an option's name without its dashes is told apart, from the
// parser's own table: each name found is an option the parser takes, and the
// word alone is a usage error that hints at it.
TEST(CommandLineTest, OptionNamesWithoutTheirDashes) {
  // The eleven options that take no value; --format is left out here, and its bare name is covered
  // in FaultsAreNamed. For each name, OptionNamed must give "--name", Parse must accept that
  // option alone, and the bare word must be rejected with a hint built from the same text.
  for (const char* name : {"help", "version", "status", "dry-run", "check", "diff", "yes",
                           "no-restart", "strict", "restore", "restart-agent"}) {
    SCOPED_TRACE(name);
    const std::string option = OptionNamed(name);
    EXPECT_EQ(std::string("--") + name, option);
    // An option alone must never be a usage error, so each of these runs valid on its own,
    // --restore and --restart-agent included.
    EXPECT_NE(Action::kUsageError, Parse({option}).action);
    const CommandLine bare = Parse({name});
    EXPECT_EQ(Action::kUsageError, bare.action);
    EXPECT_EQ("did you mean " + option + "?", bare.error);
  }
  // --restart-agent sets restartAgent; --restore, which shares its prefix, must not.
  EXPECT_TRUE(Parse({"--restart-agent"}).restartAgent);
  EXPECT_FALSE(Parse({"--restore"}).restartAgent);
  // Only an exact, whole name matches. A prefix ("stat", "h"), another case ("Status"), a word
  // with dashes, a word with a value ("status=1") and the empty string all give "".
  for (const char* word : {"", "fm=true", "--status", "stat", "Status", "h", "y", "status=1"})
    EXPECT_EQ("", OptionNamed(word)) << word;
}

// Checks that every help line fits in 80 columns, that the policies are listed exactly as the
// catalogue holds them, and that each option is mentioned.
TEST(CommandLineTest, UsageListsTheCatalogueInItsOrderWithinEightyColumns) {
  const std::string text = UsageText();
  // The lines, with the wrapped continuations of a policy's values joined to
  // the line they continue.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Each raw line is checked before joining, so continuation lines must also fit in 80 columns.
    EXPECT_LE(line.size(), 80u) << line;
    // A line indented eight spaces continues the one before it. substr starts one before the first
    // non-space, so exactly one space joins them: with text at index 10, substr(9) appends " "
    // plus that text.
    if (line.rfind("        ", 0) == 0 && !lines.empty())
      lines.back() += line.substr(line.find_first_not_of(' ') - 1);
    else
      lines.push_back(line);
  }
  std::vector<std::string> listed;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string abbreviation, element, value, values;
    words >> abbreviation >> element;
    // A policy line's second word is the element name followed by ':'; lines whose second word
    // lacks the colon are skipped.
    if (element.empty() || element.back() != ':') continue;
    element.pop_back();
    const PolicyDefinition* policy = PolicyCatalogue::Find(abbreviation);
    // The two-space indent and the catalogue match keep option lines and prose whose second word
    // happens to end in ':' out of the list.
    if (line.rfind("  ", 0) != 0 || policy == nullptr || policy->elementName != element) continue;
    listed.push_back(abbreviation);
    // The rest of the line, after leading whitespace, is the list of values.
    std::getline(words >> std::ws, values);
    // A policy with no allowed values is described by a fixed phrase. The others list their
    // allowed values joined by ", " in catalogue order.
    if (policy->allowedValues.empty()) {
      EXPECT_EQ("server names separated by \",\" or \";\"", values);
    } else {
      std::string expected;
      for (const std::string& allowed : policy->allowedValues)
        expected += (expected.empty() ? "" : ", ") + allowed;
      EXPECT_EQ(expected, values);
    }
  }
  // Exact equality: every abbreviation appears once, in catalogue order, with none missing and
  // none added.
  EXPECT_EQ(PolicyCatalogue::Abbreviations(), listed);
  // Each option must appear as help prints it, with -h and -y shown next to their long names.
  for (const char* option :
       {"-h, --help", "--version", "--status", "--format=FORMAT", "--dry-run", "--check", "--diff",
        "-y, --yes", "--no-restart", "--strict", "--restore", "--restart-agent"})
    EXPECT_NE(std::string::npos, text.find(option)) << option;
}

}  // namespace
