/*
 * Drives note reads and saves through the commands against a real folder and checks the outcome in
 * the JSON reply, the file on disk, the stored baseline hash and the emitted events. A guarded
 * save carries the hash the page last saw; if the disk holds other content, the reply is stale and
 * the file stays as it was. Tests that wait for the watcher poll with eventually and clear earlier
 * events first, so that a later match belongs to the step under test. One test calls write_note
 * directly, because it has to act in the middle of a save.
 */
#include <gtest/gtest.h>

#include "vault_ops/note_save.hpp"
#include "nb_core/fs.hpp"
#include "support/live_vault.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

using json = nlohmann::ordered_json;
// Expected contentHash of an empty note. As a literal it also catches a change in the hash
// function itself, which expectations computed with hash() would follow unnoticed.
constexpr uint64_t kEmptyHash = 3244421341483603138ull;

uint64_t hash(std::string_view s) { return nb_core::fs::content_hash(s); }

// The rows run in order on one vault and build on each other: the first leaves "new\n" in a.md,
// which the stale row must report back and the third row matches by hash. Reordering or removing a
// row changes what the later ones find.
TEST(NoteIo, SaveChecksTheExpectedHashAndReportsWhatItWrote) {
  LiveVault v(false);
  write_text(v.root / "a.md", "old\n");
  struct Case {
    const char* name;
    std::string path;
    std::string content;
    json expected;  // the expectedHash argument (absent when null)
    json reply;
    // File content after the call, whether or not it wrote: the stale row expects the earlier
    // "new\n" here and not its own "lost\n".
    std::string disk;
  };
  // One character but two bytes in UTF-8, so the row that saves it expects bytesWritten 2: the
  // count is in bytes, not characters.
  const std::string ae = "\xc3\xa4";
  std::vector<Case> cases = {
      {"matching hash writes",
       "a.md",
       "new\n",
       hash("old\n"),
       {{"path", "a.md"}, {"bytesWritten", 4}, {"contentHash", hash("new\n")}},
       "new\n"},
      {"other hash is stale",
       "a.md",
       "lost\n",
       12345,
       {{"path", "a.md"},
        {"bytesWritten", 0},
        {"contentHash", hash("new\n")},
        {"stale", {{"externalContent", "new\n"}, {"externalHash", hash("new\n")}}}},
       "new\n"},
      {"same content again",
       "a.md",
       "new\n",
       hash("new\n"),
       {{"path", "a.md"}, {"bytesWritten", 4}, {"contentHash", hash("new\n")}},
       "new\n"},
      {"no hash overwrites",
       "a.md",
       "",
       nullptr,
       {{"path", "a.md"}, {"bytesWritten", 0}, {"contentHash", kEmptyHash}},
       ""},
      {"new file without hash, with parents",
       "x/y/n.md",
       ae,
       nullptr,
       {{"path", "x/y/n.md"}, {"bytesWritten", 2}, {"contentHash", hash(ae)}},
       ae},
      // Accepted as an argument; a guarded save of a note that is not there
      // is refused as missing.
      {"largest hash is accepted",
       "b.md",
       "b",
       18446744073709551615ull,
       {{"path", "b.md"},
        {"bytesWritten", 0},
        {"contentHash", 0},
        {"stale", {{"externalContent", ""}, {"externalHash", 0}, {"missing", true}}}},
       ""},
  };
  for (auto& c : cases) {
    json args = {{"path", c.path}, {"content", c.content}};
    // A null expectation leaves the key out altogether, which makes the save unguarded; that is
    // how the fourth row empties a.md without knowing its hash.
    if (!c.expected.is_null()) args["expectedHash"] = c.expected;
    auto reply = v.h.ok("write_file_content", args);
    EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_EQ(read_text(v.root / c.path), c.disk) << c.name;
  }
  // The temporary sibling carries the note's full name plus ".tmp", and it must be gone after
  // written and refused saves alike.
  EXPECT_FALSE(fs::exists(v.root / "a.md.tmp"));
  // Only saves that wrote were announced.
  EXPECT_EQ(v.changes(), (std::vector<std::string>{"upsert:a.md", "upsert:a.md", "upsert:a.md", "upsert:x/y/n.md"}));
}

// The guard compares the hash sent with the save to the content now on disk. Here hash("mine\n")
// meets "theirs\n", so the reply hands back the other program's text and its hash, from which the
// page can go on without another read.
TEST(NoteIo, ASaveOverAnOutsideChangeIsRefusedWithTheDiskContent) {
  LiveVault v;
  write_text(v.root / "n.md", "mine\n");
  auto read = v.h.ok("read_file_with_hash", {{"path", "n.md"}});
  EXPECT_EQ(read, json({{"content", "mine\n"}, {"contentHash", hash("mine\n")}}));
  write_text(v.root / "n.md", "theirs\n");  // another program
  auto reply =
      v.h.ok("write_file_content", {{"path", "n.md"}, {"content", "mine 2\n"}, {"expectedHash", read["contentHash"]}});
  ASSERT_TRUE(reply.contains("stale"));
  EXPECT_EQ(reply["stale"]["externalContent"], "theirs\n");
  EXPECT_EQ(reply["stale"]["externalHash"], hash("theirs\n"));
  EXPECT_EQ(read_text(v.root / "n.md"), "theirs\n");
  // The baseline still stands for the content the page last read, not for the text the stale reply
  // carried.
  EXPECT_EQ(v.baseline("n.md"), hash("mine\n"));  // a stale reply leaves the baseline
}

// Another program writes the note while the save writes and flushes its
// temporary file: its edit stays, the save answers stale, and the watcher
// reports the edit as a change from outside.
TEST(NoteIo, AnOutsideEditWhileTheSaveIsWrittenIsKept) {
  LiveVault v;
  write_text(v.root / "n.md", "mine\n");
  // Waits until the watcher has reported the first write before the events are cleared. Otherwise
  // that late report could satisfy the last check of this test in place of the one for the outside
  // edit.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:n.md"); }));
  auto read = v.h.ok("read_file_with_hash", {{"path", "n.md"}});
  v.clear_events();
  // Called directly because a callback cannot travel in JSON arguments. The hash matches when the
  // save starts, as the disk still holds "mine\n"; the callback then replaces the note, so only a
  // check made after it can find the change.
  auto saved = vault_ops::write_note(v.h.app, v.h.state, "n.md", "mine 2\n", read["contentHash"].get<uint64_t>(), false,
                                     [&] { write_text(v.root / "n.md", "theirs\n"); });
  ASSERT_TRUE(saved) << saved.error().chain();
  ASSERT_TRUE(saved->stale);
  EXPECT_EQ(saved->stale->external_content, "theirs\n");
  EXPECT_EQ(saved->bytes_written, 0u);
  EXPECT_EQ(read_text(v.root / "n.md"), "theirs\n");
  EXPECT_FALSE(fs::exists(v.root / "n.md.tmp"));
  // A save that ends stale must also withdraw its in-flight registration. The outside edit has the
  // same path as the refused save, and the check below requires that it is still announced.
  EXPECT_EQ(v.in_flight->size(), 0u);
  EXPECT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:n.md"); }));
}

// Another program renames or deletes the folder of a note the page read: its
// save is refused as missing and the old path is not brought back; the
// watcher reports where the renamed note went. A new note still gets its
// folders.
TEST(NoteIo, ASaveNeverBringsBackAPathThatIsGone) {
  LiveVault v;
  write_text(v.root / "Notes/Typing.md", "typed\n");
  write_text(v.root / "Gone/Deleted.md", "deleted\n");
  // Waits for the note written last, so that the reports of the setup are in before they are
  // cleared.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:Gone/Deleted.md"); }));
  const uint64_t typed = v.h.ok("read_file_with_hash", {{"path", "Notes/Typing.md"}})["contentHash"];
  const uint64_t deleted = v.h.ok("read_file_with_hash", {{"path", "Gone/Deleted.md"}})["contentHash"];
  v.clear_events();
  // Two ways for a path to vanish: the rename keeps the note under another folder, the removal
  // destroys it. A save to the old path must answer missing in both cases.
  fs::rename(v.root / "Notes", v.root / "Notes-renamed");
  fs::remove_all(v.root / "Gone");
  // The reply for a note that is gone: both hashes are 0 and the external content is empty. The
  // missing flag tells this apart from a note that exists but is empty, whose hash is kEmptyHash.
  const json missing = {{"path", "Notes/Typing.md"},
                        {"bytesWritten", 0},
                        {"contentHash", 0},
                        {"stale", {{"externalContent", ""}, {"externalHash", 0}, {"missing", true}}}};
  EXPECT_EQ(
      v.h.ok("write_file_content", {{"path", "Notes/Typing.md"}, {"content", "typed more\n"}, {"expectedHash", typed}}),
      missing);
  // An unguarded save of a note the page read (simple save mode, the quit's flush).
  EXPECT_EQ(
      v.h.ok("write_file_content", {{"path", "Notes/Typing.md"}, {"content", "typed more\n"}, {"mustExist", true}}),
      missing);
  auto gone = v.h.ok("write_file_content", {{"path", "Gone/Deleted.md"}, {"content", "x"}, {"expectedHash", deleted}});
  EXPECT_EQ(gone["stale"]["missing"], true);
  // The parent folders must not come back either: creating them before the existence check would
  // leave an empty "Notes" behind even though the save was refused.
  EXPECT_FALSE(fs::exists(v.root / "Notes"));
  EXPECT_FALSE(fs::exists(v.root / "Gone"));
  EXPECT_EQ(read_text(v.root / "Notes-renamed/Typing.md"), "typed\n");

  // Looks for a folder entry that carries its old name in "from". Entries without that key read as
  // an empty string and do not match.
  auto renamed = [&] {
    for (auto& [name, payload] : v.h.app.events_named("vault:files-changed"))
      for (auto& c : payload)
        if (c["path"] == "Notes-renamed" && c.value("from", "") == "Notes") return true;
    return false;
  };
  EXPECT_TRUE(LiveVault::eventually(renamed));
  EXPECT_TRUE(v.changed("remove:Gone"));

  // Here too the parents are absent, but the save sends neither expectedHash nor mustExist, so it
  // counts as a new note and its folders are made.
  v.h.ok("write_file_content", {{"path", "New/Folder/Note.md"}, {"content", "new\n"}});
  EXPECT_EQ(read_text(v.root / "New/Folder/Note.md"), "new\n");
}

TEST(NoteIo, SavedNoteIsReindexedAndItsEchoIsDropped) {
  LiveVault v;
  write_text(v.root / "t.md", "# T\n");
  // Both the event and the index row of the first write must be in before the events are cleared;
  // a late report of that write would be counted below as an echo of the save.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:t.md"); }));
  ASSERT_TRUE(LiveVault::eventually([&] { return v.indexed_paths() == std::vector<std::string>{"t.md"}; }));
  v.clear_events();

  v.h.ok("write_file_content", {{"path", "t.md"}, {"content", "# T\n- [ ] one\n- [ ] two\n"}});
  // The index has the new tasks before the reply.
  EXPECT_EQ(v.indexed_tasks("t.md"), (std::vector<std::string>{"2:- [ ] one", "3:- [ ] two"}));
  // The watcher reports the temporary sibling but not the note itself again.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:t.md.tmp"); }));
  ASSERT_TRUE(v.settled());
  auto all = v.changes();
  // Exactly one: the save's own announcement. Zero would mean it was not announced, two that the
  // watcher's echo got through.
  EXPECT_EQ(std::count(all.begin(), all.end(), "upsert:t.md"), 1) << ::testing::PrintToString(all);
  EXPECT_TRUE(v.h.app.events_named("vault:file-conflict").empty());
}

// However the page spells a path, the note has one key: one index row, one
// baseline, one event path; a name stored decomposed opens under the composed
// name the tree lists, and saving it writes that file, not a second one.
TEST(NoteIo, EverySpellingOfAPathIsOneNote) {
  LiveVault v(false);
  auto saved = v.h.ok("write_file_content", {{"path", "./a.md"}, {"content", "- [ ] one\n"}});
  EXPECT_EQ(saved["path"], "a.md");
  EXPECT_EQ(v.indexed_paths(), std::vector<std::string>{"a.md"});
  EXPECT_EQ(v.baseline("a.md"), hash("- [ ] one\n"));
  // The baseline lookup takes its key literally, so finding nothing under "./a.md" proves that the
  // save stored it under the normalized path only.
  EXPECT_EQ(v.baseline("./a.md"), std::nullopt);
  EXPECT_EQ(v.changes(), std::vector<std::string>{"upsert:a.md"});
  // A second spelling through another command. It must find the baseline the save stored under
  // "a.md"; a lookup by the raw spelling would miss it.
  v.h.ok("write_frontmatter_field", {{"path", ".//a.md"}, {"key", "status"}, {"value", "done"}});
  EXPECT_TRUE(v.h.app.events_named("vault:file-conflict").empty());
  EXPECT_EQ(v.indexed_paths(), std::vector<std::string>{"a.md"});

  // The same visible name in two byte forms: A followed by the combining diaeresis U+0308, and the
  // single character U+00C4.
  const std::string nfd = "A\xCC\x88rger.md", nfc = "\xC3\x84rger.md";
  write_text(v.root / nfd, "old\n");
  EXPECT_EQ(v.h.ok("read_file_content", {{"path", nfc}}), "old\n");
  v.h.ok("write_file_content", {{"path", nfc}, {"content", "new\n"}, {"expectedHash", hash("old\n")}});
  EXPECT_EQ(read_text(v.root / nfd), "new\n");
  // The write went to the decomposed file on disk, while the baseline below is kept under the
  // composed name.
  EXPECT_FALSE(fs::exists(v.root / nfc));
  EXPECT_EQ(v.baseline(nfc), hash("new\n"));
}

// A read records the hash of what it returned; a peek returns newer content but leaves the record
// alone. After the file changes from "x" to "y", the peek shows "y" and the baseline is still
// hash("x").
TEST(NoteIo, ReadsSetTheBaselineExactlyAsAskedPeekDoesNot) {
  LiveVault v(false);
  write_text(v.root / "a" / "b.md", "x");
  EXPECT_EQ(v.h.ok("read_file_content", {{"path", "a//b.md"}}), "x");
  EXPECT_EQ(v.baseline("a/b.md"), hash("x"));
  write_text(v.root / "a" / "b.md", "y");
  EXPECT_EQ(v.h.ok("read_file_content_peek", {{"path", "a/b.md"}}),
            json({{"content", "y"}, {"contentHash", hash("y")}}));
  EXPECT_EQ(v.baseline("a/b.md"), hash("x"));
}

TEST(NoteIo, RefusesBadPathsArgumentsAndUnreadableNotes) {
  LiveVault v(false);
  write_text(v.root / "bad.md", "\xff\xfe");
  const std::string bad = (v.root / "bad.md").string();
  EXPECT_EQ(v.h.error("read_file_content", {{"path", "bad.md"}}),
            "reading " + bad + ": stream did not contain valid UTF-8");
  EXPECT_EQ(v.h.error("read_file_content", {{"path", "none.md"}}),
            "reading " + (v.root / "none.md").string() + ": No such file or directory");
  // A guarded save has to read the note before it can compare, so unreadable content fails it and
  // the bytes stay. The unguarded save below needs no such read and replaces them.
  EXPECT_EQ(v.h.error("write_file_content", {{"path", "bad.md"}, {"content", "x"}, {"expectedHash", 1}}),
            "conflict-check read " + bad + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(v.root / "bad.md"), "\xff\xfe");
  v.h.ok("write_file_content", {{"path", "bad.md"}, {"content", "x"}});
  EXPECT_EQ(read_text(v.root / "bad.md"), "x");

  EXPECT_EQ(v.h.error("write_file_content", {{"path", "/etc/x.md"}, {"content", "x"}}),
            "absolute paths are not allowed");
  EXPECT_EQ(v.h.error("read_file_with_hash", {{"path", "../x.md"}}), "path traversal is not allowed");
  // A path naming the vault root itself writes nothing anywhere.
  for (const char* root_path : {"", ".", "./", "./."}) {
    EXPECT_EQ(v.h.error("write_file_content", {{"path", root_path}, {"content", "x"}}),
              "path must name a file inside the vault")
        << root_path;
  }
  // A temporary file for the root itself would land beside the vault folder, not in it, so the
  // parent is searched as well.
  EXPECT_FALSE(fs::exists(v.root.parent_path() / (v.root.filename().string() + ".md.tmp")));
  EXPECT_FALSE(fs::exists(v.root.parent_path() / "vault.md.tmp"));

  // Only an unsigned 64-bit integer will do: 1e3 is whole but a floating-point value, and
  // 18446744073709551616 is one above the largest hash, which the first test has accepted.
  for (json h : {json(-1), json(1.5), json(1e3), json::parse("18446744073709551616"), json("12")}) {
    auto err = v.h.error("write_file_content", {{"path", "n.md"}, {"content", "x"}, {"expectedHash", h}});
    EXPECT_TRUE(err.starts_with("invalid args `expectedHash` for command `write_file_content`: ")) << err;
  }
  EXPECT_FALSE(fs::exists(v.root / "n.md"));
}

TEST(NoteIo, AFailedRenameRemovesTheTemporaryAndClearsTheRegistration) {
  LiveVault v(false);
  // A file cannot be renamed over a directory, so the save gets as far as its temporary file and
  // fails at the last step.
  fs::create_directories(v.root / "d.md" / "inner");  // a folder where the note should go
  const auto tmp = v.root / "d.md.tmp";
  auto err = v.h.error("write_file_content", {{"path", "d.md"}, {"content", "x"}});
  EXPECT_TRUE(err.starts_with("rename " + tmp.string() + " → " + (v.root / "d.md").string() + ": ")) << err;
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(fs::is_directory(v.root / "d.md" / "inner"));
  EXPECT_EQ(v.in_flight->size(), 0u);
  // Baseline and event belong to a finished save; setting either before the rename would record
  // content that never reached the note.
  EXPECT_EQ(v.baseline("d.md"), std::nullopt);
  EXPECT_TRUE(v.h.app.events_named("vault:files-changed").empty());
}

// With the vault closed, reads and writes alike fail with the same message and emit no event.
TEST(NoteIo, NoVaultOpen) {
  VaultHarness h;
  h.state.close_vault();
  EXPECT_EQ(h.error("write_file_content", {{"path", "a.md"}, {"content", "x"}}), "no vault open");
  EXPECT_EQ(h.error("read_file_content", {{"path", "a.md"}}), "no vault open");
  EXPECT_TRUE(h.app.events.empty());
}

}  // namespace
}  // namespace nimbra::testing
