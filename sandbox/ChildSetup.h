#ifndef SANDBOX_CHILDSETUP_H_
#define SANDBOX_CHILDSETUP_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox/ToolSandbox.h"

namespace sandbox {

// The child side of a ToolSandbox run: it enters the private namespaces,
// builds the mounts, runs RunOptions::prepare, sets up the program's
// descriptors, user, environment and limits, and executes it.

// First byte of a child's failure report: which kind of failure follows.
constexpr char kReportForbidden = 'F';  // The machine refused the namespaces.
constexpr char kReportFailed = 'E';

// Everything the child needs, prepared before fork so that the child only
// mounts, copies descriptors and executes.
struct ChildPlan {
  std::string root;  // The sandbox's directory on the machine.
  int programFd = -1;
  std::vector<char*> argv;
  const RunOptions* options = nullptr;
  gid_t gid = 0;
  int stdinFd = -1;  // -1: close descriptor 0.
  int stdoutFd = -1;
  int stderrFd = -1;
  int reportFd = -1;      // Where a failure before the exec is reported.
  int inspectFd = -1;     // Where the inspector writes; -1 without RunOptions::inspect.
  std::string logSocket;  // Bound over /dev/log; empty: no /dev/log.
};

// Runs in the forked child: never returns. A failure before the program
// starts writes kReportForbidden or kReportFailed and the reason to
// plan.reportFd and exits with status 127.
[[noreturn]] void RunChild(const ChildPlan& plan);

}  // namespace sandbox

#endif  // SANDBOX_CHILDSETUP_H_
