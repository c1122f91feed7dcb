/*
 * Turns the EnableFIPS arguments into a CommandLine and writes the tool's help and version text.
 * ParseCommandLine reads options with getopt_long in the order given, receiving policy arguments
 * in place among them; --help and --version end the parse at once, and a word it refuses ends it
 * with Action::kUsageError and an error in the tool's own words. Once all words are read, rules on
 * which options go together are checked in a fixed order, so only the first rule broken is
 * reported. UsageText lists the policies from PolicyCatalogue, wrapped to kWidth columns.
 */
#include "vpn/tools/EnableFIPS/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "EnableFIPSVersion.h"
#include "vpn/Common/Xml/PolicyCatalogue.h"

// A macro, so the name can be joined to string literals at compile time, as in kTryHelp and
// UsageText.
#define PROGRAM_NAME "EnableFIPS"
const char kProgramName[] = PROGRAM_NAME;
const char kTryHelp[] = "Try '" PROGRAM_NAME " --help' for more information.";

namespace {

// Values that getopt_long returns for the options without a short name.
enum : int {
  // 256 lies above every char value, so these values never clash with short option letters.
  kVersionOption = 256,
  kStatusOption,
  kDryRunOption,
  kNoRestartOption,
  kStrictOption,
  kCheckOption,
  kDiffOption,
  kFormatOption,
  kRestoreOption,
  kRestartAgentOption,
};

// Ends with an all-null entry; every loop over the table stops at its null name.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"status", no_argument, nullptr, kStatusOption},
    {"dry-run", no_argument, nullptr, kDryRunOption},
    {"yes", no_argument, nullptr, 'y'},
    {"no-restart", no_argument, nullptr, kNoRestartOption},
    {"strict", no_argument, nullptr, kStrictOption},
    {"check", no_argument, nullptr, kCheckOption},
    {"diff", no_argument, nullptr, kDiffOption},
    {"format", required_argument, nullptr, kFormatOption},
    {"restore", no_argument, nullptr, kRestoreOption},
    {"restart-agent", no_argument, nullptr, kRestartAgentOption},
    {nullptr, 0, nullptr, 0},
};

// A leading "-" returns every non-option as the value 1 in its place, so the
// arguments keep their order among the options.
const char kShortOptions[] = "-hy";

// Column limit for the wrapped lines of the help text.
const size_t kWidth = 80;

// Why getopt_long refused the long option written as text ("--name" or
// "--name=value"): it takes no value, is ambiguous, or is unknown.
std::string LongOptionFault(const std::string& text) {
  // The name lies between "--" and "=" or the end: without "=", find gives npos, and npos - 2 as a
  // count takes the rest, so "--stat" gives "stat".
  const std::string name = text.substr(2, text.find('=') - 2);
  // An empty name, as in "--=x", matches nothing.
  if (name.empty()) return "unrecognized option '" + text + "'";
  std::vector<std::string> matches;
  const option* match = nullptr;
  // An exact name wins and drops any prefix matches found before it; otherwise every option
  // starting with name is collected, so "--re" collects restore and restart-agent.
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (name == o->name) {
      match = o;
      matches = {o->name};
      break;
    }
    if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
      match = o;
      matches.push_back(o->name);
    }
  }
  // The one option that takes a value was refused for lacking it.
  if (matches.size() == 1 && match->has_arg == required_argument)
    return "option '--" + matches[0] + "' requires an argument";
  // Any other single match takes no value, so getopt_long refused an "=value": "--stat=1" is
  // reported under --status.
  if (matches.size() == 1) return "option '--" + matches[0] + "' doesn't allow an argument";
  if (matches.size() > 1) {
    std::string fault = "option '--" + name + "' is ambiguous; possibilities:";
    for (const std::string& match : matches) fault += " '--" + match + "'";
    return fault;
  }
  // Unknown: only the part before "=" is quoted, so "--bogus=1" is reported as '--bogus'.
  return "unrecognized option '" + text.substr(0, text.find('=')) + "'";
}

// Appends words to text separated by spaces, breaking lines before a word
// that would pass kWidth; continuation lines start with indent spaces. text
// ends at column column.
void AppendWrapped(std::string& text, size_t column, size_t indent,
                   const std::vector<std::string>& words) {
  // The first word never breaks a line, even if it passes kWidth.
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      // A word stays on the line only if it and its space fit: at column 70 a word of 10 letters
      // reaches 81, so it starts a new line at indent.
      if (column + 1 + words[i].size() > kWidth) {
        text += "\n" + std::string(indent, ' ');
        column = indent;
      } else {
        text += ' ';
        ++column;
      }
    }
    text += words[i];
    column += words[i].size();
  }
  text += '\n';
}

}  // namespace

CommandLine ParseCommandLine(int argc, char* const argv[]) {
  CommandLine command;
  bool otherOption = false;  // An option that --status does not go with.
  bool formatGiven = false;
  int previews = 0;  // How many of --dry-run, --check and --diff were given.
  // Counts only changes of preview, so "--check --check" counts one, while "--check --diff
  // --check" counts three.
  const auto setPreview = [&](CommandLine::Preview preview) {
    if (command.preview != preview) ++previews;
    command.preview = preview;
    otherOption = true;
  };
  // A word that names an option is never a policy argument: taken as one,
  // it would be skipped and the run would do what the option was meant to
  // prevent (write, when --dry-run was meant). The fault is the hint.
  const auto takeArgument = [&](const char* word) {
    // OptionNamed matches whole long option names only, so "dry-run" is refused while "dry" is
    // kept as an argument.
    const std::string option = OptionNamed(word);
    if (option.empty()) {
      command.arguments.push_back(word);
      return true;
    }
    command.action = CommandLine::Action::kUsageError;
    command.error = "did you mean " + option + "?";
    return false;
  };
  // 0 rather than 1 makes glibc's getopt_long reset its whole state, the scan of a previous
  // command line included, so the parse can be repeated.
  optind = 0;  // Makes getopt_long start afresh.
  opterr = 0;  // Faults are told in the tool's own words.
  for (;;) {
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    // -1 comes at the end or at "--", which getopt_long consumes, leaving optind on the element
    // after it.
    if (c == -1) break;
    switch (c) {
      case 1:
        if (!takeArgument(optarg)) return command;
        break;
      // --help and --version return before anything after them is read, so a later unknown option
      // or argument is never reported.
      case 'h':
        command.action = CommandLine::Action::kHelp;
        return command;
      case kVersionOption:
        command.action = CommandLine::Action::kVersion;
        return command;
      // --status sets no otherOption; its exclusions are checked after the loop, once all options
      // and arguments are known.
      case kStatusOption:
        command.action = CommandLine::Action::kStatus;
        break;
      case kDryRunOption:
        setPreview(CommandLine::Preview::kDryRun);
        break;
      case kCheckOption:
        setPreview(CommandLine::Preview::kCheck);
        break;
      case kDiffOption:
        setPreview(CommandLine::Preview::kDiff);
        break;
      // Only "text" and "json" are accepted, matched with case.
      case kFormatOption:
        formatGiven = true;
        if (std::strcmp(optarg, "text") == 0) {
          command.format = CommandLine::Format::kText;
        } else if (std::strcmp(optarg, "json") == 0) {
          command.format = CommandLine::Format::kJson;
        } else {
          command.action = CommandLine::Action::kUsageError;
          command.error = std::string("invalid argument '") + optarg +
                          "' for '--format'; valid arguments are 'text' and 'json'";
          return command;
        }
        break;
      case 'y':
        // The assignment chains: both yes and otherOption become true.
        command.yes = otherOption = true;
        break;
      case kNoRestartOption:
        command.noRestart = otherOption = true;
        break;
      case kStrictOption:
        command.strict = otherOption = true;
        break;
      case kRestoreOption:
        command.restore = otherOption = true;
        break;
      // No otherOption: --restart-agent has its own rule after the loop, which also refuses
      // --status.
      case kRestartAgentOption:
        command.restartAgent = true;
        break;
      default: {
        // A long option's text is the element before optind; a short one is
        // named by optopt (it may stand inside a cluster such as -yq).
        const char* text = optind > 0 && optind <= argc ? argv[optind - 1] : nullptr;
        command.action = CommandLine::Action::kUsageError;
        if (text != nullptr && std::strncmp(text, "--", 2) == 0)
          command.error = LongOptionFault(text);
        else
          command.error = std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
        return command;
      }
    }
  }
  // After "--" every element is an argument, whatever it starts with.
  for (int i = optind; i < argc; ++i)
    if (!takeArgument(argv[i])) return command;

  // The order decides which message a mix gets: --restart-agent with --status reports the
  // --restart-agent rule, and --status with a preview is a --status error, since setPreview sets
  // otherOption. --format sets no otherOption, so --status --format=json passes.
  if (command.restartAgent && (otherOption || !command.arguments.empty() ||
                               command.action == CommandLine::Action::kStatus)) {
    command.action = CommandLine::Action::kUsageError;
    command.error = "--restart-agent takes no arguments and no other option";
  } else if (command.action == CommandLine::Action::kStatus &&
             (otherOption || !command.arguments.empty())) {
    command.action = CommandLine::Action::kUsageError;
    command.error = "--status takes no arguments and no other option";
  } else if (formatGiven && command.preview != CommandLine::Preview::kNone) {
    command.action = CommandLine::Action::kUsageError;
    command.error = "--format does not go with --dry-run, --check or --diff";
  } else if (command.restore && !command.arguments.empty()) {
    command.action = CommandLine::Action::kUsageError;
    command.error = "--restore takes no arguments";
  } else if (previews > 1) {
    command.action = CommandLine::Action::kUsageError;
    command.error = "--dry-run, --check and --diff exclude each other";
  }
  return command;
}

// Whole names only, matched with case: "help" gives "--help", while "Help" and "hel" give an empty
// string.
std::string OptionNamed(const char* word) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o)
    if (std::strcmp(word, o->name) == 0) return std::string("--") + o->name;
  return std::string();
}

std::string UsageText() {
  std::string text =
      "Usage: " PROGRAM_NAME
      " [OPTION]... [ABBREVIATION=VALUE]...\n"
      "Switches the VPN client into FIPS mode: writes the local policy file from the\n"
      "arguments followed by fm=true, reads it back and restarts the VPN agent.\n"
      "\n"
      "Options:\n"
      "  -h, --help        print this help and exit\n"
      "      --version     print the version and exit\n"
      "      --status      print whether FIPS mode is on, whether the file is as this\n"
      "                    tool wrote it, then the policies the file sets as\n"
      "                    arguments; exit 0 enabled, 1 disabled or no file,\n"
      "                    255 unreadable; takes no arguments and no other option\n"
      "      --format=FORMAT  text (the default) or json: with --status, the state as\n"
      "                    one JSON object; with a run that writes, with --restore or\n"
      "                    with --restart-agent, the outcome as one JSON line on\n"
      "                    standard output, and what the run tells the user on\n"
      "                    standard error (not with the previews)\n"
      "      --dry-run     print the document a run would write; write, ask and\n"
      "                    restart nothing (--no-restart changes nothing)\n"
      "      --check       like --dry-run, but print nothing: exit 0 when the policy\n"
      "                    file holds that document already, 1 when it differs or\n"
      "                    is missing, 255 when it cannot be read\n"
      "      --diff        like --check, printing a unified diff from the policy\n"
      "                    file to that document\n"
      "      --restore     put back the policy that the last write replaced (kept in\n"
      "                    /var/lib/enablefips); a second --restore undoes the first;\n"
      "                    with --dry-run, --check or --diff, show it; no arguments\n"
      "      --restart-agent  restart the VPN agent through its init script, as a\n"
      "                    write does, without touching the policy; no arguments\n"
      "  -y, --yes         overwrite an existing policy file without asking; since\n"
      "                    nobody confirms the run, an argument that would be ignored\n"
      "                    is an error as with --strict (also with the previews)\n"
      "      --no-restart  do not restart the VPN agent\n"
      "      --strict      an argument that would be ignored is an error: nothing is\n"
      "                    written or restarted, exit status 255 (also with --dry-run,\n"
      "                    and with --check and --diff)\n"
      "      --            end the options; every later argument is a policy argument\n"
      "An argument that is a long option's name without its dashes (dry-run, status,\n"
      "yes, ...) is an error, wherever it stands: nothing is written, asked or\n"
      "restarted.\n"
      "--help and --version act at once, whatever follows them. --help, --version,\n"
      "--status, --dry-run, --check and --diff work for any user; writing the policy\n"
      "needs root.\n"
      "\n"
      "Policy arguments (the first value given for a policy wins; values match\n"
      "ignoring case and are stored as listed; quote an argument that holds \";\"):\n";

  // The widest abbreviation fixes one column where every element name starts.
  size_t abbreviationWidth = 0;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies())
    abbreviationWidth = std::max(abbreviationWidth, policy.abbreviation.size());
  // Two spaces, the abbreviation padded to the widest, two more spaces: a widest of 3 puts element
  // names at column 7.
  const size_t elementColumn = 2 + abbreviationWidth + 2;
  for (const PolicyDefinition& policy : PolicyCatalogue::Policies()) {
    const std::string& abbreviation = policy.abbreviation;
    // The one free-text policy is the server list, which the writer splits.
    std::vector<std::string> words = {"server", "names", "separated", "by", "\",\"", "or", "\";\""};
    // A policy with allowed values lists them instead, each but the last followed by a comma:
    // {"a", "b", "c"} becomes "a," "b," "c".
    if (!policy.allowedValues.empty()) {
      words = policy.allowedValues;
      for (size_t i = 0; i + 1 < words.size(); ++i) words[i] += ',';
    }
    // The element name leads, so it lands at elementColumn and wrapped lines align under it.
    words.insert(words.begin(), policy.elementName + ":");
    text += "  " + abbreviation + std::string(elementColumn - 2 - abbreviation.size(), ' ');
    AppendWrapped(text, elementColumn, elementColumn, words);
  }

  text +=
      "\n"
      "Exit status: 0 on success or when you decline to overwrite, 255 on failure,\n"
      "or the init script's own once the agent restart has replaced the tool.\n";
  return text;
}

// The program name, a space, ENABLEFIPS_VERSION and a line break.
std::string VersionText() { return std::string(kProgramName) + " " + ENABLEFIPS_VERSION + "\n"; }
