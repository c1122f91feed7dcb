#include "vpn/tools/EnableFIPS/PolicyState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "vpn/Common/Log/CAppLog.h"
#include "vpn/Common/Utility/UniqueFd.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/tools/EnableFIPS/PolicyFile.h"

namespace {

const char kRecordName[] = "record.json";
const char kPreviousName[] = "previous.xml";
// The policy being replaced, kept here until the replacement is done; by a
// restore, which puts back the previous policy itself, under a name of its
// own, so that a later run knows which document was on its way in.
const char kPendingName[] = "previous.next";
const char kRestoringName[] = "previous.restoring";
// Larger files in the state directory are not the tool's.
const off_t kMaxFileSize = 64 << 20;

// True when only root may change what info describes.
bool RootOnly(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & 022) == 0; }

// True when bytes are what writing target over old in place leaves when
// stopped after its first byte and before the cut: target's first k bytes,
// then old's from k on (none when the file grew to k), for some k.
bool PartlyWritten(const std::string& bytes, const std::string& target, const std::string& old) {
  size_t written = 0;  // The longest start that bytes shares with target.
  while (written < bytes.size() && written < target.size() && bytes[written] == target[written])
    ++written;
  if (bytes.size() > old.size()) return written == bytes.size();
  if (bytes.size() < old.size()) return false;
  size_t untouched = bytes.size();  // Where the longest end that bytes shares with old begins.
  while (untouched > 0 && bytes[untouched - 1] == old[untouched - 1]) --untouched;
  return untouched <= written;
}

std::string RecordJson(const PolicyRecord& record) {
  nlohmann::ordered_json object = {{"sha256", record.sha256},
                                   {"time", record.time},
                                   {"restored", record.restored},
                                   {"arguments", record.arguments}};
  // An argument that is not UTF-8 is kept with U+FFFD in place of its bad bytes.
  return object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool ParseRecord(const std::string& text, PolicyRecord& record) {
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return false;
  const auto sha = object.find("sha256");
  const auto time = object.find("time");
  const auto restored = object.find("restored");
  const auto arguments = object.find("arguments");
  if (sha == object.end() || !sha->is_string() || time == object.end() ||
      !time->is_number_integer() || restored == object.end() || !restored->is_boolean() ||
      arguments == object.end() || !arguments->is_array())
    return false;
  const std::string digest = sha->get<std::string>();
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  PolicyRecord read;
  read.sha256 = digest;
  read.time = time->get<long long>();
  read.restored = restored->get<bool>();
  for (const nlohmann::json& argument : *arguments) {
    if (!argument.is_string()) return false;
    read.arguments.push_back(argument.get<std::string>());
  }
  record = read;
  return true;
}

}  // namespace

CPolicyState::CPolicyState(const std::string& directory, IFileCalls& calls)
    : m_directory(directory), m_calls(calls), m_pending(kPendingName) {}

bool CPolicyState::Trusted() {
  if (m_trusted >= 0) return m_trusted == 1;
  struct stat info;
  if (m_calls.Lstat(m_directory.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;  // Looked at again once it is made.
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "the state directory %s cannot be examined: %s",
                             m_directory.c_str(), std::strerror(errno));
    m_trusted = 0;
    return false;
  }
  m_trusted = S_ISDIR(info.st_mode) && RootOnly(info) ? 1 : 0;
  if (m_trusted == 0)
    CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                             "the state directory %s is ignored: it is not a directory that only "
                             "root can change",
                             m_directory.c_str());
  return m_trusted == 1;
}

bool CPolicyState::Prepare() {
  if (m_trusted >= 0) return m_trusted == 1;
  struct stat info;
  if (m_calls.Lstat(m_directory.c_str(), &info) != 0 && errno == ENOENT &&
      !createDirectoryPath(m_directory, m_calls)) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot create the state directory %s: %s",
                             m_directory.c_str(), std::strerror(errno));
    m_trusted = 0;
    return false;
  }
  return Trusted();
}

bool CPolicyState::ReadTrusted(const std::string& path, std::string& content, bool warnIfMissing) {
  content.clear();
  if (!Trusted()) return false;
  const UniqueFd file(m_calls, m_calls.OpenForReading(path.c_str()));
  if (file.get() < 0) {
    if (errno != ENOENT || warnIfMissing)
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s is ignored: it cannot be opened: %s",
                               path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat info;
  if (m_calls.Fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !RootOnly(info) ||
      info.st_size > kMaxFileSize) {
    CAppLog::LogDebugMessage(LOG_PLACE, 'W',
                             "%s is ignored: it is not a regular file that only root can change",
                             path.c_str());
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || content.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s is ignored: it cannot be read", path.c_str());
      content.clear();
      return false;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool CPolicyState::ReadRecord(PolicyRecord& record) {
  std::string text;
  if (!ReadTrusted(PathOf(kRecordName), text, false)) return false;
  if (ParseRecord(text, record)) return true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s is ignored: it is not a record of the tool's",
                           PathOf(kRecordName).c_str());
  return false;
}

bool CPolicyState::ReadPrevious(std::string& document) {
  return ReadTrusted(PathOf(kPreviousName), document, false);
}

bool CPolicyState::Write(const std::string& path, const std::string& content) {
  const CDurableFile::Status status = CDurableFile(m_calls).Replace(path, content);
  for (const std::string& warning : status.warnings())
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s", warning.c_str());
  if (status.ok()) return true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot write %s: %s", path.c_str(),
                           status.ToString().c_str());
  return false;
}

bool CPolicyState::SyncDirectory() {
  const UniqueFd directory(m_calls, m_calls.OpenDirectory(m_directory.c_str()));
  if (directory.get() >= 0 && m_calls.Fsync(directory.get()) == 0) return true;
  CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot sync the state directory %s: %s",
                           m_directory.c_str(), std::strerror(errno));
  return false;
}

void CPolicyState::Recover(const std::string& policyPath) {
  if (!Trusted()) return;
  for (const char* name : {kRecordName, kPreviousName, kPendingName, kRestoringName})
    RemoveStaleTemporaries(PathOf(name), m_calls);
  for (const char* name : {kPendingName, kRestoringName}) {
    std::string pending;
    if (!ReadTrusted(PathOf(name), pending, false)) continue;
    // The kept copy is still the policy: the replacement never happened.
    std::string current, reason;
    const bool read = ReadPolicyFile(policyPath, current, reason) == PolicyFileRead::kRead;
    if (read && current == pending) {
      if (m_calls.Unlink(PathOf(name).c_str()) != 0)
        CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot remove %s: %s", PathOf(name).c_str(),
                                 std::strerror(errno));
      continue;
    }
    // A restore written in place (a file bound over the path) and stopped
    // before its cut left a mixture of the two documents: it is finished, so
    // that the previous policy it puts back is not lost when the one it
    // replaced takes its place.
    std::string restored;
    if (name == kRestoringName && read && ReadTrusted(PathOf(kPreviousName), restored, false) &&
        current != restored && PartlyWritten(current, restored, pending)) {
      const CDurableFile::Status status = CDurableFile(m_calls).Replace(policyPath, restored);
      for (const std::string& warning : status.warnings())
        CAppLog::LogDebugMessage(LOG_PLACE, 'W', "%s", warning.c_str());
      if (!status.ok()) {
        CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot finish the restore of %s: %s",
                                 policyPath.c_str(), status.ToString().c_str());
        continue;
      }
    }
    if (m_calls.Rename(PathOf(name).c_str(), PathOf(kPreviousName).c_str()) != 0) {
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot keep %s as the previous policy: %s",
                               PathOf(name).c_str(), std::strerror(errno));
      continue;
    }
    SyncDirectory();
  }
}

bool CPolicyState::KeepCurrent(const std::string& policyPath) {
  m_kept = false;
  std::string current, reason;
  switch (ReadPolicyFile(policyPath, current, reason)) {
    case PolicyFileRead::kMissing:
      return true;
    case PolicyFileRead::kUnreadable:
      // The replacement refuses it too, and says why.
      return false;
    case PolicyFileRead::kRead:
      break;
  }
  if (!Prepare()) return false;
  m_kept = Write(PathOf(m_pending), current);
  return m_kept;
}

void CPolicyState::Committed(const PolicyRecord& record) {
  if (m_kept) {
    m_kept = false;
    if (m_calls.Rename(PathOf(m_pending).c_str(), PathOf(kPreviousName).c_str()) == 0)
      SyncDirectory();
    else
      CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot keep %s as the previous policy: %s",
                               PathOf(m_pending).c_str(), std::strerror(errno));
  }
  if (Prepare()) Write(PathOf(kRecordName), RecordJson(record));
}

void CPolicyState::Abandoned() {
  if (!m_kept) return;
  m_kept = false;
  if (m_calls.Unlink(PathOf(m_pending).c_str()) != 0)
    CAppLog::LogDebugMessage(LOG_PLACE, 'W', "cannot remove %s: %s", PathOf(m_pending).c_str(),
                             std::strerror(errno));
}

CDurableFile::Status CPolicyState::Replace(const std::string& policyPath,
                                           const std::string& document,
                                           const PolicyRecord& record) {
  std::string previous;
  m_pending = ReadPrevious(previous) && previous == document ? kRestoringName : kPendingName;
  KeepCurrent(policyPath);
  const CDurableFile::Status status = CDurableFile(m_calls).Replace(policyPath, document);
  if (status.ok())
    Committed(record);
  else
    Abandoned();
  m_pending = kPendingName;
  return status;
}
