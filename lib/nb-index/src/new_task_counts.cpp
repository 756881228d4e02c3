/*
 * Tallies a batch of newly inserted tasks in memory and then adds the totals to the database. Each
 * `add` folds one task into the maps and id lists, and `write` sends these out, one cached
 * statement per table. The map keys use an empty string where a day, folder or visibility date
 * does not apply, and as text that sorts before every date. Nothing is sorted by id here, so tasks
 * must be added in ascending id order.
 */
#include "new_task_counts.hpp"

#include <algorithm>

#include "nb_index/lib.hpp"
#include "try.hpp"

namespace nb_index {

void NewTaskCounts::add(int64_t id, std::string_view file, const writer::IndexedTask& t) {
  const int64_t open = t.done ? 0 : 1;
  // $SINCE: the day from which an open task is visible, '' for always.
  std::string since;
  // The earlier date wins, because the queries show a task once either date is reached: due
  // 2024-05-01 with visible_from 2024-05-10 gives 2024-05-01.
  if (!t.done && t.visible_from) since = t.due && *t.due < *t.visible_from ? *t.due : *t.visible_from;

  if (!t.done) {
    const int64_t listed = t.due || t.has_today_marker ? 1 : 0;
    // A marked task is filed under '' even when it has a due date, so the Today count's `day <=
    // ?1` includes it on every day.
    std::string day = t.has_today_marker || !t.due ? std::string() : *t.due;
    const size_t slash = file.find('/');
    // "work/a.md" gives "work"; a note outside any folder gives ''.
    std::string top(slash == std::string_view::npos ? std::string_view() : file.substr(0, slash));
    ++open_[{listed, std::move(day), std::move(top)}];
    // One id in `unsearchable_` makes the task search read every open task's text instead of using
    // the trigram index.
    if (auto text = task_search_text(t.text)) searchable_.emplace_back(id, std::move(*text));
    else unsearchable_.push_back(id);
  }

  // The tag rows as the table keeps them: each tag once, byte for byte.
  scratch_.assign(t.tags.begin(), t.tags.end());
  std::sort(scratch_.begin(), scratch_.end());
  scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
  for (const auto& tag : scratch_) ++tags_[{tag, open, since}];
  if (scratch_.size() < 2) return;
  // $DUPS: the tags of the task beyond the first of each lower-cased form.
  std::vector<std::string> keys;
  keys.reserve(scratch_.size());
  // Tags without a lower-cased form are left out.
  for (const auto& tag : scratch_)
    if (auto key = task_search_text(tag)) keys.push_back(std::move(*key));
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    // Tags "Home", "home" and "work" add 1 under "home", which `context_counts` subtracts so that
    // the task counts once for the merged tag.
    if (j - i > 1) dups_[{keys[i], open, since}] += static_cast<int64_t>(j - i - 1);
    i = j;
  }
}

namespace {

// One statement run for each of `rows`, its values bound by `bind`.
template <typename Rows, typename Bind>
nb_core::Status run_each(Connection& conn, const char* sql, const Rows& rows, Bind bind) {
  if (rows.empty()) return {};
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  for (const auto& row : rows) {
    NB_TRY(bind(*st, row));
    NB_TRY(st->run());
    // SQLite refuses new bindings on a stepped statement until it is reset.
    sqlite3_reset(st->get());
  }
  return {};
}

// A row of tag_tally or tag_dup_tally.
template <typename Row>
nb_core::Status bind_state(Stmt& st, const Row& row) {
  const auto& [key, n] = row;
  NB_TRY(st.bind_static(1, std::get<0>(key)));
  NB_TRY(st.bind(2, std::get<1>(key)));
  NB_TRY(st.bind_static(3, std::get<2>(key)));
  return st.bind(4, n);
}

}  // namespace

// Leaves the counts in place, so a second call would add them to the tallies again.
nb_core::Status NewTaskCounts::write(Connection& conn) const {
  NB_TRY(run_each(conn,
                  "INSERT INTO tag_tally (tag, open, since, n) VALUES (?1, ?2, ?3, ?4)"
                  " ON CONFLICT DO UPDATE SET n = n + excluded.n",
                  tags_, bind_state<decltype(tags_)::value_type>));
  NB_TRY(run_each(conn,
                  "INSERT INTO tag_dup_tally (key, open, since, n) VALUES (?1, ?2, ?3, ?4)"
                  " ON CONFLICT DO UPDATE SET n = n + excluded.n",
                  dups_, bind_state<decltype(dups_)::value_type>));
  NB_TRY(run_each(conn,
                  "INSERT INTO open_task_tally (listed, day, top, n) VALUES (?1, ?2, ?3, ?4)"
                  " ON CONFLICT DO UPDATE SET n = n + excluded.n",
                  open_, [](Stmt& st, const auto& row) -> nb_core::Status {
                    const auto& [key, n] = row;
                    NB_TRY(st.bind(1, std::get<0>(key)));
                    NB_TRY(st.bind_static(2, std::get<1>(key)));
                    NB_TRY(st.bind_static(3, std::get<2>(key)));
                    return st.bind(4, n);
                  }));
  NB_TRY(run_each(conn, "INSERT OR IGNORE INTO unsearchable_tasks (id) VALUES (?1)", unsearchable_,
                  [](Stmt& st, int64_t id) { return st.bind(1, id); }));
  return run_each(conn, "INSERT INTO tasks_trigram (rowid, text) VALUES (?1, ?2)", searchable_,
                  [](Stmt& st, const auto& row) -> nb_core::Status {
                    NB_TRY(st.bind(1, row.first));
                    return st.bind_static(2, row.second);
                  });
}

}  // namespace nb_index
