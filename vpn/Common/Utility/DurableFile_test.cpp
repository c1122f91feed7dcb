#include "vpn/Common/Utility/DurableFile.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sandbox/PrivateMounts.h"
#include "tests/support/FaultyFileCalls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

namespace {

using FaultyCalls = testsupport::FaultyFileCalls;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kOld[] = "old policy\n";
const std::string kNew = "<new>" + std::string(3000, 'n') + "</new>\n";

// The names in a directory, "." and ".." left out.
std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// True when name has the form of the temporary file beside policy.xml.
bool IsTemporaryName(const std::string& name) {
  const std::string head = ".policy.xml.";
  if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) return false;
  for (char c : name.substr(head.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Sets the umask for its lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : m_previous(umask(mask)) {}
  ~Umask() { umask(m_previous); }

 private:
  mode_t m_previous;
};

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Path() const { return dir_.PathTo("policy.xml"); }

  TempDir dir_;
};

TEST_F(DurableFileTest, CreatesAndReplacesTheFile) {
  CDurableFile file;
  CDurableFile::Status status = file.Replace(Path(), kOld);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(status.ToString(), "OK");
  EXPECT_EQ(ReadFile(Path()), kOld);
  status = file.Replace(Path(), kNew);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(ReadFile(Path()), kNew);
  ASSERT_TRUE(file.Replace(Path(), "").ok());
  EXPECT_EQ(ReadFile(Path()), "");
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
}

TEST_F(DurableFileTest, ShortAndInterruptedWritesAreCarriedOn) {
  WriteFile(Path(), kOld);
  FaultyCalls calls;
  calls.trickleWrites = true;
  ASSERT_TRUE(CDurableFile(calls).Replace(Path(), "abcdef").ok());
  EXPECT_EQ(ReadFile(Path()), "abcdef");
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
}

// A failure at each step of the replacement: the old file (or its absence)
// stays as it was, no temporary file is left, and the failing call is named
// with its errno and what it acted on.
TEST_F(DurableFileTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  enum When { kAlways, kReplacing, kCreating };
  enum Acted { kFile, kDirectory };
  const struct {
    const char* step;
    const char* call;
    int occurrence;
    int error;
    When when;
    Acted acted;
  } cases[] = {
      {"status of the path", "lstat", 1, EACCES, kAlways, kFile},
      {"opening the directory", "open", 1, EACCES, kAlways, kDirectory},
      {"creating the temporary", "mkstemp", 1, ENOSPC, kAlways, kFile},
      {"status of the temporary", "fstat", 1, EIO, kReplacing, kFile},
      {"permissions", "fchmod", 1, EPERM, kAlways, kFile},
      {"writing", "write", 1, ENOSPC, kAlways, kFile},
      {"syncing the file", "fsync", 1, EIO, kAlways, kFile},
      // Where a write error that a network file system deferred shows.
      {"closing", "close", 1, EDQUOT, kAlways, kFile},
      {"swapping in the new file", "renameat2", 1, EIO, kReplacing, kFile},
      {"renaming a new file into place", "rename", 1, EIO, kCreating, kFile},
      {"syncing the directory", "fsync", 2, EIO, kAlways, kDirectory},
  };
  for (bool withOld : {true, false}) {
    for (const auto& c : cases) {
      if (c.when == (withOld ? kCreating : kReplacing)) continue;
      SCOPED_TRACE(std::string(c.step) + (withOld ? ", replacing" : ", creating"));
      unlink(Path().c_str());
      if (withOld) {
        WriteFile(Path(), kOld);
        chmod(Path().c_str(), 0640);
      }
      FaultyCalls calls;
      calls.failCall = c.call;
      calls.failAt = c.occurrence;
      calls.failErrno = c.error;
      const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kNew);
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.call(), c.call);
      EXPECT_EQ(status.error(), c.error);
      const std::string acted = c.acted == kFile ? Path() : dir_.path() + "/";
      EXPECT_EQ(status.path(), acted);
      EXPECT_FALSE(status.refused());
      EXPECT_EQ(status.ToString(),
                std::string(c.call) + " failed on " + acted + ": " + std::strerror(c.error));
      if (withOld) {
        EXPECT_EQ(ReadFile(Path()), kOld);
        EXPECT_EQ(ModeOf(Path()), S_IFREG | 0640u);
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
      } else {
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
      }
    }
  }
}

// A file system that cannot swap names gets a plain rename.
TEST_F(DurableFileTest, WithoutSwappingTheNewFileIsRenamedIntoPlace) {
  WriteFile(Path(), kOld);
  for (int error : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    FaultyCalls calls;
    calls.failCall = "renameat2";
    calls.failErrno = error;
    EXPECT_TRUE(CDurableFile(calls).Replace(Path(), kNew).ok()) << error;
    EXPECT_EQ(ReadFile(Path()), kNew);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
  }
  // A file system that cannot sync a directory says EINVAL: no failure.
  FaultyCalls calls;
  calls.failCall = "fsync";
  calls.failAt = 2;
  calls.failErrno = EINVAL;
  EXPECT_TRUE(CDurableFile(calls).Replace(Path(), kOld).ok());
  EXPECT_EQ(ReadFile(Path()), kOld);
}

TEST_F(DurableFileTest, NewFileModeIsRwRRLessTheUmask) {
  const struct {
    mode_t mask;
    mode_t mode;
  } cases[] = {{0, 0644}, {022, 0644}, {077, 0600}, {0266, 0400}};
  for (const auto& c : cases) {
    Umask mask(c.mask);
    unlink(Path().c_str());
    ASSERT_TRUE(CDurableFile().Replace(Path(), kNew).ok());
    EXPECT_EQ(ModeOf(Path()), S_IFREG | c.mode) << std::oct << c.mask;
  }
}

TEST_F(DurableFileTest, ReplacedFileKeepsOwnerAndModeLessGroupAndWorldWrite) {
  Umask mask(0);
  const struct {
    mode_t before, after;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0664, 0644}, {0777, 0755}, {0, 0}};
  const bool root = geteuid() == 0;
  for (const auto& c : cases) {
    WriteFile(Path(), kOld);
    chmod(Path().c_str(), c.before);
    if (root) {
      ASSERT_EQ(chown(Path().c_str(), 4321, 8765), 0);
    }
    ASSERT_TRUE(CDurableFile().Replace(Path(), kNew).ok());
    EXPECT_EQ(ModeOf(Path()), S_IFREG | c.after) << std::oct << c.before;
    struct stat info;
    ASSERT_EQ(stat(Path().c_str(), &info), 0);
    if (root) {
      EXPECT_EQ(info.st_uid, 4321u);
      EXPECT_EQ(info.st_gid, 8765u);
    }
  }
  // An owner that cannot be given to the new file fails the replacement.
  if (root) {
    WriteFile(Path(), kOld);
    ASSERT_EQ(chown(Path().c_str(), 4321, 8765), 0);
    FaultyCalls calls;
    calls.failCall = "fchown";
    calls.failErrno = EPERM;
    const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kNew);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.call(), "fchown");
    EXPECT_EQ(ReadFile(Path()), kOld);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
  }
}

TEST_F(DurableFileTest, ALinkToARegularFileIsFollowedAndKept) {
  TempDir other;
  const std::string target = other.Write("real.xml", kOld);
  ASSERT_EQ(symlink(target.c_str(), Path().c_str()), 0);
  ASSERT_TRUE(CDurableFile().Replace(Path(), kNew).ok());
  EXPECT_TRUE(S_ISLNK(ModeOf(Path())));
  EXPECT_EQ(ReadFile(target), kNew);
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
  EXPECT_EQ(Entries(other.path()), std::set<std::string>{"real.xml"});
  // A relative link, through a second one.
  ASSERT_EQ(symlink("policy.xml", dir_.PathTo("second").c_str()), 0);
  ASSERT_TRUE(CDurableFile().Replace(dir_.PathTo("second"), kOld).ok());
  EXPECT_EQ(ReadFile(target), kOld);
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"policy.xml", "second"}));
}

// Anything but a regular file, or a link to one, is refused before anything
// is created.
TEST_F(DurableFileTest, NonRegularFilesAndBadLinksAreRefused) {
  TempDir other;
  ASSERT_EQ(mkfifo(other.PathTo("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(other.PathTo("dir").c_str(), 0700), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, other.PathTo("sock").c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(symlink(other.PathTo("missing").c_str(), other.PathTo("dangling").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", other.PathTo("to-device").c_str()), 0);
  ASSERT_EQ(symlink("dir", other.PathTo("to-dir").c_str()), 0);
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"fifo", " is a FIFO, not a regular file"},
      {"sock", " is a socket, not a regular file"},
      {"dir", " is a directory, not a regular file"},
      {"dangling", " is a dangling symbolic link"},
      {"to-device", " is a symbolic link to a character device, not to a regular file"},
      {"to-dir", " is a symbolic link to a directory, not to a regular file"},
  };
  const std::set<std::string> before = Entries(other.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyCalls calls;
    const CDurableFile::Status status = CDurableFile(calls).Replace(other.PathTo(c.name), kNew);
    EXPECT_TRUE(status.refused());
    EXPECT_TRUE(status.beforeCreation());
    EXPECT_EQ(status.call(), "");
    EXPECT_EQ(status.ToString(), other.PathTo(c.name) + c.reason);
    // Only the status queries: lstat, and stat for a link.
    EXPECT_LE(calls.made.size(), 2u);
    EXPECT_EQ(Entries(other.path()), before);
  }
  close(sock);
}

TEST_F(DurableFileTest, APathThatNamesNoFileIsRefused) {
  const CDurableFile::Status status = CDurableFile().Replace(dir_.path() + "/new/", kNew);
  EXPECT_TRUE(status.refused());
  EXPECT_EQ(status.ToString(), dir_.path() + "/new/ does not name a file");
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
}

// Signals sent from outside wait until the replacement is over, and then
// find the old or the new file complete and no temporary file.
TEST_F(DurableFileTest, TerminatingSignalsWaitForTheReplacementToEnd) {
  static volatile sig_atomic_t received = 0;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR2, SIGALRM};
  const int count = sizeof(signals) / sizeof(signals[0]);
  struct sigaction handler = {}, previous[count];
  handler.sa_handler = [](int) { received = received + 1; };
  for (int i = 0; i < count; ++i) sigaction(signals[i], &handler, &previous[i]);
  sigset_t before, after, usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &before);

  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    WriteFile(Path(), kOld);
    received = 0;
    FaultyCalls calls;
    if (fail) calls.failCall = "fsync";
    int receivedDuring = 0;
    calls.onCall = [&](const std::string& name) {
      if (name == "write") {
        for (int s : signals) raise(s);
      }
      receivedDuring += received;
    };
    EXPECT_EQ(CDurableFile(calls).Replace(Path(), kNew).ok(), !fail);
    EXPECT_EQ(receivedDuring, 0);
    EXPECT_EQ(received, count);
    EXPECT_EQ(ReadFile(Path()), fail ? kOld : kNew);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
  }

  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_TRUE(sigismember(&after, SIGUSR1));
  EXPECT_FALSE(sigismember(&after, SIGINT));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  for (int i = 0; i < count; ++i) sigaction(signals[i], &previous[i], nullptr);
}

// A file-size limit below the document fails the write (SIGXFSZ would
// otherwise end the process with the temporary file in place).
TEST_F(DurableFileTest, AFileSizeLimitFailsTheWrite) {
  WriteFile(Path(), kOld);
  struct sigaction defaultAction = {}, previous;
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGXFSZ, &defaultAction, &previous);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &limit);
  const CDurableFile::Status status = CDurableFile().Replace(Path(), kNew);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.call(), "write");
  EXPECT_EQ(status.error(), EFBIG);
  EXPECT_EQ(ReadFile(Path()), kOld);
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
}

// ---- Access control lists and extended attributes ----

// Gives the file at path an access control list granting user 1234 rw-
// (mask rw-), a user.* attribute and, as root, a security.* one; replaces
// the file; and describes what the new file carries: its list in short text
// form, each of the two attributes' values ("-" when missing) and the
// replacement's warnings. Empty with *why set when the file system takes
// no list or attribute.
std::string ReplaceKeepingMetadata(const std::string& path, std::string* why) {
  WriteFile(path, kOld);
  chmod(path.c_str(), 0664);
  acl_t acl = acl_from_text("u::rw-,u:1234:rw-,g::r--,m::rw-,o::r--");
  const bool aclSet = acl != nullptr && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  const int aclError = errno;
  acl_free(acl);
  if (!aclSet) {
    *why = std::string("no access control list on this file system: ") + std::strerror(aclError);
    return "";
  }
  if (setxattr(path.c_str(), "user.origin", "admin", 5, 0) != 0) {
    *why = std::string("no user.* attribute on this file system: ") + std::strerror(errno);
    return "";
  }
  const bool root = geteuid() == 0;
  if (root && setxattr(path.c_str(), "security.origin", "label", 5, 0) != 0) {
    *why = std::string("no security.* attribute on this file system: ") + std::strerror(errno);
    return "";
  }

  const CDurableFile::Status status = CDurableFile().Replace(path, kNew);
  std::string out = status.ToString();
  if (ReadFile(path) != kNew) out += " (not replaced)";
  acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  char* text = acl != nullptr ? acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE) : nullptr;
  out += std::string("; acl ") + (text != nullptr ? text : "none");
  acl_free(text);
  acl_free(acl);
  for (const char* name : {"user.origin", "security.origin"}) {
    char value[64];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof(value));
    out += std::string("; ") + name + " " + (size >= 0 ? std::string(value, size) : "-");
  }
  for (const std::string& warning : status.warnings()) out += "; warning: " + warning;
  return out;
}

// What ReplaceKeepingMetadata should find: the list and attributes kept, the
// mask without its write bit, as the mode loses group write.
std::string KeptMetadata() {
  return std::string("OK; acl u::rw-,u:1234:rw-,g::r--,m::r--,o::r--; user.origin admin; ") +
         "security.origin " + (geteuid() == 0 ? "label" : "-");
}

TEST_F(DurableFileTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  std::string why;
  const std::string kept = ReplaceKeepingMetadata(Path(), &why);
  if (kept.empty()) SANDBOX_SKIP(why);
  EXPECT_EQ(kept, KeptMetadata());
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
}

// The same on a tmpfs (user.* attributes there since Linux 6.6), mounted in
// a private mount namespace of a child process.
TEST_F(DurableFileTest, AReplacedFileOnATmpfsKeepsItsAclAndExtendedAttributes) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    std::string why;
    std::string result;
    if (!sandbox::EnterPrivateMountNamespace(&why) || !sandbox::MountTmpfs(dir_.path(), "", &why)) {
      result = "skip: no tmpfs: " + why;
    } else {
      result = ReplaceKeepingMetadata(Path(), &why);
      if (result.empty()) result = "skip: " + why;
    }
    const ssize_t written = write(channel[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof(buffer))) > 0;) result.append(buffer, n);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (result.rfind("skip: ", 0) == 0) SANDBOX_SKIP(result.substr(6));
  EXPECT_EQ(result, KeptMetadata());
}

// A list or attributes that cannot be copied cost the replacement nothing:
// each failure is a warning.
TEST_F(DurableFileTest, WhatCannotBeCopiedIsAWarning) {
  const struct {
    const char* call;
    int occurrence;
    const char* warning;
  } cases[] = {
      {"open", 2,
       "could not open PATH to copy its access control list and extended attributes: "
       "Permission denied"},
      {"perm_copy_fd", 1, "could not copy the access control list of PATH: Permission denied"},
      {"attr_copy_fd", 1, "could not copy the extended attributes of PATH: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    WriteFile(Path(), kOld);
    chmod(Path().c_str(), 0640);
    FaultyCalls calls;
    calls.failCall = c.call;
    calls.failAt = c.occurrence;
    calls.failErrno = EACCES;
    const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kNew);
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_EQ(ReadFile(Path()), kNew);
    EXPECT_EQ(ModeOf(Path()), S_IFREG | 0640u);
    std::string warning = c.warning;
    warning.replace(warning.find("PATH"), 4, Path());
    EXPECT_EQ(status.warnings(), std::vector<std::string>{warning});
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
  }
}

// An interrupted open or copy is made again and the list and attributes
// arrive. A failure that remains fails the replacement, the old file kept as
// it was, when the file has what could not be copied, or when that cannot be
// told; only a file without it gets the new contents with a warning.
TEST_F(DurableFileTest, AnInterruptedCopyIsRetriedAndAFailedOneKeepsTheOldFile) {
  enum Carries { kNothing, kAcl, kAclAndAttribute };
  enum Outcome { kCopied, kFails, kWarns };
  const struct {
    const char* call;
    int occurrence;
    int error;
    Carries carries;
    Outcome outcome;
    const char* alsoFail;  // Its first call fails with EIO.
  } cases[] = {
      {"open", 2, EINTR, kAclAndAttribute, kCopied, nullptr},
      {"perm_copy_fd", 1, EINTR, kAclAndAttribute, kCopied, nullptr},
      {"attr_copy_fd", 1, EINTR, kAclAndAttribute, kCopied, nullptr},
      {"open", 2, EACCES, kAcl, kFails, nullptr},
      {"perm_copy_fd", 1, EACCES, kAcl, kFails, nullptr},
      {"attr_copy_fd", 1, EACCES, kAclAndAttribute, kFails, nullptr},
      {"attr_copy_fd", 1, EACCES, kAcl, kWarns, nullptr},
      {"perm_copy_fd", 1, EACCES, kNothing, kFails, "listxattr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error) + ", carrying " +
                 std::to_string(c.carries));
    unlink(Path().c_str());
    WriteFile(Path(), kOld);
    chmod(Path().c_str(), 0640);
    if (c.carries != kNothing) {
      acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
      const bool set = acl != nullptr && acl_set_file(Path().c_str(), ACL_TYPE_ACCESS, acl) == 0;
      acl_free(acl);
      if (!set) SANDBOX_SKIP(std::string("no access control list here: ") + std::strerror(errno));
    }
    if (c.carries == kAclAndAttribute &&
        setxattr(Path().c_str(), "user.origin", "admin", 5, 0) != 0)
      SANDBOX_SKIP(std::string("no user.* attribute here: ") + std::strerror(errno));
    FaultyCalls calls;
    calls.failCall = c.call;
    calls.failAt = c.occurrence;
    calls.failErrno = c.error;
    if (c.alsoFail != nullptr) calls.AlsoFail(c.alsoFail, 1, EIO);
    const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kNew);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
    if (c.outcome == kFails) {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.call(), c.call);
      EXPECT_EQ(status.error(), c.error);
      EXPECT_EQ(ReadFile(Path()), kOld);
    } else {
      ASSERT_TRUE(status.ok()) << status.ToString();
      EXPECT_EQ(ReadFile(Path()), kNew);
      EXPECT_EQ(status.warnings().size(), c.outcome == kWarns ? 1u : 0u);
    }
    char value[16] = {};
    EXPECT_EQ(getxattr(Path().c_str(), "user.origin", value, sizeof(value)),
              c.carries == kAclAndAttribute && c.outcome != kWarns ? 5 : -1);
    acl_t acl = acl_get_file(Path().c_str(), ACL_TYPE_ACCESS);
    char* text = acl != nullptr ? acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE) : nullptr;
    EXPECT_EQ(
        std::string(text != nullptr ? text : "none"),
        c.carries == kNothing ? "u::rw-,g::r--,o::---" : "u::rw-,u:1234:r--,g::r--,m::r--,o::---");
    acl_free(text);
    acl_free(acl);
  }
}

// ---- When the file cannot be renamed over, or the rename cannot be synced ----

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A file bind-mounted over the path cannot be renamed over (EBUSY): the new
// contents go through the file itself, which keeps its identity, and a
// warning says that the replacement was not atomic.
TEST_F(DurableFileTest, AMountPointIsWrittenInPlace) {
  for (bool canSwap : {true, false}) {
    SCOPED_TRACE(canSwap ? "swapping" : "renaming");
    WriteFile(Path(), kNew);  // Longer than what replaces it.
    chmod(Path().c_str(), 0600);
    const ino_t inode = InodeOf(Path());
    FaultyCalls calls;
    calls.failCall = canSwap ? "renameat2" : "rename";
    calls.failErrno = EBUSY;
    if (!canSwap) calls.AlsoFail("renameat2", 1, EINVAL);
    const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kOld);
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_EQ(ReadFile(Path()), kOld);
    EXPECT_EQ(InodeOf(Path()), inode);
    EXPECT_EQ(ModeOf(Path()), S_IFREG | 0600u);
    EXPECT_EQ(
        status.warnings(),
        std::vector<std::string>{Path() + " is a mount point, so it could not be replaced "
                                          "atomically: the new contents were written into it in "
                                          "place"});
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
  }
}

// The occurrence of the n-th call named call after the swap that a mount
// point refuses, in the calls of a replacement that writes in place.
int AfterSwap(const std::vector<std::string>& made, const std::string& call, int n) {
  int before = 0;
  for (const std::string& name : made) {
    if (name == "renameat2") break;
    if (name == call) ++before;
  }
  return before + n;
}

// The copies of policy.xml's old bytes in directory, by name.
std::set<std::string> Copies(const std::string& directory) {
  std::set<std::string> copies;
  for (const std::string& name : Entries(directory))
    if (name.rfind("policy.xml.previous.", 0) == 0 || name.rfind(".policy.xml.previous.", 0) == 0)
      copies.insert(name);
  return copies;
}

// A failure at each call of a write in place, the old bytes kept in a copy
// directory: before the file is touched it stays as it was; after, its old
// bytes are written back, synced, and the failure is an ordinary one; a
// reservation that the file system cannot make is no failure. Either way no
// temporary file and no copy is left. For an old file shorter and one longer
// than the new (ENOSPC once the file has grown, where a truncation first
// left it empty).
TEST_F(DurableFileTest, AFailureWritingInPlaceLeavesTheOldFileByteForByte) {
  const struct {
    const char* call;
    int nth;  // After the swap.
    int error;
    bool fails;
  } cases[] = {
      {"open", 1, EACCES, true},       // Reading the old bytes.
      {"read", 1, EIO, true},          //
      {"open", 2, EACCES, false},      // The copy's directory: no copy, a warning.
      {"open", 3, EACCES, true},       // Writing.
      {"fallocate", 1, ENOSPC, true},  // A full file system, nothing touched.
      {"fallocate", 1, EOPNOTSUPP, false},
      {"write", 2, ENOSPC, true},   // The first is the copy's.
      {"write", 2, EIO, true},      //
      {"ftruncate", 1, EIO, true},  //
      {"fsync", 3, EIO, true},      // After the copy's file and directory.
      {"fsync", 3, EINTR, false},   // Tried again.
  };
  TempDir copies;
  const std::string longOld = "<old>" + std::string(2 * kNew.size(), 'o') + "</old>\n";
  for (const std::string& old : {std::string(kOld), longOld}) {
    FaultyCalls counting;
    counting.failCall = "renameat2";
    counting.failErrno = EBUSY;
    WriteFile(Path(), old);
    CDurableFile counted(counting);
    counted.SetCopyDirectory(copies.path());
    ASSERT_TRUE(counted.Replace(Path(), kNew).ok());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth) + " " +
                   std::strerror(c.error) + (old == kOld ? ", shorter" : ", longer"));
      WriteFile(Path(), old);
      FaultyCalls calls;
      calls.failCall = "renameat2";
      calls.failErrno = EBUSY;
      calls.AlsoFail(c.call, AfterSwap(counting.made, c.call, c.nth), c.error);
      CDurableFile file(calls);
      file.SetCopyDirectory(copies.path());
      const CDurableFile::Status status = file.Replace(Path(), kNew);
      if (c.fails) {
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.damaged()) << status.damage();
        EXPECT_EQ(status.call(), c.call);
        EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(status.path(), Path());
        EXPECT_EQ(ReadFile(Path()), old);
      } else {
        EXPECT_TRUE(status.ok()) << status.ToString();
        EXPECT_EQ(ReadFile(Path()), kNew);
      }
      EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
      EXPECT_EQ(Entries(copies.path()), std::set<std::string>{});
    }
  }
}

// When the old bytes cannot be written back either, the file may be torn:
// the status says so, and where the old bytes (the copy, or without a copy
// directory one made beside the file) and the new ones (the temporary file,
// kept) are.
TEST_F(DurableFileTest, AFileThatCannotBeWrittenBackSaysWhereBothDocumentsAre) {
  // Each call counted after the swap.
  const struct {
    const char* name;
    const char* call;  // Fails the write in place,
    int nth;
    const char* why;  // and this one the write back.
    int whyNth;
    bool copyDirectory;
  } cases[] = {
      {"write", "write", 2, "write", 3, true},
      {"sync, cut", "fsync", 3, "ftruncate", 2, true},
      {"sync, no way back", "fsync", 3, "open", 4, true},
      {"write, no copy directory", "write", 1, "write", 2, false},
  };
  TempDir copies;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(), kOld);
    FaultyCalls counting;
    counting.failCall = "renameat2";
    counting.failErrno = EBUSY;
    CDurableFile counted(counting);
    if (c.copyDirectory) counted.SetCopyDirectory(copies.path());
    ASSERT_TRUE(counted.Replace(Path(), kOld).ok());

    FaultyCalls calls;
    calls.failCall = "renameat2";
    calls.failErrno = EBUSY;
    calls.AlsoFail(c.call, AfterSwap(counting.made, c.call, c.nth), EIO);
    calls.AlsoFail(c.why, AfterSwap(counting.made, c.why, c.whyNth), EIO);
    CDurableFile file(calls);
    if (c.copyDirectory) file.SetCopyDirectory(copies.path());
    const CDurableFile::Status status = file.Replace(Path(), kNew);
    ASSERT_TRUE(status.damaged()) << status.ToString();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.call(), c.call);
    EXPECT_EQ(status.error(), EIO);

    std::set<std::string> temporaries = Entries(dir_.path());
    temporaries.erase("policy.xml");
    std::set<std::string> copied = Copies(c.copyDirectory ? copies.path() : dir_.path());
    for (const std::string& name : copied) temporaries.erase(name);
    ASSERT_EQ(temporaries.size(), 1u);
    ASSERT_EQ(copied.size(), 1u);
    const std::string temporary = dir_.PathTo(*temporaries.begin());
    const std::string copy =
        (c.copyDirectory ? copies.path() : dir_.path()) + "/" + *copied.begin();
    EXPECT_TRUE(IsTemporaryName(*temporaries.begin()));
    EXPECT_EQ(ReadFile(temporary), kNew);
    EXPECT_EQ(ReadFile(copy), kOld);
    EXPECT_EQ(status.damage(),
              Path() + " may be torn, neither its previous nor its new contents: " +
                  std::string(c.call) + " failed on " + Path() +
                  ": Input/output error, and writing the previous contents back failed too (" +
                  c.why + " failed on " + Path() + ": Input/output error); the previous " +
                  "contents are kept in " + copy + ", the new contents in " + temporary);
    unlink(copy.c_str());
    unlink(temporary.c_str());
  }
}

// The copy directory is made when missing and used only when it is a real
// directory of this user's that no one else may write; otherwise the write in
// place goes on with the old bytes in memory only and says that no durable
// copy exists. A copy left by a write that did not finish is named, kept and
// never restored; an unfinished one, under its hidden name, is removed.
TEST_F(DurableFileTest, TheCopyDirectoryMustBeTrustworthy) {
  TempDir state;
  const std::string copies = state.PathTo("copies");
  const std::string noCopy = "no durable copy of the previous contents of " + Path() +
                             " exists while it is written in place, only the one in memory: ";
  const std::string inPlace = Path() +
                              " is a mount point, so it could not be replaced atomically: the "
                              "new contents were written into it in place";
  const std::string belowAFile = copies + "/below";
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string directory;
    std::string why;  // Empty: a copy was kept.
  } cases[] = {
      {"missing", [] {}, copies, ""},
      {"a file", [&] { WriteFile(copies, "x"); }, copies,
       copies + " is a regular file, not a directory"},
      {"a link to a directory",
       [&] { ASSERT_EQ(symlink(state.path().c_str(), copies.c_str()), 0); }, copies,
       copies + " is a symbolic link, not a directory"},
      {"writable by its group",
       [&] {
         mkdir(copies.c_str(), 0700);
         chmod(copies.c_str(), 0770);
       },
       copies, copies + " may be written by others"},
      {"below a file", [&] { WriteFile(copies, "x"); }, belowAFile,
       "lstat failed on " + belowAFile + ": Not a directory"},
      {"below a missing directory", [] {}, belowAFile + "/deeper",
       "mkdir failed on " + belowAFile + "/deeper: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(copies);
    c.prepare();
    WriteFile(Path(), kOld);
    FaultyCalls calls;
    calls.failCall = "renameat2";
    calls.failErrno = EBUSY;
    CDurableFile file(calls);
    file.SetCopyDirectory(c.directory);
    const CDurableFile::Status status = file.Replace(Path(), kNew);
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_EQ(ReadFile(Path()), kNew);
    if (c.why.empty()) {
      EXPECT_EQ(status.warnings(), std::vector<std::string>{inPlace});
      EXPECT_EQ(ModeOf(copies), S_IFDIR | 0700u);
      EXPECT_EQ(Entries(copies), std::set<std::string>{});
    } else {
      EXPECT_EQ(status.warnings(), (std::vector<std::string>{noCopy + c.why, inPlace}));
    }
  }

  // A copy that a killed write left: named in each later write in place,
  // never removed, never put back.
  std::filesystem::remove_all(copies);
  ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
  const std::string leftover = copies + "/policy.xml.previous.Ab12Cd";
  WriteFile(leftover, "older policy\n");
  WriteFile(copies + "/policy.xml.previous.tooLong1", "x");
  WriteFile(copies + "/other.xml.previous.Ab12Cd", "x");
  // Unfinished: the hidden name under which a copy is written.
  const std::string unfinished = copies + "/.policy.xml.previous.Zz99Yy";
  WriteFile(unfinished, "old");
  for (const std::string& contents : {kNew, std::string(kOld)}) {
    FaultyCalls calls;
    calls.failCall = "renameat2";
    calls.failErrno = EBUSY;
    CDurableFile file(calls);
    file.SetCopyDirectory(copies);
    const CDurableFile::Status status = file.Replace(Path(), contents);
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_EQ(ReadFile(Path()), contents);
    std::vector<std::string> expected;
    if (contents == kNew)
      expected.push_back("removed " + unfinished +
                         ", an unfinished copy of the previous contents of " + Path() +
                         " left by a write in place that stopped before it began");
    expected.push_back(leftover + " holds the previous contents of " + Path() +
                       " from a write in place that did not finish; it is kept for an "
                       "administrator to compare with the file, restore by hand if need be, and "
                       "remove");
    expected.push_back(inPlace);
    EXPECT_EQ(status.warnings(), expected);
    EXPECT_EQ(ReadFile(leftover), "older policy\n");
    EXPECT_EQ(Entries(copies),
              (std::set<std::string>{"policy.xml.previous.Ab12Cd", "policy.xml.previous.tooLong1",
                                     "other.xml.previous.Ab12Cd"}));
  }
}

// When the directory cannot be synced, the rename is undone where it can be,
// and the failure reported: the swap back is what keeps "failed" meaning
// "the old file is as it was" for a file that is replaced. Where it cannot be
// undone (the swap back fails, the file system cannot swap, a new file
// cannot be removed) the new file stays, complete, and the replacement
// succeeds with a warning that it may not survive a power cut.
TEST_F(DurableFileTest, AFailedDirectorySyncIsUndoneWhereItCanBe) {
  const struct {
    const char* name;
    bool replacing;
    const char* alsoFail;  // Fails the first or second call of that name.
    int occurrence;
    int error;
    bool undone;
  } cases[] = {
      {"swapped back", true, nullptr, 0, 0, true},
      {"swap back failing", true, "renameat2", 2, EIO, false},
      {"no swapping", true, "renameat2", 1, EINVAL, false},
      {"new file removed", false, nullptr, 0, 0, true},
      {"new file not removable", false, "unlink", 1, EIO, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Path().c_str());
    if (c.replacing) WriteFile(Path(), kOld);
    FaultyCalls calls;
    calls.failCall = "fsync";
    calls.failAt = 2;
    calls.failErrno = EIO;
    if (c.alsoFail != nullptr) calls.AlsoFail(c.alsoFail, c.occurrence, c.error);
    const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kNew);
    if (c.undone) {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.call(), "fsync");
      EXPECT_EQ(status.path(), dir_.path() + "/");
      if (c.replacing) {
        EXPECT_EQ(ReadFile(Path()), kOld);
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
      } else {
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
      }
    } else {
      ASSERT_TRUE(status.ok()) << status.ToString();
      EXPECT_EQ(ReadFile(Path()), kNew);
      EXPECT_EQ(status.warnings(),
                std::vector<std::string>{"the new contents of " + Path() +
                                         " are in place but may not survive a power cut: fsync "
                                         "failed on " +
                                         dir_.path() + "/: Input/output error"});
      EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
    }
  }
}

// ---- What a killed replacement leaves, and RemoveStaleTemporaries ----

// The replacement's whole sequence of calls, with SIGKILL before or after
// each one in turn: the file is always the old or the new document byte for
// byte (or, for a new file, absent or the new document), or, written in
// place, torn with its old bytes in a copy in the copy directory; whatever
// else is left in the file's directory has the temporary's name and goes
// with RemoveStaleTemporaries, each named in a warning; the next replacement
// then succeeds and leaves nothing else.
TEST_F(DurableFileTest, AKillAtAnyCallLeavesAWholeFileAndTheNextRunCleansUp) {
  enum Mode { kReplacing, kCreating, kInPlace };
  TempDir copies;
  // Longer than the new document, so that a write in place stopped before
  // the cut leaves a mixture.
  const std::string longOld = "<old>" + std::string(2 * kNew.size(), 'o') + "</old>\n";
  for (Mode mode : {kReplacing, kCreating, kInPlace}) {
    const bool replacing = mode != kCreating;
    const std::string old = mode == kInPlace ? longOld : kOld;
    // The calls of a file that is a mount point: the swap fails with EBUSY.
    auto calling = [&](FaultyCalls& calls) {
      if (mode != kInPlace) return;
      calls.failCall = "renameat2";
      calls.failErrno = EBUSY;
    };
    unlink(Path().c_str());
    if (replacing) WriteFile(Path(), old);
    FaultyCalls counting;
    calling(counting);
    CDurableFile counted(counting);
    counted.SetCopyDirectory(copies.path());
    ASSERT_TRUE(counted.Replace(Path(), kNew).ok());
    const std::vector<std::string> sequence = counting.made;
    int leftovers = 0, torn = 0;
    for (size_t n = 1; n <= sequence.size(); ++n) {
      for (bool after : {false, true}) {
        SCOPED_TRACE(std::string(mode == kReplacing  ? "replacing"
                                 : mode == kCreating ? "creating"
                                                     : "in place") +
                     ", killed " + (after ? "after " : "before ") + "call " + std::to_string(n) +
                     ", " + sequence[n - 1]);
        unlink(Path().c_str());
        if (replacing) WriteFile(Path(), old);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          FaultyCalls calls;
          calling(calls);
          size_t made = 0;
          auto kill = [&](const std::string&) {
            if (++made == n) raise(SIGKILL);
          };
          if (after)
            calls.afterCall = kill;
          else
            calls.onCall = kill;
          CDurableFile file(calls);
          file.SetCopyDirectory(copies.path());
          file.Replace(Path(), kNew);
          _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        const std::string now = ReadFile(Path());
        if (replacing) {
          bool copied = false;
          for (const std::string& name : Entries(copies.path()))
            copied |= ReadFile(copies.PathTo(name)) == old;
          torn += now != old && now != kNew;
          EXPECT_TRUE(now == old || now == kNew || (mode == kInPlace && copied)) << now;
        } else {
          EXPECT_TRUE(ModeOf(Path()) == 0 || now == kNew) << now;
        }
        std::filesystem::remove_all(copies.path());
        mkdir(copies.path().c_str(), 0700);
        std::set<std::string> left = Entries(dir_.path());
        left.erase("policy.xml");
        std::set<std::string> warnings;
        for (const std::string& name : left) {
          EXPECT_TRUE(IsTemporaryName(name)) << name;
          warnings.insert("removed " + dir_.PathTo(name) +
                          ", left behind by an earlier replacement of " + Path() +
                          " that did not finish");
        }
        leftovers += static_cast<int>(left.size());

        testsupport::LogCapture cap;
        EXPECT_TRUE(RemoveStaleTemporaries(Path()));
        for (const auto& record : cap.records()) EXPECT_EQ(record.severity, 'W');
        const std::vector<std::string> messages = cap.messages();
        EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), warnings);
        ASSERT_TRUE(CDurableFile().Replace(Path(), kNew).ok());
        EXPECT_EQ(ReadFile(Path()), kNew);
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});
      }
    }
    // The table reaches the points where a temporary file exists, and in
    // place those where the file is torn.
    EXPECT_GT(leftovers, 0);
    if (mode == kInPlace) {
      EXPECT_GT(torn, 0);
    }
  }
}

// Only regular files of this user's with exactly the temporary's name go.
TEST_F(DurableFileTest, RemoveStaleTemporariesRemovesNothingElse) {
  WriteFile(Path(), kOld);
  const std::set<std::string> kept = {
      "policy.xml",         ".policy.xml.AbC12",  ".policy.xml.AbC1234", ".policy.xml.AbC-12",
      "policy.xml.AbC123",  ".policy.xmlxAbC123", ".other.xml.AbC123",   ".policy.xml.Lnk123",
      ".policy.xml.Dir123", ".policy.xml.Fif123", ".policy.xml.Usr123",  ".policy.xml.lock",
  };
  for (const std::string& name : kept) {
    if (name == "policy.xml") continue;
    if (name == ".policy.xml.Lnk123") {
      ASSERT_EQ(symlink("policy.xml", dir_.PathTo(name).c_str()), 0);
    } else if (name == ".policy.xml.Dir123") {
      ASSERT_EQ(mkdir(dir_.PathTo(name).c_str(), 0700), 0);
    } else if (name == ".policy.xml.Fif123") {
      ASSERT_EQ(mkfifo(dir_.PathTo(name).c_str(), 0600), 0);
    } else {
      WriteFile(dir_.PathTo(name), "x");
    }
  }
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir_.PathTo(".policy.xml.Usr123").c_str(), 4321, 4321), 0);
  } else {
    unlink(dir_.PathTo(".policy.xml.Usr123").c_str());
  }
  WriteFile(dir_.PathTo(".policy.xml.AbC123"), kOld);
  WriteFile(dir_.PathTo(".policy.xml.000000"), "");

  testsupport::LogCapture cap;
  EXPECT_TRUE(RemoveStaleTemporaries(Path()));
  std::set<std::string> expected = kept;
  if (!root) expected.erase(".policy.xml.Usr123");
  EXPECT_EQ(Entries(dir_.path()), expected);
  ASSERT_EQ(cap.records().size(), 2u);
  std::set<std::string> named;
  for (const std::string& message : cap.messages()) named.insert(message);
  EXPECT_EQ(named,
            (std::set<std::string>{
                "removed " + dir_.PathTo(".policy.xml.000000") +
                    ", left behind by an earlier replacement of " + Path() + " that did not finish",
                "removed " + dir_.PathTo(".policy.xml.AbC123") +
                    ", left behind by an earlier replacement of " + Path() + " that did not finish",
            }));
  EXPECT_EQ(ReadFile(Path()), kOld);
}

// The leftovers of a link's target lie beside the target; a directory that
// does not exist has none; a leftover that cannot be removed is a warning
// and a false result.
TEST_F(DurableFileTest, RemoveStaleTemporariesFollowsALinkAndReportsWhatItCannotRemove) {
  TempDir other;
  const std::string target = other.Write("real.xml", kOld);
  ASSERT_EQ(symlink(target.c_str(), Path().c_str()), 0);
  other.Write(".real.xml.a1b2c3", kOld);
  other.Write(".real.xml.d4e5f6", kOld);
  {
    testsupport::LogCapture cap;
    FaultyCalls calls;
    calls.failCall = "unlink";
    calls.failErrno = EACCES;
    EXPECT_FALSE(RemoveStaleTemporaries(Path(), calls));
    ASSERT_EQ(cap.records().size(), 2u);
    EXPECT_EQ(cap.records()[0].severity, 'W');
    EXPECT_EQ(cap.records()[1].severity, 'W');
    EXPECT_EQ(Entries(other.path()).size(), 2u);
    const std::string failed =
        cap.messages()[0].find("could not remove") == 0 ? cap.messages()[0] : cap.messages()[1];
    EXPECT_EQ(failed.rfind("could not remove " + other.path() + "/.real.xml.", 0), 0u) << failed;
    EXPECT_NE(
        failed.find(", left behind by an earlier replacement of " + target + ": Permission denied"),
        std::string::npos)
        << failed;
  }
  EXPECT_TRUE(RemoveStaleTemporaries(Path()));
  EXPECT_EQ(Entries(other.path()), std::set<std::string>{"real.xml"});
  EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"policy.xml"});

  testsupport::LogCapture cap;
  EXPECT_TRUE(RemoveStaleTemporaries(dir_.PathTo("missing/policy.xml")));
  // Nor one below a file.
  WriteFile(dir_.PathTo("file"), "x");
  EXPECT_TRUE(RemoveStaleTemporaries(dir_.PathTo("file/policy.xml")));
  EXPECT_TRUE(RemoveStaleTemporaries(dir_.PathTo("file/below/policy.xml")));
  EXPECT_TRUE(cap.records().empty());
}

// After a swap the old file stays under the temporary name until it is
// removed; a removal that fails leaves the new file in place, and says so.
// So does the removal of the temporary file after a failure.
TEST_F(DurableFileTest, AnOldCopyThatCannotBeRemovedIsAWarning) {
  WriteFile(Path(), kOld);
  FaultyCalls calls;
  calls.failCall = "unlink";
  calls.failErrno = EPERM;
  const CDurableFile::Status status = CDurableFile(calls).Replace(Path(), kNew);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(ReadFile(Path()), kNew);
  std::set<std::string> left = Entries(dir_.path());
  left.erase("policy.xml");
  ASSERT_EQ(left.size(), 1u);
  const std::string copy = dir_.PathTo(*left.begin());
  EXPECT_EQ(ReadFile(copy), kOld);
  EXPECT_EQ(status.warnings(),
            std::vector<std::string>{"could not remove " + copy + ", the previous contents of " +
                                     Path() + ": Operation not permitted"});

  unlink(copy.c_str());
  FaultyCalls failing;
  failing.failCall = "write";
  failing.failErrno = ENOSPC;
  failing.AlsoFail("unlink", 1, EPERM);
  const CDurableFile::Status failed = CDurableFile(failing).Replace(Path(), kOld);
  EXPECT_EQ(failed.ToString(), "write failed on " + Path() + ": No space left on device");
  EXPECT_EQ(ReadFile(Path()), kNew);
  left = Entries(dir_.path());
  left.erase("policy.xml");
  ASSERT_EQ(left.size(), 1u);
  const std::string temporary = dir_.PathTo(*left.begin());
  EXPECT_EQ(ReadFile(temporary), "");
  EXPECT_EQ(failed.warnings(),
            std::vector<std::string>{"could not remove " + temporary +
                                     ", the temporary file of a replacement of " + Path() +
                                     ": Operation not permitted"});
}

}  // namespace
