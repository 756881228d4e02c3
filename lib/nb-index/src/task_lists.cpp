// The task lists: a tag's tasks, a note's, the Today list, the tasks with
// and without block ids, and the tags of given tasks.

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "list_merge.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/schema.hpp"
#include "row_writer.hpp"
#include "statements.hpp"
#include "task_layout.hpp"
#include "task_sql.hpp"
#include "try.hpp"

namespace nb_index::queries {

using nb_core::Result;

namespace {

// The stored forms of a tag: every distinct stored tag whose lower-case form
// is `key`. They are read from the kept tally of the tag rows, which holds
// every stored tag in a few rows (a few pages where the tag rows take
// thousands), one seek per distinct tag, all in one statement: a statement
// of its own for each seek would take and let go the database's read lock
// every time. A tag that is not valid text fails as `lower` would on it.
Result<std::vector<std::string>> tag_forms(Connection& conn, const std::string& key) {
  auto st = conn.cached(
      "WITH RECURSIVE forms(tag) AS (SELECT MIN(tag) FROM tag_tally UNION ALL"
      " SELECT (SELECT MIN(tag) FROM tag_tally WHERE tag > forms.tag) FROM forms WHERE forms.tag IS NOT NULL)"
      " SELECT tag FROM forms WHERE tag IS NOT NULL");
  if (!st) return std::unexpected(std::move(st.error()));
  std::vector<std::string> forms;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return forms;
    if (st->column_type(0) != SQLITE_TEXT) return nb_core::fail("lower(): the argument must be text");
    const std::string_view tag = st->column_text(0);
    if (!nb_core::unicode::valid_utf8(tag)) return nb_core::fail("lower(): the argument is not valid UTF-8");
    if (nb_core::unicode::to_lower(tag) == key) forms.emplace_back(tag);
  }
}

template <class Rows>
Result<typename Rows::Out> tasks_for_tag_as(Connection& conn, std::string_view tag, std::string_view today,
                                            const std::optional<std::string>& exclude_prefix) {
  // The forms, the state of the tag lists and the lists read in one read
  // transaction, not each statement in its own.
  ReadTransaction txn(conn);
  NB_TRY(txn.begin());
  // The tag's stored forms are looked up first, so the rows are found by
  // their exact tag instead of lower-casing every tag row.
  auto forms = tag_forms(conn, nb_core::unicode::to_lower(tag));
  if (!forms) return std::unexpected(std::move(forms.error()));
  if (forms->empty()) return Rows().take();

  // Each form's list is one range of the tag lists, read in the list's order
  // (open tasks first by the stored flag, then due date, path, line) with
  // every column; the ranges are merged as they are read, so neither the rows
  // nor the text are held for a sort. While a first index leaves the tag
  // lists unfilled, each form's tasks are found through its tag rows and
  // sorted by SQLite.
  auto kept = schema::tag_lists_kept(conn);
  if (!kept) return std::unexpected(std::move(kept.error()));
  static const std::string visibility = " AND " + visible_on(1);
  const std::string exclusion = exclude_prefix ? " AND NOT (t.file >= ?2 AND t.file < ?3)" : "";
  const int form_at = exclude_prefix ? 4 : 2;
  const std::string sql =
      *kept ? fmt::format("SELECT {} FROM tag_list t WHERE t.tag = ?{}", TASK_COLUMNS, form_at) + visibility +
                  exclusion + " ORDER BY t.done, t.due_key, t.file, t.line"
            : fmt::format("SELECT {} FROM task_tags tt CROSS JOIN tasks t ON t.id = tt.task_id WHERE tt.tag = ?{}",
                          TASK_COLUMNS, form_at) +
                  visibility + exclusion + " ORDER BY t.done, COALESCE(t.due, '9999'), t.file, t.line";
  std::vector<Stmt> sources;
  for (const std::string& form : *forms) {
    // A tag in more than one letter case is rare: the statements for its
    // further forms are used once.
    auto st = sources.empty() ? conn.cached(sql) : conn.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, today));
    if (exclude_prefix) {
      auto [lo, hi] = range_of(*exclude_prefix);
      NB_TRY(st->bind(2, lo));
      NB_TRY(st->bind(3, hi));
    }
    NB_TRY(st->bind(form_at, form));
    sources.push_back(std::move(*st));
  }
  static SizeHint hint;
  Rows rows(&hint);
  NB_TRY(merge_ordered(sources, rows, [](const RowFields& f) { return f.done; }));
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> tasks_for_tag(Connection& conn, std::string_view tag, std::string_view today,
                                           const std::optional<std::string>& exclude_prefix) {
  return tasks_for_tag_as<RowRecords>(conn, tag, today, exclude_prefix);
}

Result<JsonText> tasks_for_tag_json(Connection& conn, std::string_view tag, std::string_view today,
                                    const std::optional<std::string>& exclude_prefix) {
  return tasks_for_tag_as<RowJson>(conn, tag, today, exclude_prefix);
}

namespace {

template <class Rows>
Result<typename Rows::Out> tasks_for_file_as(Connection& conn, std::string_view file) {
  static const std::string sql = task_select() + " WHERE t.file = ?1 ORDER BY t.line";
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, file));
  Rows rows;
  NB_TRY(gather(*st, rows));
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> tasks_for_file(Connection& conn, std::string_view file) {
  return tasks_for_file_as<RowRecords>(conn, file);
}

Result<JsonText> tasks_for_file_json(Connection& conn, std::string_view file) {
  return tasks_for_file_as<RowJson>(conn, file);
}

namespace {

// The rank of a row in the Today list: overdue, due today, the rest (no due
// date, or a later one with the today marker).
int64_t today_rank(const RowFields& f, std::string_view today) {
  return !f.due ? 2 : *f.due < today ? 0 : *f.due == today ? 1 : 2;
}

template <class Rows>
Result<typename Rows::Out> tasks_for_today_as(Connection& conn, std::string_view today,
                                              const std::optional<std::string>& exclude_prefix) {
  // The list is the union of four disjoint parts, each read in the list's
  // order and merged: open tasks due by the day; open tasks with the marker and
  // no due date, or a later one; tasks done on the day, ordered by SQLite's
  // sorter (a day's few). The open parts are ranges of the index, in order.
  // The list is long (every overdue task): neither the rows nor the text are
  // held for a sort.
  static const std::string select = fmt::format("SELECT {}", TASK_COLUMNS) + std::string(kTodayIndex);
  static const std::string parts[] = {
      select + " AND t.due <= ?1",
      select + " AND t.due IS NULL AND t.has_today_marker = 1",
      select + " AND t.due > ?1 AND t.has_today_marker = 1",
      fmt::format("SELECT {}", TASK_COLUMNS) + std::string(kTodayDone),
  };
  static const std::string orders[] = {
      " ORDER BY t.due, t.file, t.line",
      " ORDER BY t.file, t.line",
      " ORDER BY t.due, t.file, t.line",
      " ORDER BY CASE WHEN t.due IS NULL THEN 2 WHEN t.due < ?1 THEN 0 WHEN t.due = ?1 THEN 1 ELSE 2 END,"
      " COALESCE(t.due, '9999'), t.file, t.line",
  };
  static const auto texts = [] {
    std::array<std::array<std::string, 4>, 2> out;
    for (size_t k = 0; k < 4; ++k) {
      out[0][k] = parts[k] + orders[k];
      out[1][k] = parts[k] + std::string(kExcludeToday) + orders[k];
    }
    return out;
  }();
  std::vector<Stmt> sources;
  for (const std::string& sql : texts[exclude_prefix ? 1 : 0]) {
    auto st = conn.cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(bind_today(*st, today, exclude_prefix));
    sources.push_back(std::move(*st));
  }
  static SizeHint hint;
  Rows rows(&hint);
  NB_TRY(merge_ordered(sources, rows, [&](const RowFields& f) { return today_rank(f, today); }));
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> tasks_for_today(Connection& conn, std::string_view today,
                                             const std::optional<std::string>& exclude_prefix) {
  return tasks_for_today_as<RowRecords>(conn, today, exclude_prefix);
}

Result<JsonText> tasks_for_today_json(Connection& conn, std::string_view today,
                                      const std::optional<std::string>& exclude_prefix) {
  return tasks_for_today_as<RowJson>(conn, today, exclude_prefix);
}

Result<std::vector<TaskRow>> tasks_with_block_ids(Connection& conn) {
  static const std::string sql = task_select() + " WHERE t.block_id IS NOT NULL ORDER BY t.file, t.line";
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return collect_tasks(*st);
}

Result<std::vector<TaskRow>> tagged_tasks_without_block_id(Connection& conn) {
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM tasks t JOIN task_tags tt ON tt.task_id = t.id"
      " WHERE t.block_id IS NULL AND t.done = 0 ORDER BY t.file, t.line",
      TASK_COLUMNS);
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return collect_tasks(*st);
}

namespace {

std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

}  // namespace

Result<std::vector<std::pair<int64_t, std::string>>> tags_for_tasks(Connection& conn,
                                                                    const std::vector<int64_t>& task_ids) {
  using Pair = std::pair<int64_t, std::string>;
  if (task_ids.empty()) return std::vector<Pair>();
  auto st = conn.prepare("SELECT task_id, tag FROM task_tags WHERE task_id IN (" + placeholders(task_ids.size()) +
                         ") ORDER BY task_id, tag");
  if (!st) return std::unexpected(std::move(st.error()));
  int i = 1;
  for (int64_t id : task_ids) NB_TRY(st->bind(i++, id));
  return collect<Pair>(*st, [](const Stmt& s) -> Result<Pair> {
    auto id = need_int(s, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto tag = need_text(s, 1);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return Pair(*id, std::move(*tag));
  });
}

}  // namespace nb_index::queries
