#ifndef VPN_TOOLS_ENABLEFIPS_POLICYFILE_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYFILE_H_

#include <string>

// Reading the policy file as it is, for comparing it with a document.
enum class PolicyFileRead {
  kRead,        // content holds every byte of the file.
  kMissing,     // Nothing at the path: a run would create the file.
  kUnreadable,  // reason says why: it cannot be opened or read, or what is at
                // the path is not a regular file (a directory, a FIFO, a
                // device, a dangling link), which a run would refuse too.
};

// Reads the file at path, following symbolic links, without waiting on a FIFO
// or a device. Logs nothing; content and reason are set as the result says.
PolicyFileRead ReadPolicyFile(const std::string& path, std::string& content, std::string& reason);

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYFILE_H_
