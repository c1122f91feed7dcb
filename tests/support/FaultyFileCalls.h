/*
 * Wraps the real IFileCalls so tests can inject errors into chosen calls by name and count. Every
 * override goes through Call, which records the name in made, counts it per name, and fails or
 * forwards to the system. failCall and AlsoFail share those per-name counters, so the nth "open"
 * counts OpenDirectory, OpenForReading and OpenForWriting together. The counters are never reset,
 * so one instance counts across everything a test does with it.
 */
#ifndef TESTS_SUPPORT_FAULTYFILECALLS_H_
#define TESTS_SUPPORT_FAULTYFILECALLS_H_

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vpn/Common/Utility/DurableFile.h"

namespace testsupport {

// The system's calls, except that the failAt-th call named failCall fails
// with failErrno, as do the calls named with AlsoFail; writes can be cut into pieces of one byte,
// each other one interrupted. Every call made is recorded by name; onCall, when set, hears of it
// before it is made, and afterCall after it returned.
class FaultyFileCalls : public IFileCalls {
 public:
  std::string failCall;
  // Counts from 1. With failCall "fsync" and failAt 2, the first fsync succeeds and the second
  // returns -1 with errno set to failErrno.
  int failAt = 1;
  int failErrno = EIO;
  bool trickleWrites = false;
  std::vector<std::string> made;
  std::function<void(const std::string&)> onCall;
  std::function<void(const std::string&)> afterCall;

  // Makes the at-th call named call fail with error too.
  void AlsoFail(const std::string& call, int at, int error) {
    // Faults are checked after failCall, in the order added. A later entry for the same call and
    // count overrides failErrno and any earlier entries.
    m_faults.push_back({call, at, error});
  }

  int Lstat(const char* p, struct stat* i) override {
    return Call("lstat", [&] { return Sys().Lstat(p, i); });
  }
  int Stat(const char* p, struct stat* i) override {
    return Call("stat", [&] { return Sys().Stat(p, i); });
  }
  int Mkdir(const char* p, mode_t m) override {
    return Call("mkdir", [&] { return Sys().Mkdir(p, m); });
  }
  bool RealPath(const char* p, std::string* r) override {
    // The bool becomes 0 or -1 so Call can handle it like the others. An injected fault returns
    // false without calling the real function.
    return Call("realpath", [&] { return Sys().RealPath(p, r) ? 0 : -1; }) == 0;
  }
  int OpenDirectory(const char* p) override {
    return Call("open", [&] { return Sys().OpenDirectory(p); });
  }
  int MakeTemporary(char* t) override {
    return Call("mkstemp", [&] { return Sys().MakeTemporary(t); });
  }
  int OpenForReading(const char* p) override {
    return Call("open", [&] { return Sys().OpenForReading(p); });
  }
  int OpenForWriting(const char* p) override {
    return Call("open", [&] { return Sys().OpenForWriting(p); });
  }
  int CopyPermissions(const char* fp, int f, const char* tp, int t) override {
    return Call("perm_copy_fd", [&] { return Sys().CopyPermissions(fp, f, tp, t); });
  }
  int CopyAttributes(const char* fp, int f, const char* tp, int t) override {
    return Call("attr_copy_fd", [&] { return Sys().CopyAttributes(fp, f, tp, t); });
  }
  int ListAttributes(const char* p, std::vector<std::string>* n) override {
    return Call("listxattr", [&] { return Sys().ListAttributes(p, n); });
  }
  int Allocate(int fd, off_t n) override {
    return Call("fallocate", [&] { return Sys().Allocate(fd, n); });
  }
  ssize_t Read(int fd, void* b, size_t n) override {
    return Call("read", [&] { return static_cast<int>(Sys().Read(fd, b, n)); });
  }
  int Ftruncate(int fd, off_t n) override {
    return Call("ftruncate", [&] { return Sys().Ftruncate(fd, n); });
  }
  int Fstat(int fd, struct stat* i) override {
    return Call("fstat", [&] { return Sys().Fstat(fd, i); });
  }
  int Fchown(int fd, uid_t u, gid_t g) override {
    return Call("fchown", [&] { return Sys().Fchown(fd, u, g); });
  }
  int Fchmod(int fd, mode_t m) override {
    return Call("fchmod", [&] { return Sys().Fchmod(fd, m); });
  }
  ssize_t Write(int fd, const void* b, size_t n) override {
    // Every second write returns EINTR before reaching Call, so it is neither recorded nor
    // counted. The others write one byte, so callers must handle both retries and short writes.
    if (trickleWrites && ++m_writes % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    if (trickleWrites) n = 1;
    return Call("write", [&] { return static_cast<int>(Sys().Write(fd, b, n)); });
  }
  int Fsync(int fd) override {
    return Call("fsync", [&] { return Sys().Fsync(fd); });
  }
  int Close(int fd) override {
    return Call("close", [&] { return Sys().Close(fd); });
  }
  int Rename(const char* f, const char* t) override {
    return Call("rename", [&] { return Sys().Rename(f, t); });
  }
  int Exchange(const char* f, const char* s) override {
    return Call("renameat2", [&] { return Sys().Exchange(f, s); });
  }
  int Unlink(const char* p) override {
    return Call("unlink", [&] { return Sys().Unlink(p); });
  }

 private:
  static IFileCalls& Sys() { return IFileCalls::System(); }
  template <typename F>
  int Call(const std::string& name, F real) {
    made.push_back(name);
    if (onCall) onCall(name);
    // This count includes the current call, so a name's first call sees 1, matching failAt's
    // default.
    const int seen = ++m_seen[name];
    int error = name == failCall && seen == failAt ? failErrno : 0;
    for (const Fault& fault : m_faults) {
      if (fault.call == name && fault.at == seen) error = fault.error;
    }
    int result;
    if (error != 0) {
      // A failing close still closes the descriptor.
      if (name == "close") real();
      errno = error;
      result = -1;
    } else {
      result = real();
    }
    if (afterCall) {
      // errno is restored after the hook runs, so calls made by the hook cannot change the errno
      // the caller sees.
      const int error = errno;
      afterCall(name);
      errno = error;
    }
    return result;
  }
  struct Fault {
    std::string call;
    int at;
    int error;
  };
  std::vector<Fault> m_faults;
  std::map<std::string, int> m_seen;  // Calls made, by name.
  // Only counted while trickleWrites is set, so the odd/even alternation carries across calls.
  int m_writes = 0;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FAULTYFILECALLS_H_
