// EnableFIPS: switches the VPN client into FIPS mode. Run by root, it writes
// the local policy file from the abbreviation=value arguments followed by
// "fm=true", reads the file back, tells the user whether FIPS mode is now on,
// and restarts the VPN agent daemon through its init script so that the
// daemon picks up the new policy. Exit status: 0 on success and when the user
// declines to overwrite an existing policy, -1 (255) on every failure, or the
// init script's own once it has replaced this process. Options (CommandLine.h)
// are handled before anything else.
//
// main chooses one of five straight paths: ShowStatus (--status), Preview
// (--dry-run, --check, --diff), Restore (--restore, previewed or not),
// RestartAgentOnly (--restart-agent) and Apply (the run that writes). The
// runs that may change the machine open alike (WritingRun) and, with
// --format=json, print their outcome as one JSON line (RunOutcome.h). The
// runs that write keep the replaced policy and a record of what they wrote
// in the state directory (PolicyState.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vpn/Common/Log/AuditSender.h"
#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Log/TerminalLogger.h"
#include "vpn/Common/Utility/DurableFile.h"
#include "vpn/Common/Utility/Sha256.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"
#include "vpn/Common/Xml/XmlLocalQLPolMgr.h"
#include "vpn/tools/EnableFIPS/CommandLine.h"
#include "vpn/tools/EnableFIPS/PolicyChangeRecord.h"
#include "vpn/tools/EnableFIPS/PolicyDiff.h"
#include "vpn/tools/EnableFIPS/PolicyFile.h"
#include "vpn/tools/EnableFIPS/PolicyLock.h"
#include "vpn/tools/EnableFIPS/PolicyState.h"
#include "vpn/tools/EnableFIPS/ProcessSetup.h"
#include "vpn/tools/EnableFIPS/RunOutcome.h"
#include "vpn/tools/EnableFIPS/StateDirectory.h"
#include "vpn/tools/EnableFIPS/StatusReport.h"

// The reports of the run as a whole (its outcome, the question, the
// privileges) name main as their place, whichever of main's paths makes them.
#define MAIN_PLACE "main", VPN_MODULE, __LINE__

namespace {

const char kLogIdent[] = "voraredozira";
const char kFipsModeArgument[] = "fm=true";

// The agent daemon's name: its executable in the client's bin directory, its
// init script, and the script's argument 0.
const char kAgentName[] = "halvorend";
// How long a run that may write waits for another run to finish, and the
// lock it waits for: in a directory of root's own, never in the client's
// install directory, which others may open.
const std::chrono::seconds kLockWait(10);
const char kLockPath[] = "/run/enablefips/lock";

// Searched in this order; only the first that is a directory is looked into.
const char* const kInitDirs[] = {"/etc/init.d", "/etc/rc.d/init.d", "/etc/rc.d"};

// Where a run tells the user what it does: standard output, or standard
// error where --format=json keeps standard output for the outcome alone.
std::FILE* g_userOutput = stdout;

// Tells the user line, and a newline, as puts would on standard output.
void Tell(const char* line) { fprintf(g_userOutput, "%s\n", line); }

// main's one acquisition of the storage path, given back when it goes.
class StoragePathHold {
 public:
  StoragePathHold() = default;
  ~StoragePathHold() {
    if (m_instance != nullptr) CStoragePath::ReleaseInstance(m_instance);
  }
  StoragePathHold(const StoragePathHold&) = delete;
  StoragePathHold& operator=(const StoragePathHold&) = delete;

  // Creates the storage path singleton. False, said and reported, when it
  // could not be created.
  bool Create() {
    const uint32_t rc = CStoragePath::CreateSingletonInstance(m_instance, std::string());
    if (rc == 0) return true;
    Tell("Failed to create storage path manager");
    CAppLog::LogReturnCode(MAIN_PLACE, 'E', "CStoragePath::CreateSingletonInstance", rc, nullptr,
                           nullptr);
    return false;
  }
  // The client's install directory, where the policy file lives, with its
  // "/"; and its bin directory. Only after Create succeeded.
  std::string installPath() const { return m_instance->GetInstallPath(); }
  std::string binPath() const { return m_instance->GetBinPath(); }

 private:
  CStoragePath* m_instance = nullptr;
};

// Writes "EnableFIPS: " and text as one line on standard error, shown as the
// terminal logger shows its records: no control character and no byte that
// is not UTF-8 (from an argument, say) reaches the terminal raw.
void PrintError(const std::string& text) {
  const std::string line = CTerminalLogger::TerminalText(std::string(kProgramName) + ": " + text);
  fprintf(stderr, "%s\n", line.c_str());
}

// True when the agent daemon's executable exists; the regular-file bit alone
// is tested.
bool isAgentInstalled(const std::string& binPath) {
  const std::string daemon = binPath + kAgentName;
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

// A run's outcome, and whether --format=json still owes it: it is printed
// once, at the hand-over to the agent's init script or at the end of the run.
struct OutcomeReport {
  RunOutcome outcome;
  bool owed = false;  // --format=json was given, and the object is not printed yet.
};

// Prints report's outcome as one JSON line on standard output when it is
// owed; at most once.
void PrintOutcome(OutcomeReport& report) {
  if (!report.owed) return;
  report.owed = false;
  std::string json;
  if (!OutcomeJson(report.outcome, json)) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot write the outcome as JSON");
    return;
  }
  fputs(json.c_str(), stdout);
}

// What a run that may change the machine (a write, --restore,
// --restart-agent) holds from its opening (Open) to its end, released in the
// reverse order: its audit record, the storage path, the policy manager and
// the lock. When it goes, however the run ended, the outcome takes the
// record's result (RunOutcome::Take). Not copyable.
struct WritingRun {
  WritingRun(const CommandLine& command, OutcomeReport& report)
      : command(command), report(report) {}
  ~WritingRun() {
    try {
      report.outcome.Take(record);
    } catch (const std::bad_alloc&) {
    }
  }
  WritingRun(const WritingRun&) = delete;
  WritingRun& operator=(const WritingRun&) = delete;

  const CommandLine& command;
  OutcomeReport& report;
  CAuditSender auditSender;
  PolicyChangeRecord record{auditSender};
  StoragePathHold storagePath;
  XmlLocalQLPolMgr policyManager;
  CPolicyLock lock;
  std::string policyPath;  // The policy file, once Open found the install directory.
};

// Replaces this process with the agent's init script, run with "restart",
// when the daemon (in binPath) is installed. Returns only when no restart was
// started or the script could not be executed; either is told to the user and
// logged. False when the script could not be executed: the agent then still
// runs with the old policy, which the run's status must show. The run's audit
// record goes before the hand-over, a second one when it failed; the outcome
// owed to --format=json goes before it too. The policy lock stays held until
// the script has ended, so that restarts never overlap and the script reads
// this run's policy. failure heads the error told when the script could not
// be executed.
bool restartAgent(
    WritingRun& run,
    const char* failure = "the policy was written, but the VPN agent was not restarted") {
  PolicyChangeRecord& record = run.record;
  if (!isAgentInstalled(run.storagePath.binPath())) {
    record.Succeeded("agent-not-installed");
    PrintError("the VPN agent is not installed; nothing was restarted");
    return true;
  }

  Tell("Restarting the VPN Agent process...");
  std::string path;
  if (!findAgentInitScript(path)) {
    Tell(
        "Could not locate the agent init path. The VPN Agent daemon will not be restarted. Please "
        "restart your system to propgate the changes.");
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "halvoren was not found");
    record.Succeeded("no-init-script");
    return true;
  }

  std::string arg0 = kAgentName;
  char arg1[] = "restart";
  char* const scriptArgs[] = {arg0.data(), arg1, nullptr};
  // Released at the exec, the lock would let the next run restart the agent
  // while this script still runs. It belongs to this process, so it lasts
  // as long as the script's process and no longer: restarts never overlap,
  // and a daemon the script starts never holds it.
  if (!run.lock.KeepThroughExec())
    CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                             "another run may change the policy while the agent restarts: %s",
                             std::strerror(errno));
  record.Succeeded("handed-over");
  run.report.outcome.initScript = path;
  run.report.outcome.Take(record);
  PrintOutcome(run.report);
  // Lines still buffered (output to a pipe or a file) would vanish with this
  // process image.
  FlushStandardOutput();
  ReportUndeliveredRecords(kProgramName, stderr);
  execv(path.c_str(), scriptArgs);
  const int error = errno;
  record.RestartFailed(error);

  Tell("Agent Restart Failed");
  CAppLog::LogDebugMessage(LOG_PLACE, 'E', "execv returned -1");
  PrintError(std::string("error: ") + failure + ": " + std::strerror(error));
  return false;
}

// Prints text on standard output, every byte of it (a NUL too, as in the
// diff of a file that holds one), and returns the exit status: 0, or -1 when
// standard output could not take it (a full disk, a closed pipe).
int PrintOutput(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  PrintError("error: cannot write to standard output");
  return -1;
}

// Validates the user's arguments followed by fm=true into policy; the
// manager reports each skipped one. A warning about fm=true (the duplicate of
// a user's fm=) is the tool's doing, which the user cannot act on: it goes to
// the system log only. With --strict, and with --yes, where nobody confirms
// the run after the warnings, an argument of the user's that was skipped is
// an error: reported, and false.
bool CollectArguments(XmlLocalQLPolMgr& policyManager, const CommandLine& command,
                      PolicyArguments& policy) {
  static const char* const kNoArguments[] = {nullptr};  // data() of an empty list may be null.
  const std::vector<const char*>& args = command.arguments;
  policyManager.collectPolicies(args.empty() ? kNoArguments : args.data(),
                                static_cast<int32_t>(args.size()), policy);
  const std::vector<int32_t> skipped = policy.skipped;
  {
    CSystemLogOnly ownAddition;
    const char* const own[] = {kFipsModeArgument};  // A user's own fm= value came first and wins.
    policyManager.collectPolicies(own, 1, policy);
  }
  if (skipped.empty() || (!command.strict && !command.yes)) return true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'E', "nothing was written: an argument was ignored and %s",
                           command.strict ? "--strict was given" : "--yes was given");
  return false;
}

// The record of a document written now, from arguments or restored.
PolicyRecord RecordOf(const std::string& document, const std::vector<const char*>& arguments,
                      bool restored) {
  PolicyRecord record;
  record.sha256 = CSha256::Hex(document);
  record.time = static_cast<long long>(std::time(nullptr));
  record.restored = restored;
  record.arguments.assign(arguments.begin(), arguments.end());
  return record;
}

// Adds to report what the state directory tells: whether the file at
// policyPath is what the tool last wrote, whether a previous policy is kept,
// and whether the Ansible collection owes the agent a restart.
void AddToolState(StatusReport& report, const std::string& policyPath) {
  std::string content, reason, digest;
  if (ReadPolicyFile(policyPath, content, reason) == PolicyFileRead::kRead)
    digest = CSha256::Hex(content);
  CPolicyState state(kStateDirectory);
  PolicyRecord record;
  const bool recorded = state.ReadRecord(record);
  SetToolState(report, digest, recorded, record);
  std::string previous;
  report.previousKept = state.ReadPrevious(previous);
  struct stat marker;
  const std::string markerPath = std::string(kStateDirectory) + "/" + kRestartMarkerName;
  report.restartOwed = state.Trusted() && lstat(markerPath.c_str(), &marker) == 0;
}

// --status: prints whether FIPS mode is on, then each policy the file sets,
// as text or as JSON (StatusReport.h). Returns 0 when FIPS mode is enabled, 1
// when it is disabled or there is no policy file, -1 when the file cannot be
// read or parsed (reported, and told in the JSON form).
int ShowStatus(CommandLine::Format format) {
  StoragePathHold storagePath;
  if (!storagePath.Create()) return -1;
  XmlLocalQLPolMgr policyManager;
  policyManager.setLocalSecurityPolicyDir(storagePath.installPath());
  const std::string path = storagePath.installPath() + XmlLocalQLPolMgr::kPolicyFileName;

  // Only a path that plainly does not exist is "not configured": a directory
  // that cannot be searched hides whether there is a policy. The parser's own
  // report of a file it cannot open does not say why.
  int openError = 0;
  bool exists = false;
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0 && errno != ENOENT) {
    openError = errno;
  } else if ((exists = policyManager.localPolicyExists())) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
      openError = errno;
    else
      std::fclose(file);
  }
  StatusReport report;
  if (openError != 0) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot read the local policy file %s: %s",
                             path.c_str(), std::strerror(openError));
    report = StatusOfError(path, std::string("cannot open the file: ") + std::strerror(openError));
  } else if (policyManager.loadLocalPolicy() != 0) {
    // Loading also fails for something at the path that is not a regular file.
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "the local policy file %s cannot be read or parsed",
                             path.c_str());
    report = StatusOfError(path, "the file cannot be read or parsed");
  } else {
    report = StatusOfFile(path, exists, policyManager.getLocalPolicyInfo());
  }
  AddToolState(report, path);

  std::string text = StatusText(report);
  if (format == CommandLine::Format::kJson && !StatusJson(report, text)) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot write the status as JSON");
    return -1;
  }
  if (!text.empty() && PrintOutput(text) != 0) return -1;
  return StatusExitCode(report);
}

// --check and --diff: compares the policy file at path with document, the
// one the arguments would write, and with diff prints the unified diff from
// the one to the other. Returns 0 when they are equal, 1 when they differ or
// there is no file, -1 when the file cannot be read (reported) or the diff
// cannot be printed.
int CompareWithPolicyFile(const std::string& path, const std::string& document, bool diff) {
  std::string current, reason;
  const PolicyFileRead read = ReadPolicyFile(path, current, reason);
  if (read == PolicyFileRead::kUnreadable) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot read the local policy file %s: %s",
                             path.c_str(), reason.c_str());
    return -1;
  }
  const bool equal = read == PolicyFileRead::kRead && current == document;
  if (diff && !equal) {
    // A file that is not there compares as empty, named as diff -N and patch
    // name a file that is to be created.
    const std::string oldLabel = read == PolicyFileRead::kMissing ? "/dev/null" : path;
    if (PrintOutput(UnifiedDiff(current, document, oldLabel, path + " (new)")) != 0) return -1;
  }
  return equal ? 0 : 1;
}

// --dry-run prints the document that Apply would write, byte for byte;
// --check and --diff compare it with the policy file. They touch nothing and
// take no lock; any user may preview.
int Preview(const CommandLine& command) {
  XmlLocalQLPolMgr policyManager;
  PolicyArguments policy;
  if (!CollectArguments(policyManager, command, policy)) return -1;
  const std::string document =
      XmlLocalQLPolMgr::renderLocalPolicy(policy.policies, policy.updatePolicies);
  if (command.preview == CommandLine::Preview::kDryRun) return PrintOutput(document);
  StoragePathHold storagePath;
  if (!storagePath.Create()) return -1;
  return CompareWithPolicyFile(storagePath.installPath() + XmlLocalQLPolMgr::kPolicyFileName,
                               document, command.preview == CommandLine::Preview::kDiff);
}

// Takes the lock that keeps other runs out while this one looks at, asks
// about, writes, reads back and restarts the policy. Anything but kLocked is
// reported here, and then nothing may be touched.
CPolicyLock::Status LockPolicy(CPolicyLock& lock) {
  CPolicyLock::Holder told;
  const auto waiting = [&told](const CPolicyLock::Holder& holder) {
    told = holder;
    std::string who;
    if (holder.isRun)
      who = std::string("another run of ") + kProgramName + " (pid " + std::to_string(holder.pid) +
            ") to finish";
    else if (holder.pid > 0)
      who = (holder.command.empty() ? "process" : holder.command) + " (pid " +
            std::to_string(holder.pid) + "), which holds " + kLockPath;
    else
      who = std::string("the holder of ") + kLockPath;
    PrintError("waiting for " + who + "...");
  };
  const CPolicyLock::Status status = lock.Acquire(kLockPath, kLockWait, waiting);
  switch (status) {
    case CPolicyLock::Status::kLocked:
      return status;
    case CPolicyLock::Status::kTimedOut:
      if (told.isRun)
        CAppLog::LogDebugMessage(LOG_PLACE, 'E',
                                 "another run of %s holds the local policy; nothing was written",
                                 kProgramName);
      else if (told.pid > 0)
        CAppLog::LogDebugMessage(LOG_PLACE, 'E', "%s (pid %d) holds %s; nothing was written",
                                 told.command.empty() ? "a process" : told.command.c_str(),
                                 static_cast<int>(told.pid), kLockPath);
      else
        CAppLog::LogDebugMessage(LOG_PLACE, 'E', "%s is held; nothing was written", kLockPath);
      return status;
    case CPolicyLock::Status::kUnsafe:
      CAppLog::LogDebugMessage(LOG_PLACE, 'E', "refusing the lock %s: %s; nothing was written",
                               kLockPath, lock.problem().c_str());
      return status;
    case CPolicyLock::Status::kFailed:
      break;
  }
  CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot lock %s: %s; nothing was written", kLockPath,
                           std::strerror(lock.error()));
  return status;
}

// Refuses a run that needs root: the line on standard output and its record,
// and the refusal on standard error too, which a user whose standard output
// goes to a file or a pipe still sees.
void RefuseWithoutRoot() {
  Tell("Sorry, you do not have the necessary privileges to run this tool");
  CAppLog::LogDebugMessage(MAIN_PLACE, 'I', "user does not have necessary privileges");
  PrintError(
      "error: only root may change the local policy or restart the VPN agent; nothing "
      "was changed");
}

// The audit record's reason for a lock that could not be had.
const char* LockFailure(CPolicyLock::Status status) {
  return status == CPolicyLock::Status::kTimedOut ? "policy-locked"
         : status == CPolicyLock::Status::kUnsafe ? "lock-unsafe"
                                                  : "lock-failed";
}

// True when the user lets an existing policy file be replaced; sets status
// to main's exit status when not (0 declined, -1 end of input).
bool MayOverwrite(int& status) {
  fputs(
      "Local policies have already been configured on this computer. Do you wish to continue "
      "and overwrite them?[y/N] ",
      g_userOutput);
  fflush(g_userOutput);
  const int answer = getchar();
  if (answer == EOF) {
    CAppLog::LogDebugMessage(MAIN_PLACE, 'E', "EOF received");
    status = -1;
    return false;
  }
  status = 0;
  return answer == 'y' || answer == 'Y';
}

// Opens run as every run that may change the machine opens: names the
// audit record's operation (op, unless null), finds the client's install
// directory, refuses a user other than root, takes the lock, and lets the
// record take the policy file's state before (always when --format=json
// owes the outcome, which tells its digest). The install directory comes
// first, for any user: finding it needs nothing but memory, and so even a
// refused run's outcome names the file. False, with status set to main's
// exit status, when the run ends here, told and recorded.
bool Open(WritingRun& run, const char* op, int& status) {
  if (op != nullptr) run.record.Operation(op);
  if (!run.storagePath.Create()) {
    status = run.record.Failed("no-storage-path");
    return false;
  }
  run.policyPath = run.storagePath.installPath() + XmlLocalQLPolMgr::kPolicyFileName;
  run.report.outcome.path = run.policyPath;
  if (getuid() != 0) {
    RefuseWithoutRoot();
    status = run.record.Failed("not-root");
    return false;
  }
  run.policyManager.setLocalSecurityPolicyDir(run.storagePath.installPath());
  const CPolicyLock::Status locking = LockPolicy(run.lock);
  run.record.Before(run.policyPath, run.report.owed);
  if (locking == CPolicyLock::Status::kLocked) return true;
  status = run.record.Failed(LockFailure(locking));
  return false;
}

// Reads the policy just written back, tells the user and the log whether
// FIPS mode is now on, and restarts the agent unless --no-restart; the end
// of Apply and Restore. Returns main's exit status (see restartAgent).
int TellOutcomeAndRestart(WritingRun& run) {
  // Every document written holds FipsMode: a read-back without it found no
  // file, or something at the path that swallowed what was written (a link
  // to a device, say), and its defaults would confirm a policy never stored.
  XmlLocalQLPolMgr& policyManager = run.policyManager;
  if (policyManager.loadLocalPolicy() != 0 ||
      !policyManager.getLocalPolicyInfo().isPolicySet(PolicyCatalogue::Find("fm")->elementName)) {
    Tell("An Error Occurred While Loading the Policy File");
    CAppLog::LogDebugMessage(MAIN_PLACE, 'E', "could not load local policy file");
    return run.record.Failed("read-back-failed");
  }

  const bool enabled = policyManager.getLocalPolicyInfo().getFipsMode();
  run.report.outcome.fipsMode = enabled ? "enabled" : "disabled";
  if (enabled) {
    Tell("FIPS Mode has Successfully been Enabled");
    CAppLog::LogDebugMessage(MAIN_PLACE, 'I', "user has enabled FIPS mode");
  } else {
    Tell(
        "FIPS Mode has now been disabled. Please rerun the tool without a fm=false argument if you "
        "wish to enable FIPS.");
    CAppLog::LogDebugMessage(MAIN_PLACE, 'I', "user has disabled FIPS mode");
  }

  if (run.command.noRestart) run.record.Succeeded("not-requested");
  if (!run.command.noRestart && !restartAgent(run)) return -1;
  return 0;
}

// The run that writes: asks before replacing an existing policy, writes the
// file from the arguments, reads it back, tells the outcome and restarts the
// agent, all under the policy lock, one run at a time. Needs root. Each way
// out sends the run's audit record (PolicyChangeRecord.h). Marks the outcome
// written once the new policy is in place, so that a run stopped after that
// (out of memory) can say so.
int Apply(const CommandLine& command, OutcomeReport& report) {
  WritingRun run(command, report);
  int status = 0;
  if (!Open(run, nullptr, status)) return status;

  // The arguments are checked before the question, so that whoever answers
  // it has seen every warning.
  PolicyArguments policy;
  const bool accepted = CollectArguments(run.policyManager, command, policy);
  const auto fips = policy.policies.find(PolicyCatalogue::Find("fm")->elementName);
  run.record.Requested(fips == policy.policies.end() || fips->second == "true");
  if (!accepted) return run.record.Failed("argument-refused");
  if (!command.yes && run.policyManager.localPolicyExists() && !MayOverwrite(status))
    return run.record.Failed(status == 0 ? "declined" : "no-answer", status);

  // Under the lock no other run is writing: a temporary file of the policy's
  // is what a killed run left behind. Each removal is reported.
  RemoveStaleTemporaries(run.policyPath);
  run.policyManager.setPreviousCopyDir(kStateDirectory);
  CPolicyState state(kStateDirectory);
  state.Recover(run.policyPath);
  state.KeepCurrent(run.policyPath);
  if (!run.policyManager.writeLocalPolicy(policy.policies, policy.updatePolicies)) {
    state.Abandoned();
    Tell("An Error Occurred While Generating the Local Policy File");
    CAppLog::LogDebugMessage(MAIN_PLACE, 'E', "failed to generate local policy file");
    return run.record.Failed("write-failed");
  }
  report.outcome.written = true;
  const PolicyRecord written =
      RecordOf(XmlLocalQLPolMgr::renderLocalPolicy(policy.policies, policy.updatePolicies),
               command.arguments, false);
  report.outcome.sha256 = written.sha256;
  state.Committed(written);
  return TellOutcomeAndRestart(run);
}

// --restart-agent: restarts the agent as a run that writes does after
// writing (under the lock, the same init script search and hand-over, the
// same statuses, an audit record of its own), leaving the policy alone.
// Needs root.
int RestartAgentOnly(const CommandLine& command, OutcomeReport& report) {
  WritingRun run(command, report);
  int status = 0;
  if (!Open(run, "restart-agent", status)) return status;
  return restartAgent(run, "the VPN agent was not restarted") ? 0 : -1;
}

// Reports that --restore has nothing to put back; returns main's status, -1.
int NoPreviousPolicy() {
  CAppLog::LogDebugMessage(LOG_PLACE, 'E', "no previous policy is kept in %s; nothing was changed",
                           kStateDirectory);
  return -1;
}

// --restore: puts back the policy that the last write replaced, as Apply
// writes (under the lock, after the question, durably), keeping the one it
// replaces in its turn; with a preview, shows it instead, for any user. Marks
// the outcome written once the restored policy is in place.
int Restore(const CommandLine& command, OutcomeReport& report) {
  if (command.preview != CommandLine::Preview::kNone) {
    CPolicyState state(kStateDirectory);
    std::string previous;
    if (!state.ReadPrevious(previous)) return NoPreviousPolicy();
    if (command.preview == CommandLine::Preview::kDryRun) return PrintOutput(previous);
    StoragePathHold storagePath;
    if (!storagePath.Create()) return -1;
    return CompareWithPolicyFile(storagePath.installPath() + XmlLocalQLPolMgr::kPolicyFileName,
                                 previous, command.preview == CommandLine::Preview::kDiff);
  }
  WritingRun run(command, report);
  int status = 0;
  if (!Open(run, "restore-policy", status)) return status;

  RemoveStaleTemporaries(run.policyPath);
  CPolicyState state(kStateDirectory);
  state.Recover(run.policyPath);
  std::string previous;
  if (!state.ReadPrevious(previous))
    return run.record.Failed("no-previous-policy", NoPreviousPolicy());
  if (!command.yes && run.policyManager.localPolicyExists() && !MayOverwrite(status))
    return run.record.Failed(status == 0 ? "declined" : "no-answer", status);

  const PolicyRecord restored = RecordOf(previous, {}, true);
  const CDurableFile::Status replaced = state.Replace(run.policyPath, previous, restored);
  for (const std::string& warning : replaced.warnings())
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s", warning.c_str());
  if (!replaced.ok()) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'E', "cannot restore the previous policy: %s",
                             replaced.ToString().c_str());
    Tell("An Error Occurred While Generating the Local Policy File");
    return run.record.Failed("write-failed");
  }
  report.outcome.written = true;
  report.outcome.sha256 = restored.sha256;
  return TellOutcomeAndRestart(run);
}

}  // namespace

// Owned objects nest as log facade, storage path, policy manager; every
// return ends them in reverse order through their destructors.
int main(int argc, char* argv[]) {
  PrepareProcess();
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Action::kUsageError:
      // The fault names the option as given, which may hold anything.
      PrintError(command.error);
      fprintf(stderr, "%s\n", kTryHelp);
      return -1;
    case CommandLine::Action::kHelp:
      return PrintOutput(UsageText());
    case CommandLine::Action::kVersion:
      return PrintOutput(VersionText());
    default:
      break;
  }

  // Every warning and error goes to the system log and to standard error.
  unsigned long logResult = 0;
  CAppLog appLog(logResult, kLogIdent);
  CTerminalLogger terminal(kProgramName, stderr);
  // Output that was lost is reported before the log closes, then what the log lost.
  StandardOutputCheck outputCheck(kProgramName);

  // A run that may change the machine tells programs its outcome as one JSON
  // line with --format=json, and its messages to the user go to standard
  // error, beside its warnings and errors.
  OutcomeReport report;
  report.outcome.operation = command.restore        ? "restore"
                             : command.restartAgent ? "restart-agent"
                                                    : "write";
  if (command.format == CommandLine::Format::kJson && command.action == CommandLine::Action::kRun &&
      command.preview == CommandLine::Preview::kNone) {
    report.owed = true;
    g_userOutput = stderr;
  }

  // Running out of memory unwinds the path, releasing what it held (the
  // lock, the storage path), and ends the run with a report rather than an
  // abort without a word; the report says whether the new policy is on disk
  // already, with the agent still on the old one.
  try {
    if (command.action == CommandLine::Action::kStatus) return ShowStatus(command.format);
    if (command.preview != CommandLine::Preview::kNone && !command.restore) return Preview(command);
    const int status = command.restore        ? Restore(command, report)
                       : command.restartAgent ? RestartAgentOnly(command, report)
                                              : Apply(command, report);
    PrintOutcome(report);
    return status;
  } catch (const std::bad_alloc&) {
  }
  const char* const stopped =
      report.outcome.written
          ? "out of memory; the policy was written, but the VPN agent was not restarted"
          : "out of memory; the run was stopped";
  try {
    CAppLog::LogDebugMessage(MAIN_PLACE, 'E', "%s", stopped);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "%s: error: %s\n", kProgramName, stopped);
  }
  try {
    PrintOutcome(report);  // With the reason the audit record sent: interrupted.
  } catch (const std::bad_alloc&) {
  }
  return -1;
}
