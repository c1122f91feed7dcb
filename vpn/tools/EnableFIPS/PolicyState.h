#ifndef VPN_TOOLS_ENABLEFIPS_POLICYSTATE_H_
#define VPN_TOOLS_ENABLEFIPS_POLICYSTATE_H_

#include <string>

#include "vpn/Common/Utility/DurableFile.h"
#include "vpn/tools/EnableFIPS/StatusReport.h"

// What the tool keeps about the local policy in its state directory: the
// record of the last document it wrote (record.json: digest, time,
// arguments) and the document that write replaced (previous.xml), so that
// a hand edit shows and a change can be undone.
//
// Nothing there is trusted blindly: a directory that root does not own, that
// others may write to or that is not a directory, and a file in it that is
// not such a regular file, are ignored with a warning; a record that cannot
// be read or parsed is absent, with a warning. Every write is durable
// (CDurableFile) and none makes the run fail: a failure is a warning. Every
// report goes to the log. Call the writing members under the policy lock.
// Not copyable.
class CPolicyState {
 public:
  // directory is the state directory (kStateDirectory for the tool); calls
  // must outlive this object.
  explicit CPolicyState(const std::string& directory, IFileCalls& calls = IFileCalls::System());
  CPolicyState(const CPolicyState&) = delete;
  CPolicyState& operator=(const CPolicyState&) = delete;

  // True when the directory exists and can be trusted; one that exists but
  // cannot be trusted is reported once.
  bool Trusted();
  // True, with record set, when a trusted and well-formed record is there.
  bool ReadRecord(PolicyRecord& record);
  // True, with document set, when a trusted previous policy is kept.
  bool ReadPrevious(std::string& document);

  // Ends what a run killed while replacing policyPath left half done: the
  // kept document becomes the previous one when the replacement happened,
  // and is dropped when it did not; a restore written in place and stopped
  // midway, which left a mixture of the two documents, is finished first.
  // Stale temporary files go.
  void Recover(const std::string& policyPath);
  // Before policyPath is replaced: keeps a durable copy of its contents
  // aside (nothing when there is no file). False when it could not (reported,
  // unless the file cannot be read, which the replacement refuses in its
  // turn): the previous policy then stays what it was.
  bool KeepCurrent(const std::string& policyPath);
  // After the replacement succeeded: the copy kept aside becomes the previous
  // policy, and record is written.
  void Committed(const PolicyRecord& record);
  // After the replacement failed: the copy kept aside goes.
  void Abandoned();

  // Replaces policyPath with document as the tool does (KeepCurrent,
  // CDurableFile::Replace, then Committed or Abandoned): at every moment
  // the old and the new document are each in the policy file or kept, and
  // a document that is the previous policy (a restore) is never lost to a
  // kill, even when the file is written in place.
  CDurableFile::Status Replace(const std::string& policyPath, const std::string& document,
                               const PolicyRecord& record);

 private:
  std::string PathOf(const std::string& name) const { return m_directory + "/" + name; }
  bool Prepare();  // Creates the directory when missing; true when it can be trusted.
  bool ReadTrusted(const std::string& path, std::string& content, bool warnIfMissing);
  bool Write(const std::string& path, const std::string& content);
  bool SyncDirectory();

  std::string m_directory;
  IFileCalls& m_calls;
  int m_trusted = -1;  // -1 not yet looked at, 0 no, 1 yes.
  bool m_kept = false;
  std::string m_pending;  // The name of the copy KeepCurrent keeps aside.
};

#endif  // VPN_TOOLS_ENABLEFIPS_POLICYSTATE_H_
