#include "sandbox/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sandbox {
namespace {

bool Fail(std::string* why, const std::string& what) {
  if (why != nullptr) *why = what + ": " + std::strerror(errno);
  return false;
}

bool WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

bool EnterPrivateMountNamespace(std::string* why) {
  uid_t uid = getuid();
  gid_t gid = getgid();
  int flags = CLONE_NEWNS;
  if (geteuid() != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) return Fail(why, "unshare");
  if (flags & CLONE_NEWUSER) {
    // Map the caller to root inside; setgroups must be denied before the gid map.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return Fail(why, "writing the user namespace's id maps");
  }
  // The kernel ignores source and type here; naming them keeps memcheck,
  // which checks that they point somewhere, quiet.
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail(why, "making mounts private");
  return true;
}

bool SkipsForbidden() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

bool MountTmpfs(const std::string& path, const std::string& options, std::string* why) {
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()) != 0)
    return Fail(why, "mounting a tmpfs on " + path);
  return true;
}

}  // namespace sandbox
