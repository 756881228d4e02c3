#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "nb_core/regular_file.hpp"
#include "support/temp_dir.hpp"

namespace nb_core {
namespace {

TEST(RegularFile, OnlyRegularFilesAndNeverPastTheBound) {
  nimbra::testing::TempDir tmp;
  tmp.file("a.txt", "abcdef");
  tmp.dir("ordner");
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
  auto vault = VaultDir::open(tmp.path());
  ASSERT_TRUE(vault.has_value());

  auto fd = open_regular(*vault, "a.txt");
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(read_limited(fd->get(), 6).value(), "abcdef");
  EXPECT_EQ(read_limited(fd->get(), 5).error().os_error(), EFBIG);

  EXPECT_EQ(open_regular(*vault, "pipe").error().os_error(), kNotRegularFile);
  EXPECT_EQ(open_regular(*vault, "ordner").error().os_error(), EISDIR);
  EXPECT_EQ(open_regular_outside(tmp.path() / "pipe").error().message(), "not a regular file");
  EXPECT_EQ(open_regular_outside(tmp.path() / "fehlt").error().os_error(), ENOENT);

  // A file that claims no size (as /proc files do) is read up to the bound.
  auto proc = open_regular_outside("/proc/self/status");
  ASSERT_TRUE(proc.has_value());
  EXPECT_EQ(read_limited(proc->get(), 4).error().os_error(), EFBIG);
  EXPECT_TRUE(read_limited(proc->get(), 1u << 20).has_value());
}

}  // namespace
}  // namespace nb_core
