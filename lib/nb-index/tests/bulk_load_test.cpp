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

std::vector<writer::FileSnapshot> notes() {
  std::vector<writer::FileSnapshot> out;
  for (int n = 0; n < 6; ++n) {
    std::vector<writer::IndexedTask> tasks;
    for (uint32_t line = 1; line <= 4; ++line) {
      auto t = task(line, "task " + std::to_string(n) + " " + std::to_string(line), {"ctx" + std::to_string(line % 3)});
      t.done = line == 4;
      if (t.done) t.done_date = "2024-06-10";
      if (line == 1) t.due = "2024-06-0" + std::to_string(1 + n % 9);
      t.has_today_marker = line == 2 && n % 2 == 0;
      if (line == 3) t.block_id = "b" + std::to_string(n);
      tasks.push_back(std::move(t));
    }
    auto f = file("area/note" + std::to_string(n) + ".md", std::move(tasks), "offer words " + std::to_string(n));
    f.wikilinks = {{"note" + std::to_string((n + 1) % 6), 5}};
    out.push_back(std::move(f));
  }
  return out;
}

std::string index_names(Connection& c) {
  auto st = c.prepare("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name)");
  EXPECT_TRUE(*st->step());
  return std::string(st->column_text(0));
}

// What the views read, as text, so two index files can be compared whole.
std::vector<std::string> views(Connection& c) {
  const std::optional<std::string> none;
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
    out.push_back(r ? *r : "");
  }
  return out;
}

TEST(BulkLoad, ViewsAnswerDuringTheLoadAndTheFinishedFileMatchesOneWrittenNoteByNote) {
  TempDir dir;
  auto plain = testing::open_fresh(dir.path() / "plain.sqlite");
  for (const auto& n : notes()) ASSERT_TRUE(writer::upsert_file(plain, n));

  auto bulk = testing::open_fresh(dir.path() / "bulk.sqlite");
  EXPECT_TRUE(*bulk_load::index_is_empty(bulk));
  const std::string all = index_names(bulk);
  ASSERT_TRUE(bulk_load::begin(bulk));
  EXPECT_NE(index_names(bulk), all);
  EXPECT_EQ(scalar(bulk, "SELECT COUNT(*) FROM files_fts_config WHERE k = 'hashsize'"), 1);
  const auto records = notes();
  ASSERT_TRUE(writer::upsert_files(bulk, {records.begin(), records.begin() + 3}));
  views(bulk);  // between two runs: every view answers
  ASSERT_TRUE(writer::upsert_files(bulk, {records.begin() + 3, records.end()}));
  ASSERT_TRUE(bulk_load::finish(bulk));

  EXPECT_FALSE(*bulk_load::index_is_empty(bulk));
  EXPECT_EQ(index_names(bulk), all);
  EXPECT_EQ(views(bulk), views(plain));
  // The end of the load sorted in files; the views' sorts are in memory again.
  EXPECT_EQ(scalar(bulk, "PRAGMA temp_store"), scalar(plain, "PRAGMA temp_store"));
  EXPECT_EQ(scalar(bulk, "PRAGMA temp_store"), 2);
  EXPECT_EQ(scalar(bulk, "SELECT COUNT(*) FROM files_fts_config"), scalar(plain, "SELECT COUNT(*) FROM files_fts_config"));
  EXPECT_TRUE(bulk.exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check')"));
}

TEST(BulkLoad, ALoadCutShortIsSetRightWhenTheFileIsOpened) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  std::string all;
  {
    auto conn = testing::open_fresh(path);
    all = index_names(conn);
    ASSERT_TRUE(bulk_load::begin(conn));
    ASSERT_TRUE(writer::upsert_files(conn, notes()));
  }
  auto conn = testing::open_fresh(path);
  EXPECT_EQ(index_names(conn), all);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM files_fts_config WHERE k = 'hashsize'"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tasks"), 24);
}

}  // namespace
}  // namespace nb_index
