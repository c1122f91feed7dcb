#ifndef VPN_TOOLS_ENABLEFIPS_COMMANDLINE_H_
#define VPN_TOOLS_ENABLEFIPS_COMMANDLINE_H_

#include <string>
#include <vector>

// What EnableFIPS's command line asks for. Options follow the GNU conventions
// (getopt_long: long names may be abbreviated while unambiguous, short ones
// clustered); every other argument is an abbreviation=value argument, kept in
// command-line order whether it stands before, among or after the options;
// "--" ends the options. A word that is the name of a long option without
// its dashes ("dry-run") is never an argument: wherever it stands, it is a
// usage error whose text is the hint ("did you mean --dry-run?").
//
// Combinations: --help and --version act as soon as they are met, so nothing
// after them is examined; a fault met before them is a usage error. --status
// takes no arguments and no other option but --format, which goes with every
// run but the previews. --dry-run, --check and --diff (the previews) exclude each
// other; --no-restart changes nothing with them, since they never restart;
// --strict applies to them as to a real run, and --yes refuses what --strict
// refuses, there too, since nobody confirms such a run. --restore takes no
// arguments; the previews show what it would write. --restart-agent takes
// no arguments and no other option but --format.
struct CommandLine {
  enum class Action {
    kRun,         // Generate the policy from the arguments (or restore it): written, or
                  // previewed (Preview).
    kHelp,        // -h, --help
    kVersion,     // --version
    kStatus,      // --status
    kUsageError,  // error names the fault.
  };

  // What a kRun does with the document its arguments generate.
  enum class Preview {
    kNone,    // Write it.
    kDryRun,  // --dry-run: print it.
    kCheck,   // --check: compare it with the policy file.
    kDiff,    // --diff: print how the policy file would change.
  };

  // How --status prints the state, and how a run that may change the machine
  // (a write, --restore, --restart-agent) tells its outcome.
  enum class Format {
    kText,  // --format=text, the default: --status prints lines that can be given back as
            // arguments; a run tells its outcome in its lines on standard output.
    kJson,  // --format=json: one JSON object on standard output (a run's messages to the
            // user go to standard error).
  };

  Action action = Action::kRun;
  Preview preview = Preview::kNone;
  Format format = Format::kText;       // --format
  bool yes = false;                    // -y, --yes
  bool noRestart = false;              // --no-restart
  bool strict = false;                 // --strict
  bool restore = false;                // --restore: the previous policy instead of arguments.
  bool restartAgent = false;           // --restart-agent: the restart alone; nothing else given.
  std::vector<const char*> arguments;  // The abbreviation=value arguments; point into argv.
  std::string error;                   // With kUsageError: "unrecognized option '--bogus'" etc.
};

// Parses argv[1] to argv[argc - 1]; argv is not changed. Not reentrant: it
// uses getopt_long's process-wide state, which it resets first.
CommandLine ParseCommandLine(int argc, char* const argv[]);

// "--NAME" when word is NAME, the name of one of the long options without its
// dashes ("status" gives "--status"); empty for any other word.
// The word is compared in place, never copied, so that an argument of any
// length costs no memory here, before main is ready to report a lack of it.
std::string OptionNamed(const char* word);

// How the tool names itself in its texts and at the start of its lines on
// standard error: "EnableFIPS".
extern const char kProgramName[];

// The second line of every usage error.
extern const char kTryHelp[];  // "Try 'EnableFIPS --help' for more information."

// The --help text: synopsis, what the tool does, the options, and the policy
// arguments listed from the policy catalogue, lines of at most 80 columns.
std::string UsageText();

// The --version text: "EnableFIPS " and the project's version, one line.
std::string VersionText();

#endif  // VPN_TOOLS_ENABLEFIPS_COMMANDLINE_H_
