/*
 * Checks that a file descriptor has one owner at a time through moves, reset and release.
 */
#include "core/files/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

// F_GETFD fails on a closed descriptor and changes nothing on an open one.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyOnceWhoeverEndsUpOwningIt) {
  int fd = -1;
  {
    ks::UniqueFd a(openNull());
    fd = a.get();
    ASSERT_TRUE(isOpen(fd));
    ks::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), fd);
    ks::UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), fd);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, ResetClosesTheOldOneAndReleaseHandsItOver) {
  ks::UniqueFd owner(openNull());
  const int first = owner.get();
  // Opened while first is still open, so the numbers differ and the check on first cannot hit
  // second by reuse.
  const int second = openNull();
  owner.reset(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(owner.release(), second);
  EXPECT_FALSE(owner);
  owner.reset();  // owns nothing: nothing to close
  EXPECT_TRUE(isOpen(second));
  ::close(second);
  EXPECT_FALSE(ks::UniqueFd(-1));  // a failed open owns nothing
}

}  // namespace
