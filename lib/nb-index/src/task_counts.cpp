// The counts of the index: the Today list's open tasks, all and open tasks,
// tagged tasks without a block id, wikilinks, the tag list with its counts,
// and whether a scan completed.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "column.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/queries.hpp"
#include "statements.hpp"
#include "task_sql.hpp"
#include "try.hpp"

namespace nb_index::queries {

using nb_core::Result;

Result<int64_t> count_tasks_for_today(Connection& conn, std::string_view today,
                                      const std::optional<std::string>& exclude_prefix) {
  // Summed from the kept counts of the days up to today (the today marker's
  // under ''), by top folder: an excluded folder at the top is one of them.
  std::string_view folder;
  if (exclude_prefix) {
    folder = *exclude_prefix;
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  }
  if (!exclude_prefix || (!folder.empty() && folder.find('/') == std::string_view::npos)) {
    static const std::string kept = "SELECT COALESCE(SUM(n), 0) FROM open_task_tally WHERE listed = 1 AND day <= ?1";
    static const std::string kept_excluding = kept + " AND top <> ?2";
    auto st = conn.cached(exclude_prefix ? kept_excluding : kept);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, today));
    if (exclude_prefix) NB_TRY(st->bind(2, folder));
    return single_count(*st);
  }
  // A folder below the top: counted in the covering index of the open tasks
  // the list can show.
  static const std::string counted =
      "SELECT COUNT(*)" + std::string(kTodayIndex) + std::string(kTodayOpen) + std::string(kExcludeToday);
  auto st = conn.cached(counted);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(bind_today(*st, today, exclude_prefix));
  return single_count(*st);
}

Result<int64_t> count_all_tasks(Connection& conn) { return count_of(conn, "SELECT COUNT(*) FROM tasks"); }

Result<bool> scan_completed(Connection& conn) {
  auto n = count_of(conn, "SELECT COUNT(*) FROM scan_state");
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

Result<int64_t> count_open_tasks(Connection& conn) {
  return count_of(conn, "SELECT COALESCE(SUM(n), 0) FROM open_task_tally");
}

Result<int64_t> count_tagged_tasks_without_block_id(Connection& conn) {
  return count_of(conn,
                  "SELECT COUNT(DISTINCT t.id) FROM tasks t JOIN task_tags tt ON tt.task_id = t.id"
                  " WHERE t.block_id IS NULL AND t.done = 0");
}

Result<int64_t> count_all_wikilinks(Connection& conn) { return count_of(conn, "SELECT COUNT(*) FROM wikilinks"); }

// ---- Tags ----

namespace {

// Hash lookups by string_view into maps keyed by std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextIndex = std::unordered_map<std::string, size_t, TextHash, std::equal_to<>>;

}  // namespace

Result<std::vector<ContextCount>> context_counts(Connection& conn, const std::vector<std::string>& exclude_files,
                                                 std::string_view today) {
  // The kept tally of (task, tag) pairs gives every stored form its tasks and
  // its open tasks visible today, in a few rows per form; forms that differ
  // only in case are merged into one entry, less the tag rows of a task beyond
  // its first of the entry, also kept. The tasks of the excluded notes are
  // taken off, read by their note.
  ReadTransaction txn(conn);
  NB_TRY(txn.begin());
  struct Counts {
    int64_t total = 0, open = 0;
  };
  // Rows of (text, total, open visible today) of one of the tallies.
  auto read_tally = [&](const char* sql, auto&& add) -> nb_core::Status {
    auto st = conn.cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, today));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      const Column text(*st, 0);
      if (text.type != SQLITE_TEXT) return type_error(text);
      add(text.bytes(), Counts{Column(*st, 1).integer(), Column(*st, 2).integer()});
    }
  };
  struct Form {
    std::string tag;
    Counts n;  // tasks carrying exactly this form
    size_t group = 0;
  };
  std::vector<Form> forms;
  TextIndex form_of;
  NB_TRY(read_tally(
      "SELECT tag, SUM(n), SUM(CASE WHEN open = 1 AND since <= ?1 THEN n ELSE 0 END) FROM tag_tally GROUP BY tag",
      [&](std::string_view tag, Counts n) {
        form_of.emplace(std::string(tag), forms.size());
        forms.push_back({std::string(tag), n, 0});
      }));
  std::unordered_map<std::string, Counts, TextHash, std::equal_to<>> extra;  // by lower-cased tag
  NB_TRY(read_tally(
      "SELECT key, SUM(n), SUM(CASE WHEN open = 1 AND since <= ?1 THEN n ELSE 0 END) FROM tag_dup_tally GROUP BY key",
      [&](std::string_view key, Counts n) { extra.emplace(std::string(key), n); }));
  {
    std::vector<std::string_view> files(exclude_files.begin(), exclude_files.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    static const std::string sql =
        "SELECT t.id, tt.tag, t.done = 0 AND " + visible_on(2) +
        " FROM tasks t JOIN task_tags tt ON tt.task_id = t.id WHERE t.file = ?1 ORDER BY t.id";
    for (std::string_view f : files) {
      auto st = conn.cached(sql);
      if (!st) return std::unexpected(std::move(st.error()));
      NB_TRY(st->bind(1, f));
      NB_TRY(st->bind(2, today));
      int64_t task = 0;
      std::vector<std::string> keys;  // of the current task's tags
      auto end_task = [&](bool open) {
        std::sort(keys.begin(), keys.end());
        for (size_t k = 1; k < keys.size(); ++k)
          if (keys[k] == keys[k - 1])
            if (auto e = extra.find(keys[k]); e != extra.end()) {
              --e->second.total;
              if (open) --e->second.open;
            }
        keys.clear();
      };
      bool open = false;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        const int64_t id = Column(*st, 0).integer();
        if (id != task) end_task(open);
        task = id;
        open = Column(*st, 2).integer() != 0;
        const Column tag(*st, 1);
        auto form = form_of.find(tag.bytes());
        if (form == form_of.end()) continue;
        --forms[form->second].n.total;
        if (open) --forms[form->second].n.open;
        if (tag.type == SQLITE_TEXT && utf8_ok(tag.bytes())) keys.push_back(nb_core::unicode::to_lower(tag.bytes()));
      }
      end_task(open);
    }
  }

  struct Group {
    std::string key;  // the lower-cased tag
    int64_t open = 0, total = 0;
    std::vector<size_t> forms;  // those on a counted task
  };
  std::vector<Group> groups;
  TextIndex group_of;
  for (size_t k = 0; k < forms.size(); ++k) {
    Form& form = forms[k];
    if (form.n.total <= 0) continue;
    if (!utf8_ok(form.tag)) return nb_core::fail("invalid UTF-8 text at index 1");
    std::string key = nb_core::unicode::to_lower(form.tag);
    auto g = group_of.find(key);
    if (g == group_of.end()) {
      g = group_of.emplace(key, groups.size()).first;
      Counts less;
      if (auto e = extra.find(key); e != extra.end()) less = e->second;
      groups.push_back({std::move(key), -less.open, -less.total, {}});
    }
    form.group = g->second;
    Group& group = groups[g->second];
    group.forms.push_back(k);
    group.total += form.n.total;
    group.open += form.n.open;
  }

  // The shown form: most tasks, then the byte-wise smallest.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
  std::vector<ContextCount> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    size_t shown = g.forms.front();
    for (size_t k : g.forms)
      if (forms[k].n.total > forms[shown].n.total ||
          (forms[k].n.total == forms[shown].n.total && forms[k].tag < forms[shown].tag))
        shown = k;
    out.push_back({forms[shown].tag, g.open, g.total});
  }
  return out;
}

}  // namespace nb_index::queries
