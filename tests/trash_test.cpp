/*
 * Exercises the trash of a vault in two ways: directly, through the functions that move, list and
 * restore entries, and through dispatched commands, where the index, the events and the shape of
 * the replies count too. A direct test builds a vault in a temporary folder, trashes something at
 * a fixed time, then compares the note, the entry's folder under .nimbra/trash and its .meta.json
 * with exact text. The entry's id ties the steps together: the move returns it, it names the
 * entry's folder, and the restore takes it. Because the time is an argument, the ids can be
 * written out in advance.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nb_core/vault_dir.hpp"
#include "support/live_vault.hpp"
#include "vault_ops/trash_entries.hpp"

namespace nimbra::trash {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// 2026-03-01T09:15:02Z
constexpr int64_t kNow = 1772356502;

// The members depend on their order: root is built from tmp, and dir calls open(), which reads
// root. C++ initialises members as they are declared, so moving dir above root would open an unset
// path.
struct TrashVault {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "vault";
  nb_core::VaultDir dir = open();

  // Runs inside a member initialiser, where a gtest ASSERT cannot be used because it returns void,
  // so a failed open is thrown instead and ends the test.
  nb_core::VaultDir open() {
    fs::create_directories(root);
    auto d = nb_core::VaultDir::open(root);
    if (!d) throw std::runtime_error(d.error().chain());
    return std::move(*d);
  }
  fs::path trash() const { return root / ".nimbra" / "trash"; }
  // Counts whatever lies directly in the trash folder, stray files included, not just valid
  // entries. A missing folder counts as 0, since iterating over a path that does not exist would
  // throw.
  size_t entries() const {
    std::error_code ec;
    if (!fs::exists(trash(), ec)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(trash()), fs::directory_iterator()));
  }
};

TEST(TrashIds, StampSlugAndUniqueSuffix) {
  EXPECT_EQ(now_iso8601(kNow), "2026-03-01T09:15:02Z");
  EXPECT_EQ(stamp_for_id(kNow), "20260301T091502");
  // Times before 1970 are held at the epoch: -5 gives the same text as 0 would.
  EXPECT_EQ(now_iso8601(-5), "1970-01-01T00:00:00Z");

  // Leading bullets and checkboxes go, however often they repeat; runs of other signs become one
  // hyphen, letters such as Ü stay, and the trailing tag is dropped. The long row is cut at 40
  // characters: 35 for the first word, one hyphen, and four of the next word. A line with nothing
  // left becomes "task", so a slug is never empty.
  const std::pair<const char*, const char*> slugs[] = {
      {"- [ ] Call Bob about the 2024 report #work", "Call-Bob-about-the-2024-report"},
      {"- [ ] - [x] - [X]   Übung macht  den Meister", "Übung-macht-den-Meister"},
      {"- [ ] !!! ???", "task"},
      {"", "task"},
      {"- [ ] Averyveryveryverylongwordthatgoeson andanotherlongword", "Averyveryveryverylongwordthatgoeson-anda"},
      {"- [x] a_b c.d", "a-b-c-d"},
  };
  for (auto [line, want] : slugs) EXPECT_EQ(task_slug(line), want) << line;

  TrashVault v;
  write_text(v.root / "a" / "Note.md", "1");
  write_text(v.root / "b" / "Note.md", "2");
  // Both notes have the same name and the same second, so their ids would collide. The second gets
  // "-2" after the whole name, extension included, and neither entry replaces the other.
  auto first = move_to_trash(v.dir, "a/Note.md", kNow);
  auto second = move_to_trash(v.dir, "b/Note.md", kNow);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "20260301T091502-Note.md");
  EXPECT_EQ(second->id, "20260301T091502-Note.md-2");
}

TEST(Trash, FileRoundTripKeepsBytesAndWritesOrderedMeta) {
  TrashVault v;
  write_text(v.root / "Notes" / "Plan.md", "# Plan\r\n- [ ] x\r\n");
  // The spaces around the path are trimmed before use; the metadata below holds the trimmed path.
  // The CRLF endings in the note show that the content is not normalised on the way.
  auto e = move_to_trash(v.dir, "  Notes/Plan.md ", kNow);
  ASSERT_TRUE(e) << e.error().chain();
  EXPECT_FALSE(fs::exists(v.root / "Notes" / "Plan.md"));
  const fs::path entry = v.trash() / e->id;
  EXPECT_EQ(read_text(entry / "Plan.md"), "# Plan\r\n- [ ] x\r\n");
  // Compared as text, not as parsed JSON, so key order, two-space indent and the absent final line
  // feed are all part of the format.
  EXPECT_EQ(read_text(entry / ".meta.json"),
            "{\n  \"kind\": \"file\",\n  \"originalPath\": \"Notes/Plan.md\",\n  \"deletedAt\": "
            "\"2026-03-01T09:15:02Z\",\n  \"isFolder\": false\n}");

  auto listed = list(v.dir);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].original_path, "Notes/Plan.md");

  auto back = restore_from_trash(v.dir, e->id);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(read_text(v.root / "Notes" / "Plan.md"), "# Plan\r\n- [ ] x\r\n");
  // A successful restore takes the whole entry folder away, metadata included.
  EXPECT_EQ(v.entries(), 0u);
}

TEST(Trash, RestoreNeverOverwritesAndKeepsTheEntry) {
  TrashVault v;
  write_text(v.root / "Idea.md", "old");
  auto e = move_to_trash(v.dir, "Idea.md", kNow);
  ASSERT_TRUE(e);
  // A new note now occupies the old path, so the restore has to choose between two contents. It
  // refuses, and both survive: "new" in the vault and "old" in the entry, which can still be
  // restored later under the same id.
  write_text(v.root / "Idea.md", "new");
  auto back = restore_from_trash(v.dir, e->id);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message(), "cannot restore: destination already exists: " + (v.root / "Idea.md").string());
  EXPECT_EQ(read_text(v.root / "Idea.md"), "new");
  EXPECT_EQ(read_text(v.trash() / e->id / "Idea.md"), "old");
}

// A file that has the name of an entry's metadata goes into the trash and
// back like any other.
TEST(Trash, AFileNamedLikeTheMetadataRoundTrips) {
  TrashVault v;
  write_text(v.root / "Sub/.meta.json", "{\"mine\": true}");
  // The trashed file and the entry's own metadata share one name here. If both were written to the
  // same place, one would overwrite the other, and the restore would lose either the content or
  // the original path.
  auto e = move_to_trash(v.dir, "Sub/.meta.json", kNow);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_FALSE(fs::exists(v.root / "Sub/.meta.json"));
  auto back = restore_from_trash(v.dir, e->id);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(read_text(v.root / "Sub/.meta.json"), "{\"mine\": true}");
  EXPECT_EQ(v.entries(), 0u);
}

TEST(Trash, TaskLinesLeaveAndReturnByteForByte) {
  struct Case {
    const char* text;
    uint64_t line;
    const char* rest;
    const char* raw;
  };
  // Taking the last line out of "a\nb\nc" leaves the feed after b in place. With CRLF endings both
  // bytes leave with the line, yet the recorded raw line holds neither of them.
  const Case cases[] = {
      {"a\nb\nc", 3, "a\nb\n", "c"},
      {"a\nb\nc", 1, "b\nc", "a"},
      {"- [ ] x\r\n- [ ] y\r\n", 1, "- [ ] y\r\n", "- [ ] x"},
  };
  for (const auto& c : cases) {
    TrashVault v;
    write_text(v.root / "Inbox.md", c.text);
    // The raw text is passed as the expected content, so the move goes ahead only if the given
    // line, counted from 1, still reads that way.
    auto e = move_task_to_trash(v.dir, "Inbox.md", c.line, std::string(c.raw), kNow);
    ASSERT_TRUE(e) << e.error().chain();
    EXPECT_EQ(e->kind, "task");
    EXPECT_EQ(read_text(v.root / "Inbox.md"), c.rest) << c.text;
    auto meta = nlohmann::ordered_json::parse(read_text(v.trash() / e->id / ".meta.json"));
    EXPECT_EQ(meta["rawLine"], c.raw);
    EXPECT_EQ(meta["originalLine"], c.line);
  }

  // Restoring into a note whose lines around the old place changed appends
  // to its end, adding a missing line feed, or creates the note when it has
  // gone.
  TrashVault v;
  write_text(v.root / "Inbox.md", "- [ ] keep\n- [ ] go");
  // With no expected text the line number alone decides. The id is built from the stamp, "task-"
  // and the slug of the line; the note's name plays no part in it.
  auto e = move_task_to_trash(v.dir, "Inbox.md", 1, std::nullopt, kNow);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "20260301T091502-task-keep");
  EXPECT_EQ(
      read_text(v.trash() / e->id / ".meta.json"),
      "{\n  \"kind\": \"task\",\n  \"originalPath\": \"Inbox.md\",\n  \"deletedAt\": \"2026-03-01T09:15:02Z\",\n  "
      "\"isFolder\": false,\n  \"rawLine\": \"- [ ] keep\",\n  \"originalLine\": 1,\n  \"lineBefore\": null,\n  "
      "\"lineAfter\": \"- [ ] go\"\n}");
  // The stored neighbour "- [ ] go" is only the beginning of "- [ ] go on". Neighbours are
  // compared as whole lines, so the old place counts as gone and the line goes to the end, after a
  // feed is added to the unterminated last line.
  write_text(v.root / "Inbox.md", "- [ ] go on");
  ASSERT_TRUE(restore_from_trash(v.dir, e->id));
  EXPECT_EQ(read_text(v.root / "Inbox.md"), "- [ ] go on\n- [ ] keep\n");
  auto gone = move_task_to_trash(v.dir, "Inbox.md", 2, std::string("- [ ] keep"), kNow);
  ASSERT_TRUE(gone);
  fs::remove(v.root / "Inbox.md");
  ASSERT_TRUE(restore_from_trash(v.dir, gone->id));
  EXPECT_EQ(read_text(v.root / "Inbox.md"), "- [ ] keep\n");
}

// A restored line takes its old place while the lines around it read as
// they did; a batch trashed bottom-up and restored top-down comes back whole.
TEST(Trash, TaskLinesReturnToTheirPlaceWhileItIsThere) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<uint64_t> trashed;  // in trashing order
    const char* edited;             // the note before the restore, or null
    const char* want;
  };
  const Case cases[] = {
      {"under its heading",
       "# Work\n- [ ] a\n# Home\n- [ ] b\n- [ ] c\n",
       {4},
       nullptr,
       "# Work\n- [ ] a\n# Home\n- [ ] b\n- [ ] c\n"},
      {"a batch",
       "# H\n- [ ] a\n- [ ] b\n- [ ] c\n- [ ] d\n",
       {4, 3},
       nullptr,
       "# H\n- [ ] a\n- [ ] b\n- [ ] c\n- [ ] d\n"},
      {"the first line, with the next line's end", "- [ ] x\r\n- [ ] y\r\n", {1}, nullptr, "- [ ] x\r\n- [ ] y\r\n"},
      {"the only line", "- [ ] x", {1}, nullptr, "- [ ] x\n"},
      {"a neighbour edited", "a\nb\nc\n", {2}, "a\nC\n", "a\nC\nb\n"},
      {"a line put above", "a\nb\nc\n", {2}, "z\na\nc\n", "z\na\nc\nb\n"},
      {"a line put in its place", "a\nb\nc\n", {2}, "a\nz\nc\n", "a\nz\nc\nb\n"},
  };
  for (const auto& c : cases) {
    TrashVault v;
    write_text(v.root / "Inbox.md", c.text);
    std::vector<std::string> ids;
    for (uint64_t line : c.trashed) {
      auto e = move_task_to_trash(v.dir, "Inbox.md", line, std::nullopt, kNow);
      ASSERT_TRUE(e) << c.name << ": " << e.error().chain();
      ids.push_back(e->id);
    }
    if (c.edited) write_text(v.root / "Inbox.md", c.edited);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) ASSERT_TRUE(restore_from_trash(v.dir, *id)) << c.name;
    EXPECT_EQ(read_text(v.root / "Inbox.md"), c.want) << c.name;
  }

  // An entry written before the neighbours were kept goes to the end.
  TrashVault v;
  write_text(v.root / "Inbox.md", "a\nc\n");
  fs::create_directories(v.trash() / "old");
  write_text(v.trash() / "old" / ".meta.json",
             R"({"kind": "task", "originalPath": "Inbox.md", "deletedAt": "2026-03-01T09:15:02Z", "isFolder": false,
                 "rawLine": "b", "originalLine": 2})");
  ASSERT_TRUE(restore_from_trash(v.dir, "old"));
  EXPECT_EQ(read_text(v.root / "Inbox.md"), "a\nc\nb\n");
}

TEST(Trash, TaskDeleteFailuresChangeNothing) {
  TrashVault v;
  write_text(v.root / "Inbox.md", "- [ ] one\n- [ ] two\n");
  write_text(v.root / "Empty.md", "");

  // The caller's text is checked against the note before anything is touched, and the message
  // quotes both versions.
  auto stale = move_task_to_trash(v.dir, "Inbox.md", 2, std::string("- [ ] three"), kNow);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "NB_STALE_LINE: line 2 in Inbox.md changed since it was listed (expected \"- [ ] three\", found \"- [ ] "
            "two\")");
  auto empty = move_task_to_trash(v.dir, "Empty.md", 1, std::nullopt, kNow);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "line 1 out of range (file has 0 lines)");

  // The note cannot be rewritten (a folder where its temporary file goes):
  // the line stays in the note and no entry is left behind.
  fs::create_directories(v.root / "Inbox.md.tmp");
  auto blocked = move_task_to_trash(v.dir, "Inbox.md", 1, std::nullopt, kNow);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "update " + (v.root / "Inbox.md").string());
  EXPECT_EQ(read_text(v.root / "Inbox.md"), "- [ ] one\n- [ ] two\n");
  // The same vault saw all three failures, so this covers each of them. A leftover entry for a
  // line that is still in the note would duplicate it on restore.
  EXPECT_EQ(v.entries(), 0u);
}

TEST(Trash, RefusesTheRootTheMetaFolderAndHostileMetadata) {
  TrashVault v;
  write_text(v.root / ".nimbra" / "settings.json", "{}");
  write_text(v.root / ".nimbraX" / "n.md", "x");
  // Paths are normalised before they are judged, which is why "./.nimbra/settings.json" is caught
  // as well. Blank paths count as empty, while "." is a valid path that names the root and has its
  // own message.
  const std::pair<const char*, const char*> refused[] = {
      {"", "vault-relative path must not be empty"},
      {"  ", "vault-relative path must not be empty"},
      {".", "the vault root cannot be trashed"},
      {".nimbra", ".nimbra/ cannot be trashed"},
      {"./.nimbra/settings.json", ".nimbra/ cannot be trashed"},
      {"../x", "path traversal is not allowed"},
      {"/etc/passwd", "absolute paths are not allowed"},
  };
  for (auto [path, msg] : refused) {
    auto r = move_to_trash(v.dir, path, kNow);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), msg) << path;
  }
  // The meta folder is matched as a whole path component. A plain prefix test would wrongly refuse
  // this sibling folder.
  EXPECT_TRUE(move_to_trash(v.dir, ".nimbraX", kNow));

  // An id has to be the name of one folder inside the trash. Joined to the trash path, "" and "."
  // would name the trash itself and ".." its parent.
  for (const char* id : {"", ".", "..", "../x", "a/b"}) {
    auto r = restore_from_trash(v.dir, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("trash entry not found: ") + id);
  }

  // A hand-edited entry that points outside the vault or into .nimbra.
  for (const char* target : {"../outside.md", ".nimbra/settings.json"}) {
    // The id is well formed and the metadata complete; only the target is bad. The restore
    // therefore has to check the path it reads from disk just as strictly as one from a caller, or
    // the raw line would be written there.
    const fs::path entry = v.trash() / "20260101T000000-task-x";
    fs::create_directories(entry);
    write_text(entry / ".meta.json", nlohmann::ordered_json{{"kind", "task"},
                                                            {"originalPath", target},
                                                            {"deletedAt", "2026-01-01T00:00:00Z"},
                                                            {"isFolder", false},
                                                            {"rawLine", "- [ ] injected"}}
                                         .dump());
    EXPECT_FALSE(restore_from_trash(v.dir, "20260101T000000-task-x")) << target;
    EXPECT_EQ(read_text(v.root / ".nimbra" / "settings.json"), "{}");
    EXPECT_FALSE(fs::exists(v.tmp.path() / "outside.md"));
    fs::remove_all(entry);
  }
}

TEST(Trash, ListIsNewestFirstAndSkipsEntriesWithoutMetadata) {
  TrashVault v;
  // The older entry is made first, so a listing in order of creation would fail the check below.
  for (auto [name, t] : {std::pair{"a.md", kNow}, std::pair{"b.md", kNow + 60}}) {
    write_text(v.root / name, name);
    ASSERT_TRUE(move_to_trash(v.dir, name, t));
  }
  // Its stamp lies in 2030, so it would lead the list if the name alone were enough. Without
  // .meta.json it is skipped, and so is the plain file beside it, and neither makes the listing
  // fail.
  fs::create_directories(v.trash() / "20300101T000000-orphan");
  write_text(v.trash() / "stray-file", "");
  auto listed = list(v.dir);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].original_path, "b.md");
  EXPECT_EQ((*listed)[1].original_path, "a.md");
}

TEST(TrashCommands, FolderDeletePurgesIndexAndAnnouncesTheResolvedPath) {
  // The watcher is off, so the index changes checked below come from the commands and not from
  // file notifications.
  testing::LiveVault live(/*watch=*/false);
  write_text(live.root / "Projekte" / "Web" / "Web.md", "- [ ] a\n");
  write_text(live.root / "Inbox.md", "- [ ] one\n- [ ] two\n");
  live.h.ok("scan_vault");
  ASSERT_EQ(live.indexed_paths().size(), 2u);

  auto entry = live.h.ok("delete_to_trash", {{"path", "./Projekte//Web/"}});
  EXPECT_EQ(entry["isFolder"], true);
  EXPECT_EQ(live.indexed_paths(), std::vector<std::string>{"Inbox.md"});
  auto events = live.h.app.events_named("vault:files-changed");
  ASSERT_FALSE(events.empty());
  // One event stands for the whole folder rather than one per note, and it carries the normalised
  // path "Projekte/Web" instead of the "./Projekte//Web/" that was sent.
  EXPECT_EQ(events.back().second, nlohmann::ordered_json::parse(R"([{"path":"Projekte/Web","kind":"remove"}])"));

  auto task = live.h.ok("delete_task_to_trash", {{"file", "Inbox.md"}, {"line", 1}, {"expectedRaw", "- [ ] one"}});
  EXPECT_EQ(task["kind"], "task");
  EXPECT_EQ(live.indexed_tasks("Inbox.md"), std::vector<std::string>{"1:- [ ] two"});
  EXPECT_EQ(live.h.ok("list_trash").size(), 2u);

  live.h.ok("restore_from_trash", {{"id", task["id"]}});
  EXPECT_EQ(live.indexed_tasks("Inbox.md"), (std::vector<std::string>{"1:- [ ] one", "2:- [ ] two"}));
  EXPECT_EQ(live.h.error("restore_from_trash", {{"id", "nope"}}), "trash entry not found: nope");
}

// The page reads these replies by key; their order is still the records' own.
TEST(TrashCommands, RepliesKeepTheRecordsKeyOrder) {
  testing::LiveVault live(/*watch=*/false);
  write_text(live.root / "Notes" / "Plan.md", "# Plan\n");
  write_text(live.root / "Inbox.md", "- [ ] one\n- [ ] two\n");
  // The id and the time differ from run to run; replacing them keeps their place.
  auto stable = [](nlohmann::ordered_json j) {
    // Assigning to an existing key of an ordered_json keeps its position. Without the check,
    // replies that have no id would gain one at the end.
    if (j.contains("id")) j["id"] = "ID";
    j["deletedAt"] = "T";
    return j.dump();
  };
  auto file = live.h.ok("delete_to_trash", {{"path", "Notes/Plan.md"}});
  auto task = live.h.ok("delete_task_to_trash", {{"file", "Inbox.md"}, {"line", 1}});
  EXPECT_EQ(stable(file),
            R"({"id":"ID","kind":"file","originalPath":"Notes/Plan.md","deletedAt":"T","isFolder":false})");
  EXPECT_EQ(
      stable(task),
      R"({"id":"ID","kind":"task","originalPath":"Inbox.md","deletedAt":"T","isFolder":false,"rawLine":"- [ ] one"})");
  auto both = live.h.ok("list_trash");
  ASSERT_EQ(both.size(), 2u);
  // Both entries may fall in the same second, so the test picks the task by its kind and does not
  // rely on the order of the list.
  EXPECT_EQ(stable(both[0]["kind"] == "task" ? both[0] : both[1]), stable(task));
  // The restore replies with the stored metadata, neighbours and line number included and without
  // an id, while the delete and list replies carry the id and leave those fields out.
  EXPECT_EQ(stable(live.h.ok("restore_from_trash", {{"id", task["id"]}})),
            R"({"kind":"task","originalPath":"Inbox.md","deletedAt":"T","isFolder":false,)"
            R"("rawLine":"- [ ] one","originalLine":1,"lineBefore":null,"lineAfter":"- [ ] two"})");
  auto listed = live.h.ok("list_trash");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(stable(listed[0]), stable(file));
  EXPECT_EQ(stable(live.h.ok("restore_from_trash", {{"id", file["id"]}})),
            R"({"kind":"file","originalPath":"Notes/Plan.md","deletedAt":"T","isFolder":false})");
}

}  // namespace
}  // namespace nimbra::trash
