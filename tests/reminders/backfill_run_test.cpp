// The block-id backfill through the dispatcher on a real vault and index.

#include <gtest/gtest.h>

#include <regex>

#include "support/live_vault.hpp"
#include "support/log_capture.hpp"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using testing::LiveVault;
using testing::read_text;
using testing::write_text;

TEST(BlockIdBackfill, NothingToDoWritesAndAnnouncesNothing) {
  LiveVault v(false);
  // Each line fails to qualify for a different reason: it has an id already, it is done, or it has
  // no tag. The expected skipped count of 0 shows that such lines are not counted as skipped; that
  // number is for lines that qualify but cannot be given an id.
  write_text(v.root / "n.md", "- [ ] Has #work ^id-existing01\n- [x] Done #work\n- [ ] Untagged\n");
  v.h.ok("scan_vault");
  v.clear_events();
  EXPECT_EQ(v.h.ok("reminders_assign_block_ids").dump(), R"({"assigned":0,"skipped":0,"filesTouched":0})");
  EXPECT_TRUE(v.changes().empty());
  EXPECT_EQ(read_text(v.root / "n.md"), "- [ ] Has #work ^id-existing01\n- [x] Done #work\n- [ ] Untagged\n");
}

TEST(BlockIdBackfill, GivesIdsNoteByNoteAndPassesOverWhatItCannotWrite) {
  LiveVault v(false);
  testing::TempDir outside;
  // The space and tab before the first CRLF matter: the id has to go in after the tag and before
  // that trailing whitespace, with the line ending kept.
  const std::string b =
      "- [ ] Tagged #work \t\r\n- [x] Done #work\r\n- [ ] Untagged\r\n- [ ] Has #work ^id-existing01\r\n";
  write_text(v.root / "b.md", b);
  write_text(v.root / "a.md", "- [ ] First #home\n- [ ] Edited later #home\n");
  write_text(v.root / "c.md", "- [ ] Gone soon #home\n");
  write_text(v.root / "e/f.md", "- [ ] Behind a link #home\n");
  write_text(v.root / "g.md", "- [ ] Cannot be written #home\n");
  v.h.ok("scan_vault");
  v.clear_events();

  // From here on the disk differs from what the scan indexed. The run has to notice this itself,
  // since no second scan follows.
  write_text(v.root / "a.md", "- [ ] First #home\n- [ ] Edited on disk #home\n");
  fs::remove(v.root / "c.md");
  write_text(outside.path() / "f.md", "- [ ] Behind a link #home\n");
  fs::remove_all(v.root / "e");
  fs::create_directory_symlink(outside.path(), v.root / "e");
  // A directory under the temporary file's name makes the write of g.md fail while the note itself
  // stays readable.
  fs::create_directory(v.root / "g.md.tmp");

  testing::LogCapture log({"nimbra::reminders"});
  // Assigned are First in a.md and Tagged in b.md. Skipped are the edited line in a.md and the one
  // task each in c.md, e/f.md and g.md.
  EXPECT_EQ(v.h.ok("reminders_assign_block_ids").dump(), R"({"assigned":2,"skipped":4,"filesTouched":2})");
  EXPECT_TRUE(
      std::regex_match(read_text(v.root / "a.md"),
                       std::regex("- \\[ \\] First #home \\^id-[0-9a-f]{10}\n- \\[ \\] Edited on disk #home\n")))
      << read_text(v.root / "a.md");
  const std::string b_after = read_text(v.root / "b.md");
  EXPECT_TRUE(std::regex_match(b_after, std::regex("- \\[ \\] Tagged #work \\^id-[0-9a-f]{10} \t\r\n"
                                                   "- \\[x\\] Done #work\r\n- \\[ \\] Untagged\r\n"
                                                   "- \\[ \\] Has #work \\^id-existing01\r\n")))
      << b_after;
  EXPECT_EQ(read_text(outside.path() / "f.md"), "- [ ] Behind a link #home\n");
  EXPECT_EQ(read_text(v.root / "g.md"), "- [ ] Cannot be written #home\n");
  EXPECT_EQ(v.changes(), (std::vector<std::string>{"upsert:a.md", "upsert:b.md"}));
  // Three messages against four skipped tasks: c.md, e/f.md and g.md fail as whole files, while
  // a.md is still written for its other line.
  EXPECT_EQ(log.matching("block-id backfill skipped file").size(), 3u);
  // The indexed text carries two more characters in front than the line in the file. If the id
  // were missing from the note, npos + 2 would wrap round to 1 and the comparison would fail.
  EXPECT_EQ(v.indexed_tasks("b.md").front().find("^id-"), b_after.find("^id-") + 2) << "the note was re-indexed";

  // The lines that received ids no longer qualify; the line edited on disk
  // reads as indexed now and gets its id; the others are tried again.
  v.clear_events();
  EXPECT_EQ(v.h.ok("reminders_assign_block_ids").dump(), R"({"assigned":1,"skipped":3,"filesTouched":1})");
  EXPECT_TRUE(
      std::regex_match(read_text(v.root / "a.md"), std::regex("- \\[ \\] First #home \\^id-[0-9a-f]{10}\n"
                                                              "- \\[ \\] Edited on disk #home \\^id-[0-9a-f]{10}\n")))
      << read_text(v.root / "a.md");
  EXPECT_EQ(read_text(v.root / "b.md"), b_after);
  EXPECT_EQ(v.changes(), (std::vector<std::string>{"upsert:a.md"}));
}

}  // namespace
}  // namespace nimbra
