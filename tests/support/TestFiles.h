#ifndef TESTS_SUPPORT_TESTFILES_H_
#define TESTS_SUPPORT_TESTFILES_H_

#include <string>

namespace testsupport {

// A fresh directory below /tmp, made with mkdtemp, that is removed with
// everything in it when the object is destroyed. Not copyable.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made; path() is empty then.
  bool ok() const { return !path_.empty(); }
  // The directory's path, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name; name may have several components.
  std::string PathTo(const std::string& name) const;
  // Writes content to PathTo(name) as WriteFile does and returns that path;
  // a failed write shows as a missing or different file.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of the file at path, byte for byte; empty when it cannot
// be read.
std::string ReadFile(const std::string& path);

// Replaces the file at path with content, byte for byte, making its missing
// parent directories first. True when every byte was written.
bool WriteFile(const std::string& path, const std::string& content);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_TESTFILES_H_
