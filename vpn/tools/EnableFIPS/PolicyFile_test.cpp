#include "vpn/tools/EnableFIPS/PolicyFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestFiles.h"

namespace {

TEST(PolicyFileTest, ReadsRegularFilesAndTellsWhatElseIsThere) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string bytes = std::string("<a>\0\xFF\n", 6) + "no newline";
  const std::string file = dir.Write("file", bytes);
  const std::string fifo = dir.PathTo("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, symlink(file.c_str(), dir.PathTo("link").c_str()));
  ASSERT_EQ(0, symlink(dir.PathTo("nowhere").c_str(), dir.PathTo("dangling").c_str()));
  ASSERT_EQ(0, symlink("/dev/null", dir.PathTo("device").c_str()));
  const struct {
    std::string name;
    PolicyFileRead result;
    std::string content, reason;
  } cases[] = {
      {"file", PolicyFileRead::kRead, bytes, ""},
      {"link", PolicyFileRead::kRead, bytes, ""},
      {"missing", PolicyFileRead::kMissing, "", ""},
      {"dangling", PolicyFileRead::kUnreadable, "", "No such file or directory"},
      {"fifo", PolicyFileRead::kUnreadable, "", "not a regular file"},  // Without waiting.
      {"device", PolicyFileRead::kUnreadable, "", "not a regular file"},
      {"", PolicyFileRead::kUnreadable, "", "not a regular file"},  // The directory itself.
      {"file/below", PolicyFileRead::kUnreadable, "", "Not a directory"},
  };
  for (const auto& c : cases) {
    std::string content = "old", reason;
    EXPECT_EQ(c.result, ReadPolicyFile(dir.PathTo(c.name), content, reason)) << c.name;
    EXPECT_EQ(c.content, content) << c.name;
    EXPECT_EQ(c.reason, reason) << c.name;
  }
}

}  // namespace
