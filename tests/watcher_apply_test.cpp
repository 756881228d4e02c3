/*
 * Checks how changes made to a vault from outside reach the index, the announced events and the
 * stored baselines. Some tests run a live watcher and poll with `LiveVault::eventually`, because
 * the changes arrive after a delay. Others construct `LiveVault` with false and pass changes
 * straight to `indexing::handle_watch_batch` or `indexing::apply_changes`, so results can be
 * checked as soon as the call returns. Where earlier steps have already raised events,
 * `clear_events` has to run before the change under test, or old entries would satisfy the checks.
 */
#include <gtest/gtest.h>

#include "nb_core/fs.hpp"
#include "support/live_vault.hpp"

namespace fs = std::filesystem;
using nb_vault::ChangeKind;
using nb_vault::VaultChange;

namespace nimbra::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(WatcherApply, AnOutsideEditReachesTheIndexAndThePage) {
  LiveVault v;
  write_text(v.root / "Inbox.md", "- [ ] call Bob #phone\n");
  // Within a second: the 200 ms debounce plus one read, scan and index write.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:Inbox.md"); }, std::chrono::milliseconds(1000)));
  // The entry is the line number, a colon and the task line as it stands in the note.
  EXPECT_EQ(v.indexed_tasks("Inbox.md"), Strings{"1:- [ ] call Bob #phone"});
  EXPECT_TRUE(v.h.app.events_named("vault:file-conflict").empty());  // never read by the page

  // Non-notes are reported but not indexed; files under .nimbra not at all.
  write_text(v.root / "pic.png", "png");
  write_text(v.root / "Note.markdown", "x");
  write_text(v.root / "Upper.MD", "- [ ] up\n");
  write_text(v.root / ".nimbra" / "settings.json", "{}");
  // Waits for both names, since the writes need not all arrive in one batch.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:Upper.MD") && v.changed("upsert:pic.png"); }));
  // The extension is matched without regard to case, so "Upper.MD" is indexed, but "Note.markdown"
  // is not.
  EXPECT_EQ(v.indexed_paths(), (Strings{"Inbox.md", "Upper.MD"}));
  for (auto& c : v.changes()) EXPECT_EQ(c.find(".nimbra"), std::string::npos) << c;

  fs::remove(v.root / "Inbox.md");
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("remove:Inbox.md"); }));
  EXPECT_EQ(v.indexed_paths(), Strings{"Upper.MD"});
}

TEST(WatcherApply, AChangeUnderTheBaselineRaisesAConflictBeforeTheBatch) {
  LiveVault v;
  write_text(v.root / "n.md", "seen\n");
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:n.md"); }));
  // Reading through the command is what stores a baseline, the hash of "seen\n". Without it the
  // next edit would raise no conflict, as in the test above.
  v.h.ok("read_file_content", {{"path", "n.md"}});
  v.clear_events();

  write_text(v.root / "n.md", "changed elsewhere\n");
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:n.md"); }));
  std::vector<std::string> order;
  {
    // Held only for this block, so the lock is free again when the polling below resumes.
    std::lock_guard lock(v.h.app.mu);
    for (auto& [name, payload] : v.h.app.events) order.push_back(name);
    // Has to stop the test when there are no events, because `front()` on an empty container is
    // undefined.
    ASSERT_FALSE(v.h.app.events.empty());
    auto& [name, payload] = v.h.app.events.front();
    EXPECT_EQ(name, "vault:file-conflict");
    EXPECT_EQ(payload, nlohmann::ordered_json({{"path", "n.md"},
                                               {"externalContent", "changed elsewhere\n"},
                                               {"externalHash", nb_core::fs::content_hash("changed elsewhere\n")}}));
  }
  EXPECT_EQ(order.back(), "vault:files-changed");
  // The baseline stays, so the next outside change conflicts again.
  write_text(v.root / "n.md", "again\n");
  // Counts from `clear_events` onwards: one conflict for "changed elsewhere\n" and a second for
  // "again\n".
  EXPECT_TRUE(LiveVault::eventually([&] { return v.h.app.events_named("vault:file-conflict").size() >= 2; }));
  EXPECT_EQ(v.baseline("n.md"), nb_core::fs::content_hash("seen\n"));
}

TEST(WatcherApply, FoldersMovedInAreIndexedAndFoldersMovedAwayForgotten) {
  LiveVault v;
  TempDir outside;
  write_text(outside.path() / "Projekt" / "Plan.md", "- [ ] plan\n");
  write_text(outside.path() / "Projekt" / "Sub" / "Deep.md", "- [ ] deep\n");
  // The rename moves the whole tree in one step and writes none of the notes, so they can only be
  // found by walking the new folder. It also needs both temporary folders on one file system, as
  // `fs::rename` does not copy across.
  fs::rename(outside.path() / "Projekt", v.root / "Projekt");
  ASSERT_TRUE(LiveVault::eventually([&] {
    return v.indexed_paths() == Strings{"Projekt/Plan.md", "Projekt/Sub/Deep.md"};
  }));
  EXPECT_EQ(v.indexed_tasks("Projekt/Sub/Deep.md"), Strings{"1:- [ ] deep"});
  // Gives the note a baseline, so that its absence after the rename below means it was dropped and
  // had not simply been missing all along.
  v.h.ok("read_file_content", {{"path", "Projekt/Plan.md"}});

  // Renamed inside the vault: the notes move with it in the index.
  fs::rename(v.root / "Projekt", v.root / "Neu");
  ASSERT_TRUE(LiveVault::eventually([&] {
    return v.indexed_paths() == Strings{"Neu/Plan.md", "Neu/Sub/Deep.md"};
  })) << ::testing::PrintToString(v.indexed_paths());
  // The index is written before the batch is announced.
  EXPECT_TRUE(LiveVault::eventually([&] { return v.changed("remove:Projekt/Plan.md"); }));
  EXPECT_EQ(v.baseline("Projekt/Plan.md"), std::nullopt);

  // Moved out of the vault: every note below it is removed and announced.
  v.clear_events();
  fs::rename(v.root / "Neu", outside.path() / "Weg");
  ASSERT_TRUE(LiveVault::eventually([&] { return v.indexed_paths().empty(); }));
  EXPECT_TRUE(LiveVault::eventually([&] {
    // The folder itself is announced along with the notes that were below it.
    return v.changed("remove:Neu/Sub/Deep.md") && v.changed("remove:Neu") && v.changed("remove:Neu/Plan.md");
  }));
}

TEST(WatcherApply, ARescanFindsWhatTheWatcherMissed) {
  LiveVault v(false);  // no watcher: nothing reaches the index on its own
  write_text(v.root / "keep.md", "- [ ] a\n");
  // Writing through the command puts both notes into the index without a watcher. "gone.md" is
  // then deleted behind its back.
  v.h.ok("write_file_content", {{"path", "gone.md"}, {"content", "- [ ] b\n"}});
  v.h.ok("write_file_content", {{"path", "keep.md"}, {"content", "- [ ] a\n"}});
  fs::remove(v.root / "gone.md");
  write_text(v.root / "new.md", "- [ ] c\n");
  write_text(v.root / "deep" / "x.md", "- [ ] d\n");
  v.clear_events();

  // An empty change list with the flag set to true asks for a full rescan: the folder is compared
  // with the index.
  indexing::handle_watch_batch(v.h.app, v.h.state, v.root, nb_vault::WatchBatch{{}, true});
  EXPECT_EQ(v.indexed_paths(), (Strings{"deep/x.md", "keep.md", "new.md"}));
  // "keep.md" is missing here because its content did not change; a rescan announces only
  // differences.
  EXPECT_EQ(v.changes(), (Strings{"upsert:deep/x.md", "remove:gone.md", "upsert:new.md"}));
}

TEST(WatcherApply, ARescanWhileTheVaultFolderIsAwayRemovesNothingAndWaitsForItsReturn) {
  LiveVault v(false);
  write_text(v.root / "a.md", "- [ ] a\n");
  write_text(v.root / "b.md", "- [ ] b\n");
  indexing::handle_watch_batch(v.h.app, v.h.state, v.root, nb_vault::WatchBatch{{}, true});
  ASSERT_EQ(v.indexed_paths(), (Strings{"a.md", "b.md"}));
  // A sibling of the vault folder, so the rename stays on the same file system.
  const fs::path away = v.root.string() + "-away";
  fs::rename(v.root, away);
  write_text(away / "c.md", "- [ ] c\n");
  v.clear_events();

  // Nothing is at the vault's path: no note is taken for removed, and the
  // index is reported behind.
  indexing::handle_watch_batch(v.h.app, v.h.state, v.root, nb_vault::WatchBatch{{}, true});
  // Had the missing folder been treated as an empty one, both notes would have been removed from
  // the index.
  EXPECT_EQ(v.indexed_paths(), (Strings{"a.md", "b.md"}));
  EXPECT_TRUE(v.changes().empty());
  auto behind = v.h.app.events_named("vault:index-behind");
  ASSERT_EQ(behind.size(), 1u);
  EXPECT_EQ(behind[0].second["behind"], true);

  // Back at its path, the next rescan takes in what changed meanwhile.
  fs::rename(away, v.root);
  indexing::handle_watch_batch(v.h.app, v.h.state, v.root, nb_vault::WatchBatch{{}, true});
  EXPECT_EQ(v.indexed_paths(), (Strings{"a.md", "b.md", "c.md"}));
  // "a.md" and "b.md" came back unchanged, so only the note added in the meantime is announced.
  EXPECT_EQ(v.changes(), (Strings{"upsert:c.md"}));
}

TEST(WatcherApply, ABatchOfAnotherVaultIsDropped) {
  LiveVault v(false);
  TempDir other;
  write_text(other.path() / "x.md", "- [ ] x\n");
  // Both vaults hold an "x.md", so the relative path alone cannot tell them apart; the root passed
  // with the batch has to decide.
  write_text(v.root / "x.md", "- [ ] mine\n");
  indexing::handle_watch_batch(v.h.app, v.h.state, other.path(),
                               nb_vault::WatchBatch{{VaultChange{"x.md", ChangeKind::Upsert}}, false});
  EXPECT_TRUE(v.indexed_paths().empty());
  EXPECT_TRUE(v.h.app.events.empty());
  auto r = indexing::apply_changes(v.h.state, other.path(), {VaultChange{"x.md", ChangeKind::Upsert}});
  // The direct call reports the wrong root as an error, whereas the batch handler above drops the
  // batch without any event.
  ASSERT_FALSE(r);
  EXPECT_TRUE(v.indexed_paths().empty());
}

TEST(WatcherApply, NotesThatVanishOrCannotBeReadLeaveTheIndex) {
  LiveVault v(false);
  write_text(v.root / "a.md", "- [ ] a\n");
  write_text(v.root / "b.md", "- [ ] b\n");
  auto first = indexing::apply_changes(
      v.h.state, v.root, {VaultChange{"a.md", ChangeKind::Upsert}, VaultChange{"b.md", ChangeKind::Upsert}});
  ASSERT_TRUE(first);
  EXPECT_EQ(v.indexed_paths(), (Strings{"a.md", "b.md"}));
  v.h.ok("read_file_content", {{"path", "a.md"}});
  fs::remove(v.root / "a.md");                 // reported as modified, but gone
  // The blank after \xff ends the hex escape; without it the "b" would be read as a further hex
  // digit.
  write_text(v.root / "b.md", "\xff broken");  // no longer UTF-8
  auto second = indexing::apply_changes(
      v.h.state, v.root, {VaultChange{"a.md", ChangeKind::Upsert}, VaultChange{"b.md", ChangeKind::Upsert}});
  ASSERT_TRUE(second);
  // "a.md" had a baseline from the read above, yet its disappearance adds nothing to the returned
  // result.
  EXPECT_TRUE(second->empty());
  EXPECT_TRUE(v.indexed_paths().empty());
  // The baseline goes together with the index entry.
  EXPECT_EQ(v.baseline("a.md"), std::nullopt);
}

}  // namespace
}  // namespace nimbra::testing
