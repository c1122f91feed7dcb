// EnableFIPS: switches the VPN client into FIPS mode. Run by root, it writes
// the local policy file from the abbreviation=value arguments followed by
// "fm=true", reads the file back, tells the user whether FIPS mode is now on,
// and restarts the VPN agent daemon through its init script so that the
// daemon picks up the new policy. Exit status: 0 on success and when the user
// declines to overwrite an existing policy, -1 (255) on every failure, or the
// init script's own once it has replaced this process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"

namespace {

const char kLogIdent[] = "voraredozira";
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
  if (!isAgentInstalled()) return;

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
  fflush(stdout);
  execv(path.c_str(), scriptArgs);

  puts("Agent Restart Failed");
  CAppLog::LogDebugMessage(LOG_PLACE, 'E', "execv returned -1");
}

}  // namespace

// Owned objects nest as log facade, storage path, policy manager, argument
// list; every return ends them in reverse order through their destructors.
int main(int argc, char* argv[]) {
  unsigned long logResult = 0;
  CAppLog appLog(logResult, kLogIdent);

  if (getuid() != 0) {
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

  if (policyManager.localPolicyExists()) {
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

  std::vector<const char*> args;
  if (argc > 1) args.assign(argv + 1, argv + argc);
  args.push_back(kFipsModeArgument);

  if (!policyManager.GenerateLocalPolicy(args.data(), static_cast<int32_t>(args.size()), true)) {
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

  restartAgent();
  return 0;
}
