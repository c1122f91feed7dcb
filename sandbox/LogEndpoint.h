#ifndef SANDBOX_LOGENDPOINT_H_
#define SANDBOX_LOGENDPOINT_H_

#include <memory>
#include <string>
#include <vector>

#include "sandbox/Fd.h"
#include "sandbox/SyslogRecord.h"
#include "sandbox/ToolSandbox.h"

namespace sandbox {

// What /dev/log is during one run of a ToolSandbox (RunOptions::systemLog):
// the socket that the child binds over it, and the records read from it
// while the program runs. Not copyable.
class LogEndpoint {
 public:
  // sandboxSocket is the sandbox's own datagram socket, bound at
  // root + "/log.sock"; a socket of this run's own goes to
  // root + "/log-run.sock".
  LogEndpoint(const RunOptions& options, int sandboxSocket, const std::string& root);
  LogEndpoint(const LogEndpoint&) = delete;
  LogEndpoint& operator=(const LogEndpoint&) = delete;

  // Makes the socket ready: drops what an earlier run left on the sandbox's
  // own, or binds (and fills, for the cases nobody reads) this run's. False
  // with why when it cannot.
  bool Open(std::string* why);
  // The machine's path of the socket to bind over /dev/log; empty for none.
  const std::string& path() const { return path_; }
  // A descriptor that becomes readable when records arrive; -1 when the
  // sandbox reads none.
  int pollFd() const;
  // Reads what has arrived so far without waiting: syslog() blocks once the
  // queue is full, so the socket is read while the program runs.
  void ReadAvailable();
  // Reads what is left and returns every record, in the order received.
  std::vector<SyslogRecord> Finish();

 private:
  const RunOptions& options_;
  int sandboxSocket_;
  std::string root_;
  std::string path_;
  Fd runSocket_;  // This run's own socket, when it is not the sandbox's.
  std::vector<std::unique_ptr<Fd>> fillers_, connections_;
  std::vector<std::string> streamBytes_;  // Per accepted stream connection.
  std::vector<SyslogRecord> records_;     // Datagrams read from the sandbox's socket.
};

}  // namespace sandbox

#endif  // SANDBOX_LOGENDPOINT_H_
