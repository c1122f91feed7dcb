/*
 * Exercises Directory against a fresh temporary directory, capturing CAppLog records with
 * LogCapture to check which function logged, with what severity and what text. A failing closedir
 * is forced by closing the stream's descriptor behind the object's back, found through
 * /proc/self/fd. Descriptor reuse is measured by opening /dev/null.
 */
#include "vpn/Common/Utility/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

using testsupport::FunctionOf;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> Entries(Directory& directory) {
  std::vector<std::string> names;
  std::string name;
  while (directory.GetNextEntry(name) == 0) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Closes, behind the Directory's back, the descriptor of the stream open on
// path, so that its closedir fails with EBADF. False when none was found.
bool CloseStreamDescriptor(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  int own = dirfd(fds);
  int found = -1;
  while (const dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    // The listing's own descriptor also shows up in /proc/self/fd and is skipped; "." and ".." are
    // skipped by name, since atoi would read them as 0.
    if (entry->d_name[0] == '.' || fd == own) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not terminate its result, so length bounds the string; a match needs the link
    // text to equal path exactly.
    ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::string(target, length) == path) found = fd;
  }
  closedir(fds);
  return found >= 0 && close(found) == 0;
}

int LowestFreeDescriptor() {
  // open takes the lowest free descriptor, so its number, closed again at once, is that lowest
  // free one.
  int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) close(fd);
  return fd;
}

class DirectoryTest : public ::testing::Test {
 protected:
  // Every test works inside dir_, so none runs when the temporary directory could not be made.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

TEST_F(DirectoryTest, EnumeratesEveryEntry) {
  WriteFile(dir_.PathTo("a"), "");
  ASSERT_EQ(0, mkdir(dir_.PathTo("b").c_str(), 0700));
  uint32_t rc = 1;
  Directory directory(rc, dir_.path());
  ASSERT_EQ(0u, rc);
  EXPECT_EQ((std::vector<std::string>{".", "..", "a", "b"}), Entries(directory));
  std::string name = "kept";
  EXPECT_EQ(DIRECTORY_ERROR_NO_MORE_FILES, directory.GetNextEntry(name));
  EXPECT_EQ("kept", name);
}

TEST_F(DirectoryTest, OpenFailuresLeaveNoStream) {
  LogCapture cap;
  WriteFile(dir_.PathTo("file"), "x");
  struct Case {
    std::string path;
    uint32_t expected;
  } cases[] = {
      {"", DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED},
      {dir_.PathTo("missing"), DIRECTORY_ERROR_DIRECTORY_NOT_FOUND},
      {dir_.PathTo("file"), DIRECTORY_ERROR_DIRECTORY_NOT_FOUND},
  };
  // A regular file fails to open as a directory just as a missing path does, and none of the three
  // cases logs, since close with no stream returns 0 quietly.
  for (const Case& c : cases) {
    uint32_t rc = 0;
    Directory directory(rc, c.path);
    EXPECT_EQ(c.expected, rc) << c.path;
    std::string name;
    EXPECT_EQ(DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED, directory.GetNextEntry(name));
    EXPECT_EQ(0u, directory.close());
  }
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(DirectoryTest, OpenClosesThePreviousStream) {
  ASSERT_EQ(0, mkdir(dir_.PathTo("empty").c_str(), 0700));
  WriteFile(dir_.PathTo("file"), "");
  uint32_t rc = 1;
  Directory directory(rc, dir_.path());
  ASSERT_EQ(0u, rc);
  std::string name;
  ASSERT_EQ(0u, directory.GetNextEntry(name));
  // The first stream's descriptor is given back and reused by the second,
  // so the lowest free descriptor stays the same.
  int before = LowestFreeDescriptor();
  ASSERT_EQ(0u, directory.Open(dir_.PathTo("empty")));
  EXPECT_EQ((std::vector<std::string>{".", ".."}), Entries(directory));
  // Had Open leaked the first stream, the second would take a higher descriptor and the lowest
  // free one would move up by one.
  EXPECT_EQ(before, LowestFreeDescriptor());
}

TEST_F(DirectoryTest, FailedClosedirIsReportedOnceAndNeverRepeated) {
  LogCapture cap;
  uint32_t rc = 1;
  Directory directory(rc, dir_.path());
  ASSERT_EQ(0u, rc);
  ASSERT_TRUE(CloseStreamDescriptor(dir_.path()));
  EXPECT_EQ(DIRECTORY_ERROR_UNEXPECTED, directory.close());
  EXPECT_EQ(0u, directory.close());  // The stream is gone.
  // Only closedir's own record appears: the second close finds a null handle and logs nothing.
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ("close", FunctionOf(cap.records()[0]));
  EXPECT_EQ('E', cap.records()[0].severity);
  // The raw errno goes in as the code, so the catalogue has no description for it, and the
  // strerror text follows as the message.
  EXPECT_EQ("Invoked Function: closedir\nReturn Code: 9 (0x00000009)\nDescription: unknown\n" +
                std::string(std::strerror(EBADF)),
            cap.messages()[0]);
}

TEST_F(DirectoryTest, OpenOverAFailingCloseReturnsItsCode) {
  LogCapture cap;
  uint32_t rc = 1;
  Directory directory(rc, dir_.path());
  ASSERT_EQ(0u, rc);
  ASSERT_TRUE(CloseStreamDescriptor(dir_.path()));
  EXPECT_EQ(DIRECTORY_ERROR_UNEXPECTED, directory.Open(dir_.path()));
  // close logs the closedir failure, then Open logs the code that close returned as its own error.
  ASSERT_EQ(2u, cap.records().size());
  EXPECT_EQ("close", FunctionOf(cap.records()[0]));
  EXPECT_EQ("Open", FunctionOf(cap.records()[1]));
  EXPECT_EQ('E', cap.records()[1].severity);
  // The catalogue code is printed as signed decimal and as hex, followed by its name.
  EXPECT_EQ(0u, cap.messages()[1].find("Invoked Function: Directory::close\nReturn Code: "
                                       "-27852791 (0xFE570009)\nDescription: "
                                       "DIRECTORY_ERROR_UNEXPECTED\n"));
  EXPECT_EQ(0u, directory.Open(dir_.path()));  // Nothing left to close.
}

TEST_F(DirectoryTest, DestructorReportsAFailingCloseAsWarning) {
  LogCapture cap;
  {
    uint32_t rc = 1;
    Directory directory(rc, dir_.path());
    ASSERT_EQ(0u, rc);
    ASSERT_TRUE(CloseStreamDescriptor(dir_.path()));
  }
  // Leaving the scope ran the destructor: first the closedir record from close, then the
  // destructor's own record of the code.
  ASSERT_EQ(2u, cap.records().size());
  EXPECT_EQ("close", FunctionOf(cap.records()[0]));
  EXPECT_EQ("~Directory", FunctionOf(cap.records()[1]));
  // The same failure that Open logs as an error is only a warning from the destructor.
  EXPECT_EQ('W', cap.records()[1].severity);
  EXPECT_EQ(0u, cap.messages()[1].find("Invoked Function: Directory::close\n"));
}

TEST_F(DirectoryTest, CreateNewDirectoryMakesEveryLevel) {
  LogCapture cap;
  const std::string path = dir_.PathTo("x/y/z");
  EXPECT_EQ(0u, Directory::CreateNewDirectory(path, true));
  EXPECT_TRUE(IsDirectory(path));
  struct stat info;
  ASSERT_EQ(0, stat(dir_.PathTo("x").c_str(), &info));
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0770u & ~mask, info.st_mode & 0777u);
  // For "t/" the last prefix is the whole "t/", which mkdir meets with EEXIST once "t" exists, and
  // that is accepted.
  EXPECT_EQ(0u, Directory::CreateNewDirectory(dir_.PathTo("t/"), false));  // Trailing "/".
  EXPECT_TRUE(IsDirectory(dir_.PathTo("t")));
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(DirectoryTest, CreateNewDirectoryOnAnExistingDirectory) {
  LogCapture cap;
  EXPECT_EQ(0u, Directory::CreateNewDirectory(dir_.path(), false));
  EXPECT_EQ(DIRECTORY_ERROR_DIRECTORY_ALREADY_EXISTS,
            Directory::CreateNewDirectory(dir_.path(), true));
  // An empty path is refused before any probe or mkdir, so it logs nothing either.
  EXPECT_EQ(DIRECTORY_ERROR_BAD_PARAMETER, Directory::CreateNewDirectory("", false));
  EXPECT_TRUE(cap.records().empty());
}

TEST_F(DirectoryTest, CreateNewDirectoryBelowARegularFile) {
  LogCapture cap;
  WriteFile(dir_.PathTo("file"), "x");
  EXPECT_EQ(DIRECTORY_ERROR_FAILED_TO_CREATE_DIR,
            Directory::CreateNewDirectory(dir_.PathTo("file/sub"), false));
  // Every level up to the regular file meets EEXIST; only the mkdir of "file/sub" fails, giving
  // the single record.
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ("CreateNewDirectory", FunctionOf(cap.records()[0]));
  EXPECT_EQ(
      "Invoked Function: ::CreateDirectory\nReturn Code: 20 (0x00000014)\nDescription: "
      "unknown\n",
      cap.messages()[0]);
  cap.clear();

  // Every mkdir meets EEXIST; only the confirming open finds out.
  EXPECT_EQ(DIRECTORY_ERROR_DIRECTORY_NOT_FOUND,
            Directory::CreateNewDirectory(dir_.PathTo("file"), false));
  // The failure surfaces as the confirming open's DIRECTORY_ERROR_DIRECTORY_NOT_FOUND, logged
  // under Directory::Directory.
  ASSERT_EQ(1u, cap.records().size());
  EXPECT_EQ("CreateNewDirectory", FunctionOf(cap.records()[0]));
  EXPECT_EQ(0u, cap.messages()[0].find("Invoked Function: Directory::Directory\nReturn Code: "
                                       "-27852789 (0xFE57000B)"));
}

}  // namespace
