#include "nb_index/fts_merge.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "try.hpp"

namespace nb_index::fts_merge {
namespace {

// The full-text tables of the index: the notes' text and the task texts.
constexpr std::string_view kTables[] = {"files_fts", "tasks_trigram"};

// The stored value of the option `key` of `table`, or -1 when it has none.
nb_core::Result<int64_t> stored_option(Connection& conn, std::string_view table, const char* key) {
  auto st = conn.cached("SELECT v FROM " + std::string(table) + "_config WHERE k = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, key));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || st->column_type(0) != SQLITE_INTEGER) return -1;
  return st->column_int(0);
}

nb_core::Status set_option(Connection& conn, std::string_view table, const char* key, int64_t value) {
  const std::string t(table);
  auto st = conn.cached("INSERT INTO " + t + " (" + t + ", rank) VALUES (?1, ?2)");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, key));
  NB_TRY(st->bind(2, value));
  return st->run();
}

}  // namespace

nb_core::Status ensure_settings(Connection& conn) {
  struct Option {
    const char* key;
    int64_t value;
  };
  for (std::string_view table : kTables)
    for (const Option& o : {Option{"automerge", 0}, Option{"crisismerge", kCrisisMerge}}) {
      auto now = stored_option(conn, table, o.key);
      if (!now) return std::unexpected(std::move(now.error()).context(fmt::format("reading the {} {}", table, o.key)));
      if (*now == o.value) continue;
      if (auto r = set_option(conn, table, o.key, o.value); !r)
        return std::unexpected(std::move(r.error()).context(fmt::format("setting the {} {}", table, o.key)));
    }
  return {};
}

nb_core::Result<bool> step(Connection& conn, int pages) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // FTS5 counts two changes or more for a merge that did work, fewer for one
  // that found nothing to merge.
  bool merged = false;
  for (std::string_view table : kTables) {
    const int64_t before = sqlite3_total_changes64(conn.get());
    if (auto r = set_option(conn, table, "merge", pages); !r)
      return std::unexpected(std::move(r.error()).context(fmt::format("merging {}", table)));
    merged = merged || sqlite3_total_changes64(conn.get()) - before >= 2;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return merged;
}

}  // namespace nb_index::fts_merge
