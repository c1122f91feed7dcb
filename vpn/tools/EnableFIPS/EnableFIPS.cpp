// EnableFIPS: switches the VPN client into FIPS mode. Run by root, it writes
// the local policy file from the abbreviation=value arguments followed by
// "fm=true", reads the file back, tells the user whether FIPS mode is now on,
// and restarts the VPN agent daemon through its init script so that the
// daemon picks up the new policy. Exit status: 0 on success and when the user
// declines to overwrite an existing policy, -1 (255) on every failure, or the
// init script's own once it has replaced this process. Options (CommandLine.h)
// are handled before anything else.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/SyslogLogger.h"
#include "vpn/Common/Log/TerminalLogger.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"
#include "vpn/tools/EnableFIPS/ProcessSetup.h"

namespace {

const char kLogIdent[] = "voraredozira";
const char kProgram[] = "EnableFIPS";  // How the tool names itself on standard error.
const char kFipsModeArgument[] = "fm=true";

const char kInstallDir[] = "/opt/qelvo/quorvalink";
const char kBinDir[] = "/bin/";
const char kAgentName[] = "halvorend";
// Searched in this order; only the first that is a directory is looked into.
const char* const kInitDirs[] = {"/etc/init.d", "/etc/rc.d/init.d", "/etc/rc.d"};

// Gives back main's acquisition of the storage path when main returns.
struct StoragePathRelease {
  void operator()(CStoragePath* instance) const { CStoragePath::ReleaseInstance(instance); }
};

// True when the agent daemon's executable exists; the regular-file bit alone
// is tested.
bool isAgentInstalled() {
  const std::string daemon = std::string(kInstallDir) + kBinDir + kAgentName;
  struct stat info;
  return stat(daemon.c_str(), &info) == 0 && (info.st_mode & S_IFREG) != 0;
}

// Sets path to the agent's init script in the first init directory that
// exists, and returns true when the script is a regular file there; otherwise
// clears path and returns false. Later directories are never looked into.
bool findAgentInitScript(std::string& path) {
  struct stat info;
  for (const char* dir : kInitDirs) {
    if (stat(dir, &info) == 0 && S_ISDIR(info.st_mode)) {
      path = std::string(dir) + "/" + kAgentName;
      break;
    }
  }
  if (path.empty()) return false;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  path.clear();
  return false;
}

// Replaces this process with the agent's init script, run with "restart",
// when the daemon is installed. Returns only when no restart was started or
// the script could not be executed; either is told to the user and logged.
void restartAgent() {
  if (!isAgentInstalled()) {
    fputs("EnableFIPS: the VPN agent is not installed; nothing was restarted\n", stderr);
    return;
  }

  puts("Restarting the VPN Agent process...");
  std::string path;
  if (!findAgentInitScript(path)) {
    puts(
        "Could not locate the agent init path. The VPN Agent daemon will not be restarted. Please "
        "restart your system to propgate the changes.");
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "halvoren was not found");
    return;
  }

  char arg0[] = "halvorend";
  char arg1[] = "restart";
  char* const scriptArgs[] = {arg0, arg1, nullptr};
  // Lines still buffered (output to a pipe or a file) would vanish with this
  // process image.
  FlushStandardOutput();
  ReportUndeliveredRecords(kProgram, stderr);
  execv(path.c_str(), scriptArgs);

  puts("Agent Restart Failed");
  CAppLog::LogDebugMessage(LOG_PLACE, 'E', "execv returned -1");
}

// Prints text on standard output and returns the exit status: 0, or -1 when
// standard output could not take it (a full disk, a closed pipe).
int PrintAndExit(const std::string& text) {
  fputs(text.c_str(), stdout);
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fputs("EnableFIPS: error: cannot write to standard output\n", stderr);
  return -1;
}

// --status: prints whether FIPS mode is on, then each policy the file sets as
// the argument that sets it, in the catalogue's order. Returns 0 when FIPS
// mode is enabled, 1 when it is disabled or there is no policy file, -1 when
// the file cannot be read or parsed (reported).
int ShowStatus(XmlLocalQLPolMgr& policyManager) {
  const std::string path =
      policyManager.getLocalSecurityPolicyDir() + XmlLocalQLPolMgr::kPolicyFileName;
  const bool exists = policyManager.localPolicyExists();
  // The parser's own report of a file it cannot open does not say why.
  if (exists) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot read the local policy file %s: %s",
                               path.c_str(), std::strerror(errno));
      return -1;
    }
    std::fclose(file);
  }
  // Loading also fails for something at the path that is not a regular file.
  if (policyManager.loadLocalPolicy() != 0) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "the local policy file %s cannot be read or parsed",
                             path.c_str());
    return -1;
  }
  if (!exists)
    return PrintAndExit("FIPS mode: not configured (no local policy file)\n") == 0 ? 1 : -1;
  const LocalQLPolicyInfo info = policyManager.getLocalPolicyInfo();
  std::string text = info.getFipsMode() ? "FIPS mode: enabled\n" : "FIPS mode: disabled\n";
  for (const std::string& abbreviation : policyManager.getPolicyAbbreviations()) {
    std::string value;
    if (policyManager.getPolicyValue(info, abbreviation, value))
      text += abbreviation + "=" + value + "\n";
  }
  if (PrintAndExit(text) != 0) return -1;
  return info.getFipsMode() ? 0 : 1;
}

// Validates the arguments, the last of which is the appended fm=true, into
// policy; the manager reports each skipped one. With strict, an argument of
// the user's that was skipped is an error: reported, and false.
bool CheckArguments(XmlLocalQLPolMgr& policyManager, const std::vector<const char*>& args,
                    bool strict, PolicyArguments& policy) {
  const int32_t count = static_cast<int32_t>(args.size());
  policyManager.collectPolicies(args.data(), count, count - 1, policy);
  for (const int32_t index : policy.skipped) {
    if (strict && index < count - 1) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'E',
                               "nothing was written: an argument was ignored and --strict was "
                               "given");
      return false;
    }
  }
  return true;
}

}  // namespace

// Owned objects nest as log facade, storage path, policy manager, argument
// list; every return ends them in reverse order through their destructors.
int main(int argc, char* argv[]) {
  PrepareProcess();
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Action::kUsageError:
      fprintf(stderr, "EnableFIPS: %s\n%s\n", command.error.c_str(), kTryHelp);
      return -1;
    case CommandLine::Action::kHelp:
      return PrintAndExit(UsageText(XmlLocalQLPolMgr()));
    case CommandLine::Action::kVersion:
      return PrintAndExit(VersionText());
    default:
      break;
  }

  // Every warning and error goes to the system log and to standard error.
  unsigned long logResult = 0;
  CAppLog appLog(logResult, kLogIdent,
                 new CTerminalLogger(new CSyslogLogger(kLogIdent, true), kProgram, stderr));
  // Output that was lost is reported before the log closes, then what the log lost.
  StandardOutputCheck outputCheck(kProgram);

  // Only a run that writes the policy needs root.
  const bool writes = command.action == CommandLine::Action::kRun && !command.dryRun;
  if (writes && getuid() != 0) {
    puts("Sorry, you do not have the necessary privileges to run this tool");
    CAppLog::LogDebugMessage(LOG_PLACE, 'I', "user does not have necessary privileges");
    return -1;
  }

  CStoragePath* storagePath = nullptr;
  uint32_t rc = CStoragePath::CreateSingletonInstance(storagePath, std::string());
  if (rc != 0) {
    puts("Failed to create storage path manager");
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "CStoragePath::CreateSingletonInstance", rc, nullptr,
                           nullptr);
    return -1;
  }
  std::unique_ptr<CStoragePath, StoragePathRelease> storagePathHold(storagePath);

  XmlLocalQLPolMgr policyManager;
  if (command.action == CommandLine::Action::kStatus) return ShowStatus(policyManager);

  // The user's arguments, then fm=true, which a user's own fm= value overrides.
  std::vector<const char*> args = command.arguments;
  args.push_back(kFipsModeArgument);
  PolicyArguments policy;

  // A preview, or a run that may refuse its arguments, checks them before
  // anything is asked.
  const bool checkFirst = command.dryRun || command.strict;
  if (checkFirst && !CheckArguments(policyManager, args, command.strict, policy)) return -1;
  if (command.dryRun)
    return PrintAndExit(
        XmlLocalQLPolMgr::renderLocalPolicy(policy.policies, policy.updatePolicies));

  if (!command.yes && policyManager.localPolicyExists()) {
    fputs(
        "Local policies have already been configured on this computer. Do you wish to continue "
        "and overwrite them?[y/N] ",
        stdout);
    fflush(stdout);
    int answer = getchar();
    if (answer == EOF) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'E', "EOF received");
      return -1;
    }
    if (answer != 'y' && answer != 'Y') return 0;
  }

  if (!checkFirst) CheckArguments(policyManager, args, false, policy);
  if (!policyManager.writeLocalPolicy(policy.policies, policy.updatePolicies)) {
    puts("An Error Occurred While Generating the Local Policy File");
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "failed to generate local policy file");
    return -1;
  }

  // Loading finds "no file" when the policy path is not a regular file (a
  // link to a device, say), which swallowed what was written; reading back
  // the defaults then would confirm a policy that was never stored.
  if (!policyManager.localPolicyExists() || policyManager.loadLocalPolicy() != 0) {
    puts("An Error Occurred While Loading the Policy File");
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "could not load local policy file");
    return -1;
  }

  if (policyManager.getLocalPolicyInfo().getFipsMode()) {
    puts("FIPS Mode has Successfully been Enabled");
    CAppLog::LogDebugMessage(LOG_PLACE, 'I', "user has enabled FIPS mode");
  } else {
    puts(
        "FIPS Mode has now been disabled. Please rerun the tool without a fm=false argument if you "
        "wish to enable FIPS.");
    CAppLog::LogDebugMessage(LOG_PLACE, 'I', "user has disabled FIPS mode");
  }

  if (!command.noRestart) restartAgent();
  return 0;
}
