// The descriptor owner: each descriptor is closed once, by its last owner, and never after it
// was released.
#include "print_core/util/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolv {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesEachDescriptorOnceByItsLastOwner) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int read_end = ends[0], write_end = ends[1];
  {
    UniqueFd a(read_end);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(b.get(), read_end);
    UniqueFd& same = b;
    b = std::move(same);  // onto itself: kept
    EXPECT_TRUE(is_open(read_end));

    UniqueFd c(write_end);
    c = std::move(b);  // the write end goes now, the read end moves on
    EXPECT_FALSE(is_open(write_end));
    EXPECT_TRUE(is_open(read_end));
    EXPECT_EQ(c.get(), read_end);
  }
  EXPECT_FALSE(is_open(read_end));
  EXPECT_EQ(UniqueFd(-5).get(), -1);  // a failed open's result holds none
}

TEST(UniqueFd, ReleaseKeepsTheDescriptorOpenAndCloseGivesTheResult) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  UniqueFd owner(fd);
  EXPECT_EQ(owner.release(), fd);
  EXPECT_FALSE(owner);
  EXPECT_TRUE(is_open(fd));

  owner.reset(fd);
  EXPECT_EQ(owner.close(), 0);
  EXPECT_FALSE(owner);
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(owner.close(), 0);  // none held: nothing closed a second time

  // Closing leaves the error an owner goes out with readable.
  {
    UniqueFd going(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(going);
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace tolv
