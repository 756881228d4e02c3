/*
 * Checks the index writer against real SQLite databases in temporary folders. A test builds
 * snapshots with the file and task helpers, hands them to an upsert, insert, delete or purge call,
 * then reads the tables back with plain SQL or list_files. Full-text rows get a check of their
 * own, because they are tied to their files by rowid as well as by path. Failures are provoked by
 * giving two tasks of one note the same line. Most tests share the fixture's connection; those
 * that run a table of cases open new databases for each case, so no case sees another's rows.
 */
#include "nb_index/writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "nb_index/queries.hpp"
#include "support.hpp"

namespace nb_index::writer {
namespace {

using testing::file;
using testing::scalar;
using testing::task;
using testing::TempDir;

// GoogleTest builds a new fixture for each test, so each starts from an empty index. dir must stay
// declared before conn: conn's initializer reads dir.path(), and members are destroyed in reverse,
// which ends the connection before the folder object.
struct WriterTest : ::testing::Test {
  TempDir dir;
  Connection conn = testing::open_fresh(dir.path() / "index.sqlite");

  // Both arguments are pasted into the SQL as they stand, so table may carry an alias ("files_fts
  // f") and where can be any condition. A statement that fails to prepare or gives no row throws
  // from scalar, which ends the test as failed.
  int64_t count(const std::string& table, const std::string& where = "") {
    return scalar(conn, "SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where));
  }
  // Keeps the order list_files returns, and the tests compare it with lists sorted by path: b.md
  // written before a.md is still expected second.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    auto rows = queries::list_files(conn);
    for (auto& r : *rows) out.push_back(r.path);
    return out;
  }
  // Every full-text row sits at the rowid of its file's row.
  void expect_fts_aligned() {
    // Looks in one direction only: a text row without a file of the same rowid and path counts, a
    // file without a text row does not. Notes with empty text have no such row, so tests in which
    // each note has text compare the row counts too.
    EXPECT_EQ(
        count("files_fts f", "NOT EXISTS (SELECT 1 FROM files WHERE files.rowid = f.rowid AND files.path = f.path)"),
        0);
  }
};

TEST_F(WriterTest, UpsertReplacesEveryRowOfTheFile) {
  auto snap = file("Notes/a.md", {task(1, "one", {"x", "y"}), task(3, "two", {"x"})}, "Notes a\nalpha words");
  snap.tasks[0].prio = Priority::Medium;
  snap.tasks[0].due = "2024-05-01";
  snap.wikilinks = {{"B", 2}, {"B", 2}, {"C", 5}};
  auto first = upsert_file(conn, snap);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (std::pair<size_t, size_t>{2, 3}));
  auto ids_before = scalar(conn, "SELECT MAX(id) FROM tasks");
  auto scanned_before = scalar(conn, "SELECT scanned_at FROM files");

  snap.fts_text = "Notes a\nbeta words";
  ASSERT_TRUE(upsert_file(conn, snap));
  EXPECT_EQ(count("files"), 1);
  EXPECT_EQ(count("tasks"), 2);
  EXPECT_EQ(count("task_tags"), 3);
  EXPECT_EQ(count("wikilinks"), 3);
  EXPECT_EQ(count("files_fts"), 1);
  // Searching for both words shows that the old text's terms left the full-text index along with
  // the old content.
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'beta'"), 1);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'alpha'"), 0);
  // Tasks alike in both versions keep their rows (see RewriteKeepsTheRowsAnEditLeftAlike).
  EXPECT_EQ(scalar(conn, "SELECT MAX(id) FROM tasks"), ids_before);
  // Equality is allowed because both writes can fall within the same tick of the clock.
  EXPECT_GE(scalar(conn, "SELECT scanned_at FROM files"), scanned_before);
  EXPECT_EQ(scalar(conn, "SELECT prio FROM tasks WHERE line = 1"), 2);
  // Fields a task leaves unset are stored as NULL, not as an empty text or 0.
  EXPECT_EQ(count("tasks", "line = 3 AND prio IS NULL AND due IS NULL AND block_id IS NULL"), 1);
  expect_fts_aligned();
}

// Every row of the index's tables for one note, values with their types, in
// a fixed order, without the ids a write assigns.
std::vector<std::string> dump_rows(Connection& db) {
  // quote() keeps types apart, 2 against '2', and turns NULL into a word; without it one NULL
  // would make the whole concatenated line NULL. Tag rows are also counted on their own, since
  // rows whose task is gone would not show in any task's line. scanned_at is left out because it
  // differs between databases written at different moments.
  std::vector<std::string> out;
  for (const char* sql : {
           "SELECT 'file ' || path || ' ' || mtime || ' ' || size FROM files ORDER BY path",
           "SELECT 'task ' || quote(file) || quote(line) || quote(block_id) || quote(text) || quote(raw) || "
           "quote(done) || "
           "quote(due) || quote(prio) || quote(project) || quote(area) || quote(has_today_marker) || quote(done_date) "
           "|| "
           "quote(visible_from) || ' tags ' || COALESCE((SELECT group_concat(tag, ',') FROM (SELECT tag FROM task_tags "
           "WHERE task_id = t.id ORDER BY tag)), '') FROM tasks t ORDER BY file, line",
           "SELECT 'tag rows ' || COUNT(*) FROM task_tags",
           "SELECT 'link ' || src || ' ' || target || ' ' || line FROM wikilinks ORDER BY src, line, target",
           "SELECT 'text ' || path || ' ' || content FROM files_fts ORDER BY path",
       }) {
    auto st = db.prepare(sql);
    if (!st) throw std::runtime_error(st.error().message());
    while (*st->step()) out.emplace_back(st->column_text(0));
  }
  return out;
}

// A rewrite of a note leaves exactly the rows a first write of its new
// version would, and keeps the rows of the tasks alike in both versions
// (their ids, their line set anew where it moved); a changed task gets a row
// of its own. The edits are those of a save: lines added, removed, changed,
// moved, duplicated, out of the parser's order.
TEST_F(WriterTest, RewriteKeepsTheRowsAnEditLeftAlike) {
  using Tasks = std::vector<IndexedTask>;
  // The three helpers take the task by value and return the altered copy, so a, b, c and d stay
  // the same for all cases.
  auto ticked = [](IndexedTask t) {
    t.done = true;
    t.done_date = "2024-05-02";
    return t;
  };
  auto tagged = [](IndexedTask t, std::vector<std::string> tags) {
    t.tags = std::move(tags);
    return t;
  };
  auto at = [](IndexedTask t, uint32_t line) {
    t.line = line;
    return t;
  };
  const IndexedTask a = task(1, "a", {"x"}), b = task(2, "b", {"y", "x"}), c = task(3, "c"), d = task(4, "d", {"x"});
  // kept is in line order of the new version, as the query below reads it, and names a text once
  // per row: three equal tasks cut to two give {"a", "a"}.
  struct Case {
    std::string what;
    Tasks before, after;
    std::vector<std::string> kept;  // texts of the tasks whose rows stay
    std::vector<std::pair<std::string, uint32_t>> links_before, links_after;
  };
  // Tags compare as a set: b's {y, x} equals {x, y, y}, so its row stays, while {x, z, z} replaces
  // it. Swapped tasks lose their rows though their texts are unchanged, and a list whose lines run
  // 3, 2, 1 keeps none. In the shifts, up or down, moved tasks land on lines that other rows of
  // the note held (2, 3, 4 become 1, 2, 3). Two tasks of a note can't share a line, so the order
  // in which rows are moved matters.
  const std::vector<Case> cases = {
      {"one appended", {a, b, c}, {a, b, c, d}, {"a", "b", "c"}, {{"L", 1}}, {{"L", 1}, {"M", 4}}},
      {"a line above all",
       {a, b, c},
       {at(d, 1), at(a, 2), at(b, 3), at(c, 4)},
       {"a", "b", "c"},
       {{"L", 1}, {"M", 3}},
       {{"L", 2}, {"M", 4}}},
      {"the first removed",
       {a, b, c, d},
       {at(b, 1), at(c, 2), at(d, 3)},
       {"b", "c", "d"},
       {{"L", 1}, {"M", 2}},
       {{"M", 1}}},
      {"one ticked off", {a, b, c}, {a, ticked(b), c}, {"a", "c"}, {}, {}},
      {"two changed apart", {a, b, c, d}, {ticked(a), b, c, tagged(d, {"z"})}, {"b", "c"}, {}, {}},
      {"tags changed only", {a, b}, {a, tagged(b, {"x", "z", "z"})}, {"a"}, {}, {}},
      {"tags listed again in another order", {a, b}, {a, tagged(b, {"x", "y", "y"})}, {"a", "b"}, {}, {}},
      {"lines swapped", {a, b, c}, {at(b, 1), at(a, 2), c}, {"c"}, {{"L", 1}, {"L", 2}}, {{"L", 2}, {"L", 1}}},
      {"a duplicate removed", {a, at(a, 2), at(a, 3)}, {a, at(a, 2)}, {"a", "a"}, {{"L", 1}, {"L", 1}}, {{"L", 1}}},
      {"lines shifted down in a chain", {at(a, 2), at(b, 3), at(c, 4)}, {a, b, c}, {"a", "b", "c"}, {}, {}},
      {"not in line order", {a, b, c}, {c, b, a}, {}, {}, {}},
      {"all gone", {a, b}, {}, {}, {{"L", 1}}, {}},
      {"none before", {}, {a}, {}, {}, {{"L", 1}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // db gets the old version and then the new one, fresh only the new one. Equal dumps therefore
    // mean that the rewrite left nothing behind and missed nothing.
    TempDir d1, d2;
    auto db = testing::open_fresh(d1.path() / "i.sqlite");
    auto fresh = testing::open_fresh(d2.path() / "i.sqlite");
    auto before = file("n.md", k.before, "n\nbefore"), after = file("n.md", k.after, "n\nafter");
    before.wikilinks = k.links_before;
    after.wikilinks = k.links_after;
    // Differs from the helper's 1000, so a files row that was not updated shows up in the dump.
    after.mtime = 2000;
    // A neighbour holding the same task a: its rows must be neither matched nor removed when n.md
    // is rewritten.
    ASSERT_TRUE(upsert_file(db, file("other.md", {a}, "o\nother")));
    ASSERT_TRUE(upsert_file(db, before));
    const int64_t last_before = scalar(db, "SELECT MAX(id) FROM tasks");
    ASSERT_TRUE(upsert_file(db, after));
    ASSERT_TRUE(upsert_file(fresh, file("other.md", {a}, "o\nother")));
    ASSERT_TRUE(upsert_file(fresh, after));
    EXPECT_EQ(dump_rows(db), dump_rows(fresh));

    std::vector<std::string> kept;
    // Ids up to last_before belong to rows that existed before the rewrite. This works only while
    // new rows get larger ids, even when the rows with the largest ids are the ones replaced.
    auto st = db.prepare("SELECT text FROM tasks WHERE file = 'n.md' AND id <= ?1 ORDER BY line");
    ASSERT_TRUE(st->bind(1, last_before));
    while (*st->step()) kept.emplace_back(st->column_text(0));
    EXPECT_EQ(kept, k.kept);
    EXPECT_EQ(count("task_tags", "task_id NOT IN (SELECT id FROM tasks)"), 0);
    EXPECT_EQ(scalar(db,
                     "SELECT COUNT(*) FROM files_fts f WHERE NOT EXISTS (SELECT 1 FROM files WHERE "
                     "files.rowid = f.rowid AND files.path = f.path)"),
              0);
    // The note written last has the largest rowid, as a new row would.
    EXPECT_EQ(scalar(db, "SELECT rowid FROM files WHERE path = 'n.md'"), 3);
  }
}

// A row not of the types this writer stores (an older writer's, or changed by
// hand) is never taken for a record's.
TEST_F(WriterTest, RewriteReplacesARowOfOtherTypes) {
  ASSERT_TRUE(upsert_file(conn, file("n.md", {task(1, "a"), task(2, "b")})));
  ASSERT_TRUE(conn.exec("UPDATE tasks SET done_date = 5 WHERE line = 1; UPDATE tasks SET prio = '2' WHERE line = 2"));
  // The same snapshot again, with equal mtime and size: the writer must compare the stored task
  // rows and may not skip the note as unchanged.
  ASSERT_TRUE(upsert_file(conn, file("n.md", {task(1, "a"), task(2, "b")})));
  EXPECT_EQ(count("tasks", "done_date IS NULL AND prio IS NULL"), 2);
}

TEST_F(WriterTest, EmptyFullTextRemovesAnEarlierRowAndDuplicateTagsAreStoredOnce) {
  ASSERT_TRUE(upsert_file(conn, file("a.md", {}, "a\ntext")));
  auto snap = file("a.md", {task(1, "t", {"work", "work", "Work"})});
  // Cleared by hand because the file helper replaces an empty text with the path and a newline.
  snap.fts_text.clear();
  ASSERT_TRUE(upsert_file(conn, snap));
  EXPECT_EQ(count("files_fts"), 0);
  // Tags are case-sensitive: "work" twice gives one row and "Work" another.
  EXPECT_EQ(count("task_tags"), 2);
}

TEST_F(WriterTest, FailedUpsertLeavesThePreviousRows) {
  ASSERT_TRUE(upsert_file(conn, file("a.md", {task(1, "old")}, "a\nold")));
  auto bad = file("a.md", {task(2, "new"), task(2, "clash")}, "a\nnew");
  EXPECT_FALSE(upsert_file(conn, bad));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tasks WHERE text = 'old'"), 1);
  EXPECT_EQ(count("tasks"), 1);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'old'"), 1);
  // Autocommit is on only while no transaction is open, so this shows that the failed write closed
  // its own.
  EXPECT_TRUE(sqlite3_get_autocommit(conn.get()));
  // The connection is usable again.
  EXPECT_TRUE(upsert_file(conn, file("b.md")));
}

TEST_F(WriterTest, BatchOfUpsertsWritesAllOrStopsAtTheFailingRecord) {
  ASSERT_TRUE(upsert_file(conn, file("b.md", {task(1, "old b")})));
  // Mixes new paths with one already indexed; the replaced b.md counts like the others, which
  // makes 3.
  std::vector<FileSnapshot> batch = {file("a.md", {task(1, "a")}), file("b.md", {task(1, "new b")}), file("c.md")};
  EXPECT_EQ(*upsert_files(conn, batch), 3u);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  EXPECT_EQ(count("tasks", "text = 'new b'"), 1);
  EXPECT_EQ(count("files_fts"), 3);
  expect_fts_aligned();

  std::vector<FileSnapshot> failing = {file("d.md", {task(1, "d")}), file("e.md", {task(2, "x"), task(2, "clash")}),
                                       file("f.md")};
  // The run is not undone as a whole: d.md, ahead of the clash, stays written, e.md leaves
  // nothing, and f.md behind it is not reached.
  EXPECT_FALSE(upsert_files(conn, failing));
  EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "b.md", "c.md", "d.md"}));
  EXPECT_TRUE(sqlite3_get_autocommit(conn.get()));
  // A run of new notes left the foreign keys as they were, and they cascade.
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
  ASSERT_TRUE(delete_file(conn, "d.md"));
  EXPECT_EQ(count("tasks", "file = 'd.md'"), 0);
  expect_fts_aligned();
  EXPECT_EQ(*upsert_files(conn, {}), 0u);

  // A path listed twice in one run ends with its last record, full text included.
  EXPECT_EQ(*upsert_files(conn, {file("a.md", {}, "a\nfirst"), file("g.md"), file("a.md", {}, "a\nsecond")}), 3u);
  // The 3 returned above counts records, not distinct paths: a.md is in the run twice.
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'first'"), 0);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'second'"), 1);
  EXPECT_EQ(count("files_fts", "path = 'a.md'"), 1);
  expect_fts_aligned();
}

// A run handed over as new whose paths are not all new after all (one indexed
// since the caller looked, one listed twice) ends as upsert_files would end it:
// the replaced rows gone, the last record of a path kept, the counts right.
TEST_F(WriterTest, RunTakenForNewEndsAsAnUpsertWhenAPathIsIndexedAfterAll) {
  ASSERT_TRUE(upsert_file(conn, file("b.md", {task(1, "old b", {"x"})}, "b\nold")));
  std::vector<FileSnapshot> run = {file("a.md", {task(1, "a", {"x"})}, "a\nfirst"),
                                   file("b.md", {task(1, "new b", {"x"}), task(2, "more", {"x"})}, "b\nnew"),
                                   file("a.md", {task(1, "a", {"x"})}, "a\nsecond")};
  EXPECT_EQ(*insert_new_files(conn, run), 3u);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(count("tasks", "text = 'old b'"), 0);
  EXPECT_EQ(count("tasks"), 3);
  // OR in capitals is an operator of the full-text query, so one search covers the texts of both
  // replaced records.
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'old OR first'"), 0);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'new OR second'"), 2);
  expect_fts_aligned();
  // Tags written: 1 for the old b.md, 1 for each a.md record and 2 for the new b.md, 5 in all.
  // Replacing the old b.md and the first a.md takes 2 away, leaving 3. The sum is used because a
  // tag's tally may be spread over several rows.
  EXPECT_EQ(scalar(conn, "SELECT SUM(n) FROM tag_tally WHERE tag = 'x'"), 3);
  EXPECT_EQ(count("tag_list", "tag = 'x'"), 3);
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(sqlite3_get_autocommit(conn.get()));

  // Truly new paths go in as one run.
  EXPECT_EQ(*insert_new_files(conn, {file("c.md", {task(1, "c", {"x"})}), file("d.md")}), 2u);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "b.md", "c.md", "d.md"}));
  EXPECT_EQ(scalar(conn, "SELECT SUM(n) FROM tag_tally WHERE tag = 'x'"), 4);
  expect_fts_aligned();
}

// A run that replaces notes in any order of their rows leaves none of their
// old rows, full text included.
TEST_F(WriterTest, RunOfReplacedNotesLeavesNoStaleRows) {
  // Word and number join into one search term such as "old3", so each note's old and new text can
  // be looked up alone.
  auto note = [](int i, const std::string& word) {
    auto f = file("n" + std::to_string(i) + ".md", {task(1, word + " task", {word}), task(2, "other")},
                  "n\n" + word + std::to_string(i));
    f.wikilinks = {{word, 1}};
    return f;
  };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(upsert_file(conn, note(i, "old")));
  std::vector<FileSnapshot> run;
  // Deliberately not in the order the rows were written. Note 2 is left out and must keep its old
  // rows, which is why one 'old' tag and one 'old' link are expected below.
  for (int i : {3, 0, 4, 1}) run.push_back(note(i, "new"));
  run.push_back(file("fresh.md", {task(1, "fresh")}, "fresh\nnew9"));
  ASSERT_EQ(*upsert_files(conn, run), 5u);
  EXPECT_EQ(count("files"), 6);
  // Five notes with two tasks each, plus the one of fresh.md. That task has no tags, so the tag
  // rows stay at five.
  EXPECT_EQ(count("tasks"), 11);
  EXPECT_EQ(count("task_tags", "tag = 'old'"), 1);
  EXPECT_EQ(count("task_tags"), 5);
  EXPECT_EQ(count("wikilinks", "target = 'old'"), 1);
  EXPECT_EQ(count("files_fts"), 6);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'old2'"), 1);
  for (int i : {0, 1, 3, 4}) {
    EXPECT_EQ(count("files_fts", "files_fts MATCH 'old" + std::to_string(i) + "'"), 0) << i;
    EXPECT_EQ(count("files_fts", "files_fts MATCH 'new" + std::to_string(i) + "'"), 1) << i;
  }
  expect_fts_aligned();
  // SQLite's full-text tables take commands as inserts into a column named like the table. This
  // one returns an error if the full-text index is found inconsistent, which the searches above
  // might not reveal.
  EXPECT_TRUE(conn.exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check')"));
}

TEST_F(WriterTest, DeleteFileRemovesAllFiveKindsOfRows) {
  auto snap = file("a.md", {task(1, "t", {"x"})});
  snap.wikilinks = {{"B", 1}};
  ASSERT_TRUE(upsert_file(conn, snap));
  ASSERT_TRUE(upsert_file(conn, file("b.md")));
  // The result counts notes, not the task, tag, link and text rows that go with them. A path that
  // is not indexed gives 0 rather than an error.
  EXPECT_EQ(*delete_file(conn, "a.md"), 1);
  EXPECT_EQ(*delete_file(conn, "a.md"), 0);
  EXPECT_EQ(*delete_file(conn, "never.md"), 0);
  EXPECT_EQ(paths(), std::vector<std::string>{"b.md"});
  for (const char* t : {"tasks", "task_tags", "wikilinks"}) EXPECT_EQ(count(t), 0) << t;
  EXPECT_EQ(count("files_fts"), 1);
  expect_fts_aligned();
}

TEST_F(WriterTest, DeleteFilesUnderMatchesTheFolderExactly) {
  // Near misses for each way of matching a prefix. In a LIKE pattern "_" would also take
  // 01XProjekte and "%" would let 50% take 5000, and LIKE ignores ASCII case by default, so
  // "alpha" would match. "0" directly follows "/" in ASCII, so Alpha0.md lies just past the end of
  // a range over "Alpha/". The first entry is a path equal to the folder's own name and is deleted
  // with it.
  const std::vector<std::string> all = {"01_Projekte/Alpha",
                                        "01_Projekte/Alpha/Plan.md",
                                        "01_Projekte/Alpha/Sub/Notes.md",
                                        "01_Projekte/Alphabet.md",
                                        "01_Projekte/Alphabet/Plan.md",
                                        "01XProjekte/Alpha/Plan.md",
                                        "01_Projekte/alpha/Plan.md",
                                        "01_Projekte/Alpha0.md",
                                        "Notes/a.md",
                                        "notes/b.md",
                                        "50%/x.md",
                                        "5000/x.md"};
  struct Case {
    std::string folder;
    std::vector<std::string> gone;
  };
  // Trailing slashes are dropped before matching. A folder that is empty, or becomes empty that
  // way, removes nothing instead of the whole index.
  const std::vector<Case> cases = {
      {"01_Projekte/Alpha", {"01_Projekte/Alpha", "01_Projekte/Alpha/Plan.md", "01_Projekte/Alpha/Sub/Notes.md"}},
      {"01_Projekte/Alpha//", {"01_Projekte/Alpha", "01_Projekte/Alpha/Plan.md", "01_Projekte/Alpha/Sub/Notes.md"}},
      // Case-sensitive: a separate folder "notes/" on a case-sensitive file system stays.
      {"Notes", {"Notes/a.md"}},
      {"50%", {"50%/x.md"}},
      {"", {}},
      {"/", {}},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto db = testing::open_fresh(d.path() / "i.sqlite");
    for (const auto& p : all) ASSERT_TRUE(upsert_file(db, file(p, {task(1, "t", {"x"})})));
    auto n = delete_files_under(db, c.folder);
    ASSERT_TRUE(n) << c.folder;
    EXPECT_EQ(*n, static_cast<int64_t>(c.gone.size())) << c.folder;
    std::vector<std::string> left;
    auto rows = queries::list_files(db);
    for (auto& r : *rows) left.push_back(r.path);
    for (const auto& p : all) {
      bool expected_gone = std::find(c.gone.begin(), c.gone.end(), p) != c.gone.end();
      bool is_left = std::find(left.begin(), left.end(), p) != left.end();
      // Exactly one of the two must hold, so this catches a path deleted by mistake as well as one
      // wrongly left.
      EXPECT_NE(expected_gone, is_left) << "folder " << c.folder << ", path " << p;
    }
    // Each note was written with one task and one text row, so both counts must equal the number
    // of notes left.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM files_fts"), static_cast<int64_t>(left.size())) << c.folder;
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM tasks"), static_cast<int64_t>(left.size())) << c.folder;
  }
}

TEST_F(WriterTest, PurgeRemovesOnlyFilesThatAreGone) {
  auto root = dir.path() / "vault";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "a.md") << "a";
  std::ofstream(root / "sub" / "b.md") << "b";
  // missing.md is never created, so the link exists in the folder but leads nowhere.
  std::filesystem::create_symlink(root / "missing.md", root / "dangling.md");
  for (const char* p : {"a.md", "sub/b.md", "dangling.md", "gone.md"})
    ASSERT_TRUE(upsert_file(conn, file(p, {task(1, "t", {"x"})})));

  auto exists = [&](const std::string& p) {
    struct stat st {};
    return ::stat((root / p).c_str(), &st) == 0;  // follows links
  };
  // dangling.md and gone.md make the 2: stat fails on a link without a target, so that note counts
  // as gone although its directory entry is there.
  EXPECT_EQ(*purge_stale_files(conn, exists), 2);
  EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "sub/b.md"}));
  EXPECT_EQ(count("files_fts"), 2);
  EXPECT_EQ(count("tasks"), 2);
  expect_fts_aligned();

  EXPECT_EQ(*purge_stale_files(conn, exists), 0);
  std::filesystem::remove(root / "sub" / "b.md");
  EXPECT_EQ(*purge_stale_files(conn, exists), 1);
  EXPECT_EQ(paths(), std::vector<std::string>{"a.md"});
}

// Rows are added and removed in every order; the full-text rows must keep
// following their files (rowids are reused once the largest is deleted).
TEST_F(WriterTest, FullTextRowsFollowTheirFilesThroughReuseOfRowids) {
  // In the first round f4.md has rowid 5; once it is deleted, g.md can take 5 over, and a text row
  // left behind by f4.md would then sit under g.md. Later rounds repeat this with f1.md's row
  // already moved by its rewrite.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(upsert_file(conn, file("f" + std::to_string(i) + ".md", {}, "word" + std::to_string(i))));
    ASSERT_TRUE(delete_file(conn, "f4.md"));
    ASSERT_TRUE(upsert_file(conn, file("g.md", {}, "gword")));
    ASSERT_TRUE(upsert_file(conn, file("f1.md", {}, "again1")));
    // The folder given is a note's full path, which matches that note itself.
    ASSERT_TRUE(delete_files_under(conn, "g.md"));
    expect_fts_aligned();
  }
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'word1'"), 0);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'again1'"), 1);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'word0'"), 1);
  EXPECT_EQ(count("files_fts", "files_fts MATCH 'word4'"), 0);
  // Each note here has text, so equal counts add what the alignment check leaves open: no note
  // lacks its row.
  EXPECT_EQ(count("files_fts"), count("files"));
}

}  // namespace
}  // namespace nb_index::writer

namespace nb_index::writer {
namespace {

// Writes inside an outer transaction are savepoints: a failing one rolls back
// alone, and the outer commit keeps the others.
TEST_F(WriterTest, NestedWritesRollBackAlone) {
  auto outer = Transaction::begin(conn);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(upsert_file(conn, file("a.md", {task(1, "a")})));
  // A rollback of the whole transaction here would also lose a.md, and the writes after it would
  // no longer belong to outer.
  EXPECT_FALSE(upsert_file(conn, file("b.md", {task(2, "x"), task(2, "clash")})));
  ASSERT_TRUE(upsert_files(conn, {file("c.md")}));
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "c.md"}));
  // The inner writes must leave the commit to outer; only after it is the connection back in
  // autocommit.
  EXPECT_TRUE(sqlite3_get_autocommit(conn.get()));
}

}  // namespace
}  // namespace nb_index::writer
