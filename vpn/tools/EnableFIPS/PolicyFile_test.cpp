/*
 * Checks what PolicyFile and ReadPolicyFile report for each kind of thing a temporary directory
 * can hold at the path: a regular file, links (good, dangling, looping, to a device), a FIFO, a
 * socket, the directory itself and names below a file or a missing name. Each case compares the
 * path, result, content, reason and notRegular, then checks that the free function agrees.
 */
#include "vpn/tools/EnableFIPS/PolicyFile.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/TestFiles.h"
#include "vpn/Common/Utility/UniqueFd.h"

namespace {

TEST(PolicyFileTest, ReadsRegularFilesAndTellsWhatElseIsThere) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The length argument keeps the embedded NUL, which a C string would cut off; the missing last
  // newline shows that trailing bytes are kept.
  const std::string bytes = std::string("<a>\0\xFF\n", 6) + "no newline";
  const std::string file = dir.Write("file", bytes);
  const std::string fifo = dir.PathTo("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, symlink(file.c_str(), dir.PathTo("link").c_str()));
  ASSERT_EQ(0, symlink(dir.PathTo("nowhere").c_str(), dir.PathTo("dangling").c_str()));
  ASSERT_EQ(0, symlink("/dev/null", dir.PathTo("device").c_str()));
  // A link to itself: open fails with ELOOP, lstat succeeds and stat fails, so notRegular is true.
  ASSERT_EQ(0, symlink(dir.PathTo("loop").c_str(), dir.PathTo("loop").c_str()));
  const UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.PathTo("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // bind leaves a socket node at the path; opening it fails, which gives the ENXIO text.
  ASSERT_EQ(0, bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  const struct {
    std::string name;
    PolicyFileRead result;
    std::string content, reason;
    bool notRegular;
  } cases[] = {
      {"file", PolicyFileRead::kRead, bytes, "", false},
      {"link", PolicyFileRead::kRead, bytes, "", false},
      {"missing", PolicyFileRead::kMissing, "", "", false},
      {"dangling", PolicyFileRead::kUnreadable, "", "No such file or directory", true},
      {"loop", PolicyFileRead::kUnreadable, "", "Too many levels of symbolic links", true},
      {"fifo", PolicyFileRead::kUnreadable, "", "not a regular file", true},  // Without waiting.
      {"device", PolicyFileRead::kUnreadable, "", "not a regular file", true},
      {"socket", PolicyFileRead::kUnreadable, "", "No such device or address", true},
      {"", PolicyFileRead::kUnreadable, "", "not a regular file", true},  // The directory itself.
      // The directory above cannot be what it should: no file is said to be there.
      {"file/below", PolicyFileRead::kUnreadable, "", "Not a directory", false},
      {"missing/below", PolicyFileRead::kMissing, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "file/below" fails with ENOTDIR at both open and lstat, so it is unreadable but not
    // notRegular; "missing/below" gets ENOENT and counts as missing.
    const PolicyFile read(dir.PathTo(c.name));
    EXPECT_EQ(dir.PathTo(c.name), read.path());
    EXPECT_EQ(c.result, read.result());
    EXPECT_EQ(c.content, read.content());
    EXPECT_EQ(c.reason, read.reason());
    EXPECT_EQ(c.notRegular, read.notRegular());
    // content starts as "old" to prove ReadPolicyFile overwrites it, even with the empty content
    // of a failed read.
    std::string content = "old", reason;
    EXPECT_EQ(c.result, ReadPolicyFile(dir.PathTo(c.name), content, reason));
    EXPECT_EQ(c.content, content);
    EXPECT_EQ(c.reason, reason);
  }
}

}  // namespace
