/*
 * Wraps one POSIX directory stream and creates directory paths, logging failures through CAppLog.
 * The constructor only runs Open, which closes any earlier stream before opening, and the
 * destructor runs close. GetNextEntry reads through readdir until the end is reported.
 * CreateNewDirectory uses short-lived Directory objects twice: first to probe whether the path
 * already opens, then, after mkdir of each level, to confirm that the result really opens as a
 * directory.
 */
#include "vpn/Common/Utility/Directory.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "vpn/Common/Log/CAppLog.h"

Directory::Directory(uint32_t& result, const std::string& path) : m_pDir(nullptr) {
  result = Open(path);
}

Directory::~Directory() {
  // A destructor cannot return the code, so a failing close is only logged, and as a warning
  // rather than an error.
  uint32_t rc = close();
  if (rc != 0) CAppLog::LogReturnCode(LOG_PLACE, 'W', "Directory::close", rc, nullptr, nullptr);
}

uint32_t Directory::Open(const std::string& path) {
  if (path.empty()) return DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED;
  // A failing close has already dropped the handle, so Open returns without opening path, but a
  // retry then finds nothing left to close.
  uint32_t rc = close();
  if (rc != 0) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "Directory::close", rc, nullptr, nullptr);
    return rc;
  }
  m_pDir = opendir(path.c_str());
  if (m_pDir == nullptr) return DIRECTORY_ERROR_DIRECTORY_NOT_FOUND;
  return 0;
}

uint32_t Directory::GetNextEntry(std::string& name) {
  if (m_pDir == nullptr) return DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED;
  const dirent* entry = readdir(m_pDir);
  if (entry == nullptr) return DIRECTORY_ERROR_NO_MORE_FILES;
  name = entry->d_name;
  return 0;
}

uint32_t Directory::close() {
  if (m_pDir == nullptr) return 0;
  // closedir releases the stream even when it reports an error, so the
  // handle is dropped either way and never closed twice.
  DIR* stream = m_pDir;
  m_pDir = nullptr;
  if (closedir(stream) == 0) return 0;
  int error = errno;
  CAppLog::LogReturnCode(LOG_PLACE, 'E', "closedir", static_cast<unsigned int>(error), nullptr,
                         "%s", std::strerror(error));
  return DIRECTORY_ERROR_UNEXPECTED;
}

uint32_t Directory::CreateNewDirectory(const std::string& path, bool failIfExists) {
  if (path.empty()) return DIRECTORY_ERROR_BAD_PARAMETER;
  uint32_t rc = 0;
  Directory probe(rc, path);
  if (rc == 0) {
    probe.close();
    if (failIfExists) return DIRECTORY_ERROR_DIRECTORY_ALREADY_EXISTS;
    return 0;
  }
  // mkdir every prefix that ends before a "/", then the whole path; a
  // leading "/" never yields an empty prefix.
  std::string::size_type position = 0;
  for (;;) {
    // For "/a/b": the find from 1 gives 2, so the prefix is "/a"; the find from 3 gives npos, so
    // the prefix is "/a/b", and the loop ends.
    std::string::size_type slash = path.find('/', position + 1);
    std::string prefix = path.substr(0, slash);
    // EEXIST is accepted at every level, so an existing regular file in the path passes here and
    // only the confirming open below reports it.
    if (mkdir(prefix.c_str(), 0770) != 0 && errno != EEXIST) {
      CAppLog::LogReturnCode(LOG_PLACE, 'E', "::CreateDirectory", static_cast<unsigned int>(errno),
                             nullptr, nullptr);
      return DIRECTORY_ERROR_FAILED_TO_CREATE_DIR;
    }
    if (slash == std::string::npos) break;
    position = slash;
  }
  Directory confirm(rc, path);
  if (rc != 0) {
    CAppLog::LogReturnCode(LOG_PLACE, 'E', "Directory::Directory", rc, nullptr, nullptr);
    return rc;
  }
  confirm.close();
  return 0;
}
