#ifndef VPN_TOOLS_ENABLEFIPS_POLICYFILE_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYFILE_H_

#include <string>

// What reading the policy file found.
enum class PolicyFileRead {
  kRead,        // content holds every byte of the file.
  kMissing,     // Nothing at the path: a run would create the file.
  kUnreadable,  // reason says why: it cannot be opened or read, or what is at
                // the path is not a regular file (a directory, a FIFO, a
                // device, a dangling link), which a run would refuse too.
};

// The one answer to "what is at the policy path": the path is read once, at
// construction, following symbolic links, without waiting on a FIFO or a
// device, and everything a caller needs (the bytes to parse, compare and
// digest, or why there are none) is kept. Logs nothing.
class PolicyFile {
 public:
  explicit PolicyFile(std::string path);

  const std::string& path() const { return m_path; }
  PolicyFileRead result() const { return m_result; }
  // Every byte of the file when result() is kRead; empty otherwise.
  const std::string& content() const { return m_content; }
  // Why the file could not be read when result() is kUnreadable ("not a
  // regular file", or the error's text); empty otherwise.
  const std::string& reason() const { return m_reason; }
  // True when result() is kUnreadable because something other than a
  // regular file, or a link that leads to none, is at the path; false when a
  // regular file, or the directory above it, could not be opened or read.
  bool notRegular() const { return m_notRegular; }

 private:
  std::string m_path;
  PolicyFileRead m_result = PolicyFileRead::kMissing;
  std::string m_content;
  std::string m_reason;
  bool m_notRegular = false;
};

// PolicyFile(path), for a caller that wants its bytes or why there are none:
// content and reason are set as the result says.
PolicyFileRead ReadPolicyFile(const std::string& path, std::string& content, std::string& reason);

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYFILE_H_
