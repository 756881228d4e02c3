/*
 * Follows descriptors of /dev/null through the moves, destruction and release of Fd, and asks the
 * kernel after each scope whether the number is still open.
 */
#include "nb_core/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace nb_core {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhateverHandsItOn) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));  // the moved-from one owns nothing
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  // All three owners are destroyed by now, and c held the descriptor.
  EXPECT_FALSE(is_open(raw));

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    Fd d(kept);
    EXPECT_EQ(d.release(), kept);
  }
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

}  // namespace
}  // namespace nb_core
