/*
 * Runs the tag rename and delete commands through a vault harness and checks both the JSON reply
 * and the notes left on disk. Steps within a test share one vault, so later calls work on the tags
 * and files that earlier ones left behind.
 */
#include <gtest/gtest.h>

#include "support/vault_harness.hpp"

namespace nimbra::commands {
namespace {

using testing::read_text;
using testing::write_text;

TEST(TagCommands, RenameCarriesTheMetadataOverAndReportsTheBackup) {
  testing::VaultHarness h;
  write_text(h.root / "Inbox.md", "- [ ] ring Tom #calls\n");
  h.ok("set_context_emoji", {{"tag", "calls"}, {"emoji", "📞"}});

  auto r = h.ok("rename_tag", {{"oldTag", "calls"}, {"newTag", "phone"}});
  ASSERT_TRUE(r["backupDir"].get<std::string>().starts_with(".nimbra/backups/")) << r.dump();
  // The rest of the folder name is not pinned, so a fixed text replaces it once the prefix is
  // checked; the whole reply can then be compared exactly.
  r["backupDir"] = ".nimbra/backups/STAMP";
  EXPECT_EQ(
      r.dump(),
      R"({"filesChanged":1,"replacements":1,"outcome":"renamed","backupDir":".nimbra/backups/STAMP","notRewritten":[]})");
  EXPECT_EQ(read_text(h.root / "Inbox.md"), "- [ ] ring Tom #phone\n");
  auto meta = h.ok("get_context_metadata");
  EXPECT_EQ(meta["tags"]["phone"]["emoji"], "📞");
  EXPECT_FALSE(meta["tags"].contains("calls"));

  auto none = h.ok("rename_tag", {{"oldTag", "errands"}, {"newTag", "shop"}});
  EXPECT_EQ(none["outcome"], "noSourceEntry");
  EXPECT_EQ(none["backupDir"], "");
  // Tags that differ only in case count as the same tag, so this is an error, while the unknown
  // tag above gives a normal reply.
  EXPECT_EQ(h.error("rename_tag", {{"oldTag", "phone"}, {"newTag", "Phone"}}),
            "rename tag failed: new tag is identical to old tag");
}

TEST(TagCommands, DeleteSendsUntaggedTasksToTheSettingsInbox) {
  testing::VaultHarness h;
  // Without #errands the milk task has no tag left and moves to the inbox; bread keeps #home and
  // stays.
  write_text(h.root / "Projekte" / "Shop.md", "- [ ] buy milk #errands\n- [ ] bread #errands #home\n");
  auto r = h.ok("delete_tag", {{"tag", "errands"}, {"transferTo", nullptr}, {"moveToInbox", true}});
  EXPECT_EQ(r["outcome"], "deleted");
  EXPECT_EQ(read_text(h.root / "Projekte" / "Shop.md"), "- [ ] bread #home\n");
  EXPECT_EQ(read_text(h.root / "00_Inbox.md"), "- [ ] buy milk\n");

  write_text(h.root / "Other.md", "- [ ] a #home\n");
  auto t = h.ok("delete_tag", {{"tag", "home"}, {"transferTo", "house"}, {"moveToInbox", false}});
  EXPECT_EQ(t["outcome"], "transferred");
  EXPECT_EQ(read_text(h.root / "Other.md"), "- [ ] a #house\n");
  EXPECT_EQ(h.error("delete_tag", {{"tag", "a b"}, {"moveToInbox", false}}),
            "delete tag failed: invalid tag (must be [A-Za-z0-9_-]+, non-empty): a b");

  // An inbox path in the settings that points into the program's own folder.
  write_text(h.root / ".nimbra" / "settings.json", R"({"version": 10, "paths": {"inbox": ".nimbra/settings.json"}})");
  // #house is this task's only tag, so deleting it would need the inbox; the refusal must leave
  // the note as it was.
  write_text(h.root / "More.md", "- [ ] c #house\n");
  EXPECT_NE(h.error("delete_tag", {{"tag", "house"}, {"moveToInbox", true}}), "");
  EXPECT_EQ(read_text(h.root / "More.md"), "- [ ] c #house\n");
}

}  // namespace
}  // namespace nimbra::commands
