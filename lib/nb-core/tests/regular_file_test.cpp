/*
 * Checks that files are opened only when regular and read only within a bound. The two readers
 * treat the bound differently: read_limited fails with EFBIG when there is more, while read_head
 * returns what fits. Files under /proc serve as input because they report size zero yet have
 * content, so a reader that trusts the size would return nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "nb_core/regular_file.hpp"
#include "support/temp_dir.hpp"

namespace nb_core {
namespace {

TEST(RegularFile, OnlyRegularFilesAndNeverPastTheBound) {
  nimbra::testing::TempDir tmp;
  tmp.file("a.txt", "abcdef");
  tmp.dir("ordner");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
  auto vault = VaultDir::open(tmp.path());
  ASSERT_TRUE(vault.has_value());

  auto fd = open_regular(*vault, "a.txt");
  ASSERT_TRUE(fd.has_value());
  // A bound equal to the size is enough; one byte less is an error, not a shortened text.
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

TEST(RegularFile, HeadStopsAtTheBoundWhateverTheFileClaims) {
  nimbra::testing::TempDir tmp;
  tmp.file("a.txt", "abcdef");
  auto vault = VaultDir::open(tmp.path());
  ASSERT_TRUE(vault.has_value());
  auto fd = open_regular(*vault, "a.txt");
  ASSERT_TRUE(fd.has_value());
  // The same descriptor serves every round, so each read has to start at the beginning wherever
  // the last one ended.
  for (auto [limit, head] : {std::pair<size_t, std::string>{0, ""}, {3, "abc"}, {6, "abcdef"}, {100, "abcdef"}})
    EXPECT_EQ(read_head(fd->get(), limit).value(), head) << limit;

  // Past the size a /proc file claims (none), beyond the first buffer.
  auto proc = open_regular_outside("/proc/self/maps");
  ASSERT_TRUE(proc.has_value());
  auto whole = read_head(proc->get(), 64u << 20);
  ASSERT_TRUE(whole.has_value());
  ASSERT_GT(whole->size(), 4096u);
  EXPECT_EQ(read_head(proc->get(), 5000).value().size(), 5000u);

  // In pieces, past the size the file claims, all of it once.
  std::string chunked;
  ASSERT_TRUE(read_chunks(proc->get(), [&](std::string_view piece) { chunked += piece; }));
  EXPECT_GT(chunked.size(), 4096u);
  // The process's mappings can change between two reads, so just the start is compared, not the
  // whole text.
  EXPECT_EQ(chunked.substr(0, 64), whole->substr(0, 64));
  std::string small;
  ASSERT_TRUE(read_chunks(fd->get(), [&](std::string_view piece) { small += piece; }));
  EXPECT_EQ(small, "abcdef");
}

}  // namespace
}  // namespace nb_core
