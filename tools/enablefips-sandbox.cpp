// `make run`: runs the EnableFIPS binary with this program's arguments as root
// in a throwaway sandbox whose /opt and /etc/init.d start empty, then shows
// what happened: the tool's standard output and exit status, the policy file
// it wrote, and the records it sent to the system log. Nothing on the machine
// changes. Exits with the tool's status, or 125 when the sandbox failed.
// ENABLEFIPS_SANDBOX_WRAPPER, when set, is a command that runs the tool.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sandbox/ToolSandbox.h"

namespace {

const int kSandboxFailed = 125;
const char kPolicyFile[] = "qelvo/quorvalink/QuorvalinkLocalPolicy.xml";

void Heading(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }

// Prints text, ending it with a newline when it has none.
void Body(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (!text.empty() && text.back() != '\n') std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[]) {
  sandbox::RunOptions options;
  options.program = ENABLEFIPS_PATH;
  options.args.assign(argv + 1, argv + argc);
  options.input = std::string();  // No policy exists yet, so the tool never asks.
  // A command to run the tool with (a profiler, say), its words split at spaces.
  if (const char* wrapper = std::getenv("ENABLEFIPS_SANDBOX_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) options.wrapper.push_back(word);
  }

  std::string command = "EnableFIPS";
  for (const std::string& arg : options.args) command += " " + arg;
  std::printf("%s\n", command.c_str());
  std::printf(
      "(as root in a throwaway sandbox: /opt and /etc/init.d start empty, no VPN agent is\n"
      " installed, and /dev/log is a socket read by this program)\n");

  if (!sandbox::ToolSandbox::NamespacesUnavailable().empty()) {
    std::fprintf(stderr, "enablefips-sandbox: cannot create private namespaces: %s\n",
                 sandbox::ToolSandbox::NamespacesUnavailable().c_str());
    return kSandboxFailed;
  }
  sandbox::ToolSandbox box;
  sandbox::RunResult result = box.Run(options);
  if (!result.error.empty()) {
    std::fprintf(stderr, "enablefips-sandbox: %s\n", result.error.c_str());
    return kSandboxFailed;
  }

  Heading("Standard output");
  Body(result.out);
  if (!result.err.empty()) {
    Heading("Standard error");
    Body(result.err);
  }
  if (result.exited)
    Heading("Exit status: " + std::to_string(result.exitStatus));
  else
    Heading("Killed by signal " + std::to_string(result.termSignal));

  std::ifstream policy(box.OptPath(kPolicyFile), std::ios::binary);
  if (policy) {
    std::ostringstream text;
    text << policy.rdbuf();
    Heading(std::string("/opt/") + kPolicyFile + " (" + std::to_string(text.str().size()) +
            " bytes)");
    Body(text.str());
  } else {
    Heading(std::string("/opt/") + kPolicyFile + ": not written");
  }

  Heading("Syslog records (" + std::to_string(result.records.size()) + ")");
  for (const sandbox::SyslogRecord& record : result.records)
    std::printf("%-15s %s[%d]: %s\n", record.priorityName().c_str(), record.ident.c_str(),
                static_cast<int>(record.pid), record.text.c_str());

  std::fflush(stdout);
  if (!result.exited) return kSandboxFailed;
  return result.exitStatus;
}
