/*
 * Test helpers: a self-deleting temporary directory, whole-file byte reads and writes, and
 * extraction of the reporting function's name from a captured log record.
 */
#ifndef VPN_COMMON_UTILITY_UTILITYTESTSUPPORT_H_
#define VPN_COMMON_UTILITY_UTILITYTESTSUPPORT_H_

// Helpers shared by this folder's tests only.

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/LogCapture.h"

namespace utiltest {

// A fresh directory below /tmp, removed with everything in it on destruction.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    // mkdtemp replaces the six X's in place and creates the directory; on failure path_ stays
    // empty and ok() reports false.
    char pattern[] = "/tmp/vpn_utility_test.XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~ScopedTempDir() {
    // FTW_DEPTH visits a directory's contents before the directory itself, so each remove finds
    // its directory already empty; FTW_PHYS removes symbolic links rather than following them.
    if (!path_.empty())
      nftw(
          path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); },
          16, FTW_DEPTH | FTW_PHYS);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the bytes are in
  // the file when the call returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The reporting function's name, from a record's "Function: " line.
inline std::string FunctionOf(const testsupport::LogRecord& record) {
  const std::string head = "Function: ";
  if (record.text.compare(0, head.size(), head) != 0) return "";
  // Without a '\n', find gives npos and the resulting huge length makes substr take the rest of
  // the text.
  return record.text.substr(head.size(), record.text.find('\n') - head.size());
}

}  // namespace utiltest

#endif  // VPN_COMMON_UTILITY_UTILITYTESTSUPPORT_H_
