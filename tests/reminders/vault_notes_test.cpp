#include "reminders/vault_notes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "nb_vault/note_file.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::reminders {
namespace {

// The runs read whatever a vault holds under a note's name: a folder, a pipe
// or a file far larger than any note is refused with a message, never read.
TEST(ReminderNotes, ReadsOnlyRegularNotesWithinTheNotesBound) {
  testing::TempDir tmp;
  tmp.file("a.md", "- [ ] Milch\n");
  tmp.file("latin1.md", "caf\xE9\n");
  tmp.dir("Ordner.md");
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.md").c_str(), 0600), 0);
  tmp.file("big.md");
  // Sparse: the bound is judged by the size, so nothing of it is read.
  ASSERT_EQ(::truncate((tmp.path() / "big.md").c_str(), static_cast<off_t>(nb_vault::note_file::kMaxNoteBytes + 1)), 0);
  auto vault = nb_core::VaultDir::open(tmp.path());
  ASSERT_TRUE(vault.has_value());

  EXPECT_EQ(read_note_text(*vault, tmp.path() / "a.md").value(), "- [ ] Milch\n");
  struct Case {
    const char* name;
    std::string message;
    int os_error;
  };
  const Case refused[] = {
      {"Ordner.md", "not a regular file", 0},
      {"pipe.md", "not a regular file", 0},
      {"big.md", "file is too large (67108865 bytes, at most 64 MiB)", EFBIG},
      {"latin1.md", "stream did not contain valid UTF-8", 0},
      {"fehlt.md", "", ENOENT},
  };
  for (const auto& c : refused) {
    auto text = read_note_text(*vault, tmp.path() / c.name);
    ASSERT_FALSE(text.has_value()) << c.name;
    if (!c.message.empty()) { EXPECT_EQ(text.error().message(), c.message) << c.name; }
    if (c.os_error > 0) { EXPECT_EQ(text.error().os_error(), c.os_error) << c.name; }
  }
}

}  // namespace
}  // namespace nimbra::reminders
