// The task lists written as JSON text against the record lists they replace
// for the page: the same text, row for row, on a generated index; the same
// errors on rows of the wrong type; and the indexes they read added to an
// index file written before those existed.

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "nb_index/queries.hpp"
#include "nb_index/schema.hpp"
#include "support.hpp"

namespace nb_index::testing {
namespace {

using namespace nb_index::queries;

template <class T>
std::string dumped(const nb_core::Result<T>& r) {
  if (!r) return "error: " + r.error().message();
  return nlohmann::ordered_json(*r).dump();
}

std::string text_or_error(const nb_core::Result<JsonText>& r) {
  return r ? *as_text(r) : "error: " + r.error().message();
}

std::string day(int d) { return fmt::format("2024-06-{:02}", d); }

// Notes whose tasks cover every column: dates around the days asked for,
// markers, deferrals, priorities, block ids, tags in several letter cases,
// and texts that need escapes or are not ASCII.
void fill(Connection& conn) {
  std::mt19937 rng(7);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<std::string> words = {"angebot",   "Kunde",  "\"zitat\"", "back\\slash",
                                          "tab\there", "Straße", "ÄRGER",     "emoji 🙂",
                                          "ctl\x01x",  "50%",    "a_b",       "zeile\nzwei"};
  const std::vector<std::string> tags = {"work", "Work", "WORK", "home", "Ärger", "ärger", "x"};
  const std::vector<std::string> folders = {"01_Projekte/A", "02_Bereiche/B", "04_Archiv/2023", "04_Archiv-alt", ""};
  std::vector<writer::FileSnapshot> files;
  for (int f = 0; f < 120; ++f) {
    const std::string& folder = folders[static_cast<size_t>(f) % folders.size()];
    auto snap = file((folder.empty() ? "" : folder + "/") + fmt::format("n{}-\"q\".md", f));
    for (uint32_t line = 1; line <= static_cast<uint32_t>(pick(1, 12)); ++line) {
      std::string text = words[static_cast<size_t>(pick(0, 11))] + " " + words[static_cast<size_t>(pick(0, 11))];
      std::vector<std::string> tt;
      for (int k = pick(0, 2); k > 0; --k) tt.push_back(tags[static_cast<size_t>(pick(0, 6))]);
      std::sort(tt.begin(), tt.end());
      tt.erase(std::unique(tt.begin(), tt.end()), tt.end());
      auto t = task(line, text, tt);
      t.done = chance(0.4);
      if (chance(0.6)) t.due = day(pick(1, 20));
      if (t.done && chance(0.8)) t.done_date = day(pick(5, 15));
      if (chance(0.2)) t.has_today_marker = true;
      if (chance(0.2)) t.visible_from = day(pick(1, 20));
      if (chance(0.3)) t.prio = static_cast<writer::Priority>(pick(1, 3));
      if (chance(0.2)) t.block_id = fmt::format("b{}-{}", f, line);
      if (chance(0.3)) t.project = "P";
      if (chance(0.3)) t.area = "Ä";
      snap.tasks.push_back(std::move(t));
    }
    files.push_back(std::move(snap));
  }
  auto r = writer::upsert_files(conn, files);
  ASSERT_TRUE(r) << r.error().message();
}

// The Today list as one statement over the whole table, as it was read
// before the list had indexes of its own: its task ids in the list's order.
std::vector<int64_t> today_by_table(Connection& conn, const std::string& today, const std::optional<std::string>& ex) {
  std::string sql =
      "SELECT id FROM tasks t WHERE ((+t.done = 0 AND ((t.due IS NOT NULL AND t.due <= ?1) OR t.has_today_marker = 1))"
      " OR (+t.done = 1 AND t.done_date = ?1))";
  if (ex) sql += " AND NOT (t.file >= ?2 AND t.file < ?3)";
  sql +=
      " ORDER BY CASE WHEN t.due IS NULL THEN 2 WHEN t.due < ?1 THEN 0 WHEN t.due = ?1 THEN 1 ELSE 2 END,"
      " COALESCE(t.due, '9999'), t.file, t.line";
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st->bind(1, today));
  if (ex) {
    std::string folder = *ex;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    auto [lo, hi] = prefix_range(folder);
    EXPECT_TRUE(st->bind(2, lo));
    EXPECT_TRUE(st->bind(3, hi));
  }
  std::vector<int64_t> ids;
  while (*st->step()) ids.push_back(st->column_int(0));
  return ids;
}

TEST(TaskListsAsJson, WriteTheTextOfTheRecordListsOnAGeneratedIndex) {
  TempDir dir;
  auto conn = open_fresh(dir.path() / "index.sqlite");
  ASSERT_NO_FATAL_FAILURE(fill(conn));
  const std::vector<std::optional<std::string>> excludes = {std::nullopt, "04_Archiv", "04_Archiv/", "01_Projekte"};
  size_t rows = 0;
  for (int d : {1, 8, 10, 12, 25}) {
    for (const auto& ex : excludes) {
      const std::string today = day(d);
      const auto records = tasks_for_today(conn, today, ex);
      ASSERT_TRUE(records);
      rows += records->size();
      EXPECT_EQ(text_or_error(tasks_for_today_json(conn, today, ex)), dumped(records)) << today;
      std::vector<int64_t> ids;
      for (const auto& r : *records) ids.push_back(r.id);
      EXPECT_EQ(ids, today_by_table(conn, today, ex)) << today;
      auto count = count_tasks_for_today(conn, today, ex);
      ASSERT_TRUE(count);
      EXPECT_EQ(*count, std::count_if(records->begin(), records->end(), [](const TaskRow& r) { return !r.done; }));
      for (const char* tag : {"work", "ÄRGER", "x", "none"})
        EXPECT_EQ(text_or_error(tasks_for_tag_json(conn, tag, today, ex)), dumped(tasks_for_tag(conn, tag, today, ex)))
            << tag << " " << today;
    }
  }
  EXPECT_GT(rows, 200u);
  for (const auto& ex : excludes)
    for (const char* query : {"angebot", "\"", "\\", "ärger", "50%", "_", ""})
      for (uint32_t limit : {0u, 3u, 200u})
        EXPECT_EQ(text_or_error(search_tasks_json(conn, query, limit, ex)),
                  dumped(search_tasks(conn, query, limit, ex)))
            << query;
  for (const char* f : {"01_Projekte/A/n0-\"q\".md", "n4-\"q\".md", "missing.md"})
    EXPECT_EQ(text_or_error(tasks_for_file_json(conn, f)), dumped(tasks_for_file(conn, f))) << f;
}

// The exact bytes of a few rows the text writer must escape or pass through:
// quotes and backslashes in every text column, each kind of control
// character (DEL is not one), text beyond ASCII, null fields, and ids at the
// top of the 64-bit range, where the ids of a long-lived index end. The
// lists that read other tables (a tag's list) write the same bytes.
TEST(TaskListsAsJson, TrickyRowsHaveTheirExactText) {
  TempDir dir;
  auto conn = open_fresh(dir.path() / "index.sqlite");
  ASSERT_TRUE(conn.exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('tasks', 9223372036854775804)"));
  auto quoted = task(1, "say \"hi\" \\ back", {"Tag"});
  quoted.raw = "- [ ] say \"hi\" \\ back #Tag";
  quoted.due = "2024-06-01";
  quoted.prio = writer::Priority::High;
  quoted.project = "P\"\\";
  quoted.block_id = "b-1";
  static constexpr char kControl[] = "c\x01\x1f\x7f\b\f\n\r\t\x00z";
  auto control = task(2, std::string(kControl, sizeof kControl - 1), {"tag"});
  control.raw = "\x0b";
  control.done = true;
  control.done_date = "2024-06-02";
  control.has_today_marker = true;
  auto wide = task(3, "Straße 🙂 ÄRGER €", {"TAG"});
  wide.area = "Ä";
  wide.visible_from = "2024-06-03";
  ASSERT_TRUE(writer::upsert_file(conn, file("Ä/\"q\"\\.md", {quoted, control, wide})));

  const std::string path = R"(,"file":"Ä/\"q\"\\.md",)";
  const std::string rows[] = {
      R"({"id":9223372036854775805)" + path +
          R"("line":1,"block_id":"b-1","text":"say \"hi\" \\ back","done":false,"due":"2024-06-01","prio":1,)"
          R"("project":"P\"\\","area":null,"has_today_marker":false,"raw":"- [ ] say \"hi\" \\ back #Tag",)"
          R"("done_date":null,"visible_from":null})",
      R"({"id":9223372036854775806)" + path +
          R"("line":2,"block_id":null,"text":"c\u0001\u001f)"
          "\x7f"
          R"(\b\f\n\r\t\u0000z","done":true,"due":null,)"
          R"("prio":null,"project":null,"area":null,"has_today_marker":true,"raw":"\u000b","done_date":"2024-06-02",)"
          R"("visible_from":null})",
      R"({"id":9223372036854775807)" + path +
          R"("line":3,"block_id":null,"text":"Straße 🙂 ÄRGER €","done":false,"due":null,"prio":null,"project":null,)"
          R"("area":"Ä","has_today_marker":false,"raw":"- [ ] Straße 🙂 ÄRGER €","done_date":null,)"
          R"("visible_from":"2024-06-03"})",
  };
  EXPECT_EQ(text_or_error(tasks_for_file_json(conn, "Ä/\"q\"\\.md")),
            "[" + rows[0] + "," + rows[1] + "," + rows[2] + "]");
  // Open first, by due date (none last), then done.
  EXPECT_EQ(text_or_error(tasks_for_tag_json(conn, "tag", "2024-06-10", std::nullopt)),
            "[" + rows[0] + "," + rows[2] + "," + rows[1] + "]");
  EXPECT_EQ(text_or_error(tasks_for_today_json(conn, "2024-06-02", std::nullopt)), "[" + rows[0] + "," + rows[1] + "]");
  EXPECT_EQ(text_or_error(search_tasks_json(conn, "ärger", 10, std::nullopt)), "[" + rows[2] + "]");
}

TEST(TaskListsAsJson, RowsOfTheWrongTypeFailWithTheRecordListsError) {
  TempDir dir;
  auto conn = open_fresh(dir.path() / "index.sqlite");
  ASSERT_TRUE(writer::upsert_file(conn, file("x.md")));
  const char* bad_rows[] = {
      "INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 1, 't', 'r', 'yes')",
      "INSERT INTO tasks (file, line, text, raw, done, prio) VALUES ('x.md', 2, 't', 'r', 0, 'high')",
      "INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 3, x'41', 'r', 0)",
      "INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 4, CAST(x'C328' AS TEXT), 'r', 0)",
      "INSERT INTO tasks (file, line, text, raw, done, due) VALUES ('x.md', 5, 't', 'r', 0, x'41')",
      "INSERT INTO tasks (file, line, text, raw, done, due) VALUES ('x.md', 6, 't', CAST(x'FF' AS TEXT), 0, "
      "'2024-06-01')",
  };
  for (const char* sql : bad_rows) {
    ASSERT_TRUE(conn.exec("DELETE FROM tasks WHERE file = 'x.md'"));
    ASSERT_TRUE(conn.exec(sql)) << sql;
    const auto records = tasks_for_file(conn, "x.md");
    ASSERT_FALSE(records) << sql;
    EXPECT_EQ(text_or_error(tasks_for_file_json(conn, "x.md")), dumped(records)) << sql;
  }
  // A due row of the wrong type in the Today list fails both forms alike.
  EXPECT_EQ(text_or_error(tasks_for_today_json(conn, "2024-06-10", std::nullopt)),
            dumped(tasks_for_today(conn, "2024-06-10", std::nullopt)));
  EXPECT_FALSE(tasks_for_today(conn, "2024-06-10", std::nullopt));
}

TEST(TaskListsAsJson, AnIndexFileWithoutTheViewIndexesGetsThemWhenOpened) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    auto conn = open_fresh(path);
    ASSERT_TRUE(writer::upsert_file(conn, file("a.md", {[] {
                                                 auto t = task(1, "due");
                                                 t.due = "2024-06-01";
                                                 return t;
                                               }()})));
    // The indexes as an older index file has them: none, or the Today list's
    // in the order it had before.
    ASSERT_TRUE(
        conn.exec("DROP INDEX idx_tasks_today_by_due; DROP INDEX idx_tasks_done_date;"
                  " DROP INDEX idx_task_tags_tag_task;"
                  " CREATE INDEX idx_tasks_today_open ON tasks(due, has_today_marker, done, file, line)"
                  " WHERE done = 0 AND (due IS NOT NULL OR has_today_marker = 1);"));
    EXPECT_FALSE(tasks_for_today(conn, "2024-06-10", std::nullopt));
  }
  auto conn = open_fresh(path);
  EXPECT_EQ(scalar(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                   " ('idx_tasks_today_by_due', 'idx_tasks_done_date', 'idx_task_tags_tag_task')"),
            3);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tasks_today_open'"), 0);
  auto today = tasks_for_today(conn, "2024-06-10", std::nullopt);
  ASSERT_TRUE(today) << today.error().message();
  EXPECT_EQ(today->size(), 1u);
  EXPECT_EQ(*count_tasks_for_today(conn, "2024-06-10", std::nullopt), 1);
}

}  // namespace
}  // namespace nb_index::testing
