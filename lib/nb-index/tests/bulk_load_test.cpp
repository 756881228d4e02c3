/*
 * Checks that filling an index between `bulk_load::begin` and `bulk_load::finish` gives the same
 * result as writing the notes one by one. `notes()` builds the same records on each call, so two
 * index files can be filled separately and then compared. Three readers turn an index file into
 * text: its rows and terms, its index definitions, and the answers of the view queries. One test
 * runs a load to its end, and the other drops the connection before `finish` and relies on the
 * next opening to complete the work.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nb_index/bulk_load.hpp"
#include "nb_index/queries.hpp"
#include "support.hpp"

namespace nb_index {
namespace {

using testing::file;
using testing::scalar;
using testing::task;
using testing::TempDir;

// Six notes of five tasks each, 30 in all, with nothing random or clock-based in them. The counts
// and dates are relied on by the tests and by `views()`, so change them together.
std::vector<writer::FileSnapshot> notes() {
  std::vector<writer::FileSnapshot> out;
  for (int n = 0; n < 6; ++n) {
    std::vector<writer::IndexedTask> tasks;
    for (uint32_t line = 1; line <= 4; ++line) {
      auto t = task(line, "task " + std::to_string(n) + " " + std::to_string(line), {"ctx" + std::to_string(line % 3)});
      t.done = line == 4;
      // The same day that `views()` asks about, so the finished tasks belong in its Today list.
      if (t.done) t.done_date = "2024-06-10";
      if (line == 1) t.due = "2024-06-0" + std::to_string(1 + n % 9);
      t.has_today_marker = line == 2 && n % 2 == 0;
      if (line == 3) t.block_id = "b" + std::to_string(n);
      tasks.push_back(std::move(t));
    }
    // What the counts treat apart: one tag in several letter cases (and
    // twice alike), a visible-from date after and one before the due date,
    // and text beyond ASCII.
    auto odd = task(5, n == 4 ? "ÄRGER über Größe" : "odd task", {"Ctx1", "ctx1", "CTX1", "ctx1", "Überall"});
    // For n = 0, 2 and 4 this gives the 2nd, 4th and 6th, against a due date of the 4th: visible
    // before, on and after it. Odd n have no due date.
    odd.visible_from = "2024-06-0" + std::to_string(2 + n % 5);
    if (n % 2 == 0) odd.due = "2024-06-04";
    tasks.push_back(std::move(odd));
    auto f = file((n == 5 ? "top" : "area/note") + std::to_string(n) + ".md", std::move(tasks),
                  "offer words " + std::to_string(n));
    // The links form a ring by number: note 1 links to "note2", which is what the inbound link
    // view looks up.
    f.wikilinks = {{"note" + std::to_string((n + 1) % 6), 5}};
    out.push_back(std::move(f));
  }
  return out;
}

// Every row of every table but the full-text tables' own, and the terms of
// those, as text: two index files that agree here hold the same index. The
// time a note was scanned differs between two runs and is left out.
std::vector<std::string> contents(Connection& c) {
  // An fts5vocab table of type `instance` has one row per occurrence of a term, so positions are
  // compared too. Being in `temp`, the tables belong to the connection and leave the index file's
  // own schema alone.
  EXPECT_TRUE(
      c.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.notes_terms USING fts5vocab(main, files_fts, instance);"
             "CREATE VIRTUAL TABLE IF NOT EXISTS temp.task_terms USING fts5vocab(main, tasks_trigram, instance)"));
  // Row ids are part of the comparison, so both ways of writing must number the rows alike. The
  // sorting makes the text independent of the order in which rows are stored.
  const char* tables[] = {
      "SELECT rowid, path, mtime, size FROM files ORDER BY 1",
      "SELECT * FROM tasks ORDER BY 1",
      "SELECT * FROM task_tags ORDER BY 1, 2",
      "SELECT rowid, * FROM wikilinks ORDER BY 1",
      "SELECT * FROM tag_tally ORDER BY 1, 2, 3",
      "SELECT * FROM tag_dup_tally ORDER BY 1, 2, 3",
      "SELECT * FROM open_task_tally ORDER BY 1, 2, 3",
      "SELECT * FROM unsearchable_tasks ORDER BY 1",
      "SELECT * FROM tag_list ORDER BY 1, 2, 3, 4, 5, 6",
      "SELECT * FROM task_search_pending ORDER BY 1, 2",
      "SELECT rowid, * FROM files_fts ORDER BY 1",
      "SELECT * FROM notes_terms ORDER BY 1, 2, 3, 4",
      "SELECT * FROM task_terms ORDER BY 1, 2, 3, 4",
  };
  std::vector<std::string> out;
  for (const char* sql : tables) {
    auto st = c.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) continue;
    // Starting with the query lets a failed comparison show which table differs.
    std::string rows = std::string(sql) + ":";
    while (*st->step()) {
      rows += "\n";
      for (int i = 0; i < sqlite3_column_count(st->get()); ++i)
        rows += (st->column_type(i) == SQLITE_NULL ? std::string("NULL") : std::string(st->column_text(i))) + "|";
    }
    out.push_back(std::move(rows));
  }
  return out;
}

// The indexes with their statements: a cut index differs from the whole one.
std::string index_statements(Connection& c) {
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL `sql`. Without COALESCE
  // the joined text would be NULL and `group_concat` would skip that index.
  auto st = c.prepare(
      "SELECT group_concat(name || ' ' || COALESCE(sql, ''), '; ') FROM"
      " (SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name)");
  EXPECT_TRUE(*st->step());
  return std::string(st->column_text(0));
}

// What the views read, as text, so two index files can be compared whole.
std::vector<std::string> views(Connection& c) {
  const std::optional<std::string> none;
  // Each call is reduced to a `Result` of text, so one loop can check them all for errors. Some
  // views keep just a number or the first link.
  const std::vector<std::function<nb_core::Result<std::string>()>> calls = {
      [&] { return testing::as_text(queries::tasks_for_today_json(c, "2024-06-10", none)); },
      [&] { return testing::as_text(queries::tasks_for_tag_json(c, "ctx1", "2024-06-10", none)); },
      [&] { return testing::as_text(queries::tasks_for_file_json(c, "area/note3.md")); },
      [&] { return testing::as_text(queries::search_tasks_json(c, "task", 50, none)); },
      [&]() -> nb_core::Result<std::string> {
        auto n = queries::count_tasks_for_today(c, "2024-06-10", none);
        if (!n) return std::unexpected(n.error());
        auto open = queries::count_open_tasks(c);
        if (!open) return std::unexpected(open.error());
        return std::to_string(*n) + " " + std::to_string(*open);
      },
      [&]() -> nb_core::Result<std::string> {
        auto counts = queries::context_counts(c, {}, "2024-06-10");
        if (!counts) return std::unexpected(counts.error());
        return std::to_string(counts->size());
      },
      [&]() -> nb_core::Result<std::string> {
        auto links = queries::inbound_wikilinks(c, "note2");
        if (!links) return std::unexpected(links.error());
        return links->empty() ? "" : links->front();
      },
      [&]() -> nb_core::Result<std::string> {
        auto hits = queries::search_fulltext_scoped(c, "offer", 10, queries::FulltextScope::exclude("none"));
        if (!hits) return std::unexpected(hits.error());
        return std::to_string(hits->size());
      },
  };
  std::vector<std::string> out;
  for (const auto& call : calls) {
    auto r = call();
    EXPECT_TRUE(r) << r.error().message();
    // A failed call still adds an entry, so the later answers keep their positions.
    out.push_back(r ? *r : "");
  }
  return out;
}

TEST(BulkLoad, ViewsAnswerDuringTheLoadAndTheFinishedFileMatchesOneWrittenNoteByNote) {
  TempDir dir;
  auto plain = testing::open_fresh(dir.path() / "plain.sqlite");
  for (const auto& n : notes()) ASSERT_TRUE(writer::upsert_file(plain, n));

  auto bulk = testing::open_fresh(dir.path() / "bulk.sqlite");
  EXPECT_EQ(scalar(bulk, "SELECT COUNT(*) FROM files"), 0);
  // Taken before `begin`, which changes the set of indexes; `finish` must bring back exactly this
  // text.
  const std::string all = index_statements(bulk);
  ASSERT_TRUE(bulk_load::begin(bulk));
  EXPECT_NE(index_statements(bulk), all);
  // The load keeps its own `hashsize` setting in the full-text table's config; the equal row
  // counts after `finish` show that no extra row stays behind.
  EXPECT_EQ(scalar(bulk, "SELECT COUNT(*) FROM files_fts_config WHERE k = 'hashsize'"), 1);
  const auto records = notes();
  ASSERT_TRUE(writer::upsert_files(bulk, {records.begin(), records.begin() + 3}));
  // The result is dropped because the half-filled index has nothing to be compared with; the
  // expectations inside `views()` do the checking.
  views(bulk);  // between two runs: every view answers
  ASSERT_TRUE(writer::upsert_files(bulk, {records.begin() + 3, records.end()}));
  ASSERT_TRUE(bulk_load::finish(bulk));

  EXPECT_EQ(scalar(bulk, "SELECT COUNT(*) FROM files"), static_cast<int64_t>(records.size()));
  EXPECT_EQ(index_statements(bulk), all);
  EXPECT_EQ(views(bulk), views(plain));
  EXPECT_EQ(contents(bulk), contents(plain));
  // The end of the load sorted in files; the views' sorts are in memory again.
  EXPECT_EQ(scalar(bulk, "PRAGMA temp_store"), scalar(plain, "PRAGMA temp_store"));
  // 2 is SQLite's value for MEMORY.
  EXPECT_EQ(scalar(bulk, "PRAGMA temp_store"), 2);
  EXPECT_EQ(scalar(bulk, "SELECT COUNT(*) FROM files_fts_config"),
            scalar(plain, "SELECT COUNT(*) FROM files_fts_config"));
  // FTS5 takes this insert as a command, not as a row: it checks the index's structure and fails
  // if it finds damage.
  EXPECT_TRUE(bulk.exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check')"));
}

TEST(BulkLoad, ALoadCutShortIsSetRightWhenTheFileIsOpened) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  std::string all;
  {
    auto conn = testing::open_fresh(path);
    all = index_statements(conn);
    ASSERT_TRUE(bulk_load::begin(conn));
    // The block ends without `finish`, so closing the connection here stands for a program that
    // stopped in the middle of a load.
    ASSERT_TRUE(writer::upsert_files(conn, notes()));
  }
  // Opening the same path again keeps the rows already written and restores the indexes and the
  // full-text setting.
  auto conn = testing::open_fresh(path);
  EXPECT_EQ(index_statements(conn), all);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM files_fts_config WHERE k = 'hashsize'"), 0);
  // 6 notes with 5 tasks each: the repair must not cost any rows.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tasks"), 30);
}

}  // namespace
}  // namespace nb_index
