#include "vpn/tools/EnableFIPS/PolicyState.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FaultyFileCalls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kA[] = "<policy>A</policy>\n";
const char kB[] = "<policy>B, longer</policy>\n";

PolicyRecord RecordFor(const std::string& digest, std::vector<std::string> arguments = {}) {
  PolicyRecord record;
  record.sha256 = digest;
  record.time = 1800000000;
  record.arguments = std::move(arguments);
  return record;
}

const std::string kDigest(64, 'a');

class PolicyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the state directory is trusted only when root owns it";
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
  }
  std::string State() const { return dir_.PathTo("state"); }
  std::string Policy() const { return dir_.PathTo("policy.xml"); }

  TempDir dir_;
};

// Every write keeps what it replaced, and the record says what it wrote;
// putting the previous document back keeps the one it replaces in its turn.
TEST_F(PolicyStateTest, AReplacementKeepsThePreviousDocumentAndRecordsTheNewOne) {
  {
    CPolicyState state(State());
    EXPECT_FALSE(state.Trusted());  // Not there yet, and no warning for that.
    ASSERT_TRUE(state.Replace(Policy(), kA, RecordFor(kDigest, {"fm=false", "upal=\xff"})).ok());
    std::string previous;
    EXPECT_FALSE(state.ReadPrevious(previous));  // There was no policy to keep.
  }
  CPolicyState state(State());
  ASSERT_TRUE(state.Replace(Policy(), kB, RecordFor(kDigest)).ok());
  std::string previous;
  ASSERT_TRUE(state.ReadPrevious(previous));
  EXPECT_EQ(kA, previous);
  ASSERT_TRUE(state.Replace(Policy(), previous, RecordFor(kDigest)).ok());
  EXPECT_EQ(kA, ReadFile(Policy()));
  ASSERT_TRUE(state.ReadPrevious(previous));
  EXPECT_EQ(kB, previous);

  testsupport::LogCapture cap;
  PolicyRecord read;
  ASSERT_TRUE(CPolicyState(State()).ReadRecord(read));
  EXPECT_EQ(kDigest, read.sha256);
  EXPECT_EQ(1800000000, read.time);
  EXPECT_TRUE(read.arguments.empty());
  EXPECT_TRUE(cap.records().empty());
  struct stat info;
  ASSERT_EQ(0, stat(State().c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 07777);
}

// What root alone does not control, and records that are not the tool's, are
// ignored with one warning each; nothing fails.
TEST_F(PolicyStateTest, AnUntrustedDirectoryOrAMalformedRecordIsIgnoredWithAWarning) {
  const std::string good =
      "{\"sha256\":\"" + kDigest + "\",\"time\":5,\"restored\":false,\"arguments\":[\"a=b\"]}";
  const struct {
    const char* name;
    mode_t directoryMode;
    uid_t directoryOwner;
    std::string record;
    mode_t recordMode;
    bool trusted;
    bool read;
  } cases[] = {
      {"trusted", 0755, 0, good, 0644, true, true},
      {"group-writable directory", 0775, 0, good, 0644, false, false},
      {"world-writable directory", 0757, 0, good, 0644, false, false},
      {"directory of another user", 0755, 1, good, 0644, false, false},
      {"group-writable record", 0755, 0, good, 0664, true, false},
      {"not JSON", 0755, 0, "sha256 aaaa\n", 0644, true, false},
      {"cut short", 0755, 0, good.substr(0, good.size() - 2), 0644, true, false},
      {"digest not hex", 0755, 0,
       "{\"sha256\":\"" + std::string(64, 'z') +
           "\",\"time\":5,\"restored\":false,\"arguments\":[]}",
       0644, true, false},
      {"time a string", 0755, 0,
       "{\"sha256\":\"" + kDigest + "\",\"time\":\"5\",\"restored\":false,\"arguments\":[]}", 0644,
       true, false},
      {"argument a number", 0755, 0,
       "{\"sha256\":\"" + kDigest + "\",\"time\":5,\"restored\":false,\"arguments\":[1]}", 0644,
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(State());
    ASSERT_EQ(0, mkdir(State().c_str(), 0700));
    ASSERT_TRUE(WriteFile(State() + "/record.json", c.record));
    ASSERT_TRUE(WriteFile(State() + "/previous.xml", kA));
    ASSERT_EQ(0, chmod((State() + "/record.json").c_str(), c.recordMode));
    ASSERT_EQ(0, chmod(State().c_str(), c.directoryMode));
    ASSERT_EQ(0, chown(State().c_str(), c.directoryOwner, 0));
    ASSERT_TRUE(WriteFile(Policy(), kB));

    testsupport::LogCapture cap;
    CPolicyState state(State());
    PolicyRecord record;
    EXPECT_EQ(c.read, state.ReadRecord(record));
    std::string previous;
    EXPECT_EQ(c.trusted, state.ReadPrevious(previous));
    EXPECT_EQ(c.trusted, state.Trusted());
    // A run that writes goes on: the policy is replaced, the state left alone.
    EXPECT_TRUE(state.Replace(Policy(), kA, RecordFor(kDigest)).ok());
    EXPECT_EQ(kA, ReadFile(Policy()));
    if (!c.trusted) {
      EXPECT_EQ(kA, ReadFile(State() + "/previous.xml"));
      EXPECT_EQ(c.record, ReadFile(State() + "/record.json"));
    }
    const std::vector<std::string> messages = cap.messages();
    EXPECT_EQ(c.read ? 0u : 1u, messages.size()) << ::testing::PrintToString(messages);
    for (const auto& r : cap.records()) EXPECT_EQ('W', r.severity) << r.message;
  }
}

// Putting the previous document back, killed before or after each call it
// makes, replacing the file or (where it cannot be renamed over, a mount
// point) writing the shorter document into it in place: after the next
// run's recovery, each of the two documents is still either the policy or
// the previous one, and what is left is clean.
TEST_F(PolicyStateTest, ARestoreKilledAtAnyCallLosesNeitherDocument) {
  const auto reset = [&] {
    std::filesystem::remove_all(State());
    ASSERT_TRUE(WriteFile(Policy(), kA));
    CPolicyState state(State());
    ASSERT_TRUE(state.Replace(Policy(), kB, RecordFor(kDigest)).ok());
  };
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced");
    // The calls of a file that is a mount point: the swap fails with EBUSY.
    const auto calling = [inPlace](testsupport::FaultyFileCalls& calls) {
      if (!inPlace) return;
      calls.failCall = "renameat2";
      calls.failErrno = EBUSY;
    };
    reset();
    testsupport::FaultyFileCalls counting;
    calling(counting);
    {
      CPolicyState state(State(), counting);
      std::string previous;
      ASSERT_TRUE(state.ReadPrevious(previous));
      ASSERT_TRUE(state.Replace(Policy(), previous, RecordFor(kDigest)).ok());
    }
    const std::vector<std::string> sequence = counting.made;
    for (size_t n = 1; n <= sequence.size(); ++n) {
      for (bool after : {false, true}) {
        SCOPED_TRACE(std::string(after ? "after " : "before ") + "call " + std::to_string(n) +
                     ", " + sequence[n - 1]);
        reset();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          testsupport::FaultyFileCalls calls;
          calling(calls);
          size_t made = 0;
          auto kill = [&](const std::string&) {
            if (++made == n) raise(SIGKILL);
          };
          (after ? calls.afterCall : calls.onCall) = kill;
          CPolicyState state(State(), calls);
          std::string previous;
          if (state.ReadPrevious(previous)) state.Replace(Policy(), previous, RecordFor(kDigest));
          _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        CPolicyState state(State());
        state.Recover(Policy());
        std::string previous;
        ASSERT_TRUE(state.ReadPrevious(previous));
        const std::string policy = ReadFile(Policy());
        EXPECT_TRUE((policy == kA && previous == kB) || (policy == kB && previous == kA))
            << policy << " / " << previous;
        // The next restore then works from a clean state directory.
        ASSERT_TRUE(state.Replace(Policy(), previous, RecordFor(kDigest)).ok());
        EXPECT_EQ(previous, ReadFile(Policy()));
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(State()))
          left.insert(entry.path().filename().string());
        EXPECT_EQ((std::set<std::string>{"previous.xml", "record.json"}), left);
      }
    }
  }
}

}  // namespace
