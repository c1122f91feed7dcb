#include "vpn/Common/Utility/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "tests/support/FaultyFileCalls.h"

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// Each way a holder lets go of its descriptor closes it exactly once, and a
// moved-from holder closes nothing.
TEST(UniqueFdTest, ClosesWhatItHoldsOnceOnEveryWayOut) {
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  {
    UniqueFd read(ends[0]);
    UniqueFd moved(std::move(read));
    EXPECT_FALSE(read.valid());
    EXPECT_EQ(ends[0], moved.get());
    UniqueFd assigned(ends[1]);
    assigned = std::move(moved);  // Closes the write end it held.
    EXPECT_FALSE(IsOpen(ends[1]));
    EXPECT_TRUE(IsOpen(ends[0]));
  }
  EXPECT_FALSE(IsOpen(ends[0]));

  testsupport::FaultyFileCalls calls;
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  {
    UniqueFd first(calls, ends[0]);
    first.reset(ends[1]);
    EXPECT_FALSE(IsOpen(ends[0]));
    errno = ENOSPC;
  }  // Leaves the caller's errno alone.
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_FALSE(IsOpen(ends[1]));
  EXPECT_EQ((std::vector<std::string>{"close", "close"}), calls.made);
}

TEST(UniqueFdTest, CloseSaysWhetherTheDescriptorClosedCleanly) {
  const struct {
    const char* name;
    int error;  // Of the close, 0 for none.
    bool ok;
  } cases[] = {{"closed", 0, true}, {"failed", EIO, false}, {"interrupted", EINTR, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FaultyFileCalls calls;
    if (c.error != 0) {
      calls.failCall = "close";
      calls.failErrno = c.error;
    }
    UniqueFd fd(calls, open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int number = fd.get();
    EXPECT_EQ(c.ok, fd.Close());
    if (!c.ok) {
      EXPECT_EQ(c.error, errno);
    }
    EXPECT_FALSE(fd.valid());
    EXPECT_FALSE(IsOpen(number));
    EXPECT_TRUE(fd.Close());  // Nothing held: nothing to close.
    EXPECT_EQ(1u, calls.made.size());
  }
}

}  // namespace
