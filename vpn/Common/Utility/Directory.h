#ifndef VPN_COMMON_UTILITY_DIRECTORY_H_
#define VPN_COMMON_UTILITY_DIRECTORY_H_

#include <dirent.h>

#include <cstdint>
#include <string>

// One open directory stream: entries are handed out one at a time, in the
// system's order, "." and ".." included. The object owns the stream and
// closes it when destroyed. Return codes are the DIRECTORY_... codes of
// vpn/Common/Log/ErrorCatalogue.h. One thread at a time; not copyable.
class Directory {
 public:
  // Sets result to Open(path)'s code.
  Directory(uint32_t& result, const std::string& path);
  ~Directory();  // Closes the stream; a failure is logged as a warning.

  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens path, closing any stream still open first. 0;
  // DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED for an empty path (nothing
  // else done); the failing close's code (logged); or
  // DIRECTORY_ERROR_DIRECTORY_NOT_FOUND when path cannot be opened.
  uint32_t Open(const std::string& path);
  // Sets name to the next entry's name and returns 0;
  // DIRECTORY_ERROR_NO_MORE_FILES at the end (or on a read error), name
  // unchanged; DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED with no open stream.
  uint32_t GetNextEntry(std::string& name);
  // Closes the stream. 0, also when none is open; DIRECTORY_ERROR_UNEXPECTED
  // (logged) when closedir fails. The stream is gone either way and is never
  // closed again.
  uint32_t close();

  // Creates path and any missing parents (mode 0770 less the umask). 0 when
  // the directory exists afterwards; DIRECTORY_ERROR_BAD_PARAMETER for an
  // empty path; DIRECTORY_ERROR_DIRECTORY_ALREADY_EXISTS when it existed and
  // failIfExists is set; DIRECTORY_ERROR_FAILED_TO_CREATE_DIR when a mkdir
  // fails other than with EEXIST; the confirming Open's code when the
  // directory still cannot be opened. Failures are logged.
  static uint32_t CreateNewDirectory(const std::string& path, bool failIfExists);

 private:
  DIR* m_pDir;  // Null while no stream is open.
};

#endif  // VPN_COMMON_UTILITY_DIRECTORY_H_
