#include "nb_index/fts_merge.hpp"

#include <string>

#include "try.hpp"

namespace nb_index::fts_merge {
namespace {

// The stored value of the option `key`, or -1 when the table has none.
nb_core::Result<int64_t> stored_option(Connection& conn, const char* key) {
  auto st = conn.cached("SELECT v FROM files_fts_config WHERE k = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, key));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || st->column_type(0) != SQLITE_INTEGER) return -1;
  return st->column_int(0);
}

nb_core::Status set_option(Connection& conn, const char* key, int64_t value) {
  auto st = conn.cached("INSERT INTO files_fts (files_fts, rank) VALUES (?1, ?2)");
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
  for (const Option& o : {Option{"automerge", 0}, Option{"crisismerge", kCrisisMerge}}) {
    auto now = stored_option(conn, o.key);
    if (!now) return std::unexpected(std::move(now.error()).context(std::string("reading the full-text ") + o.key));
    if (*now == o.value) continue;
    if (auto r = set_option(conn, o.key, o.value); !r)
      return std::unexpected(std::move(r.error()).context(std::string("setting the full-text ") + o.key));
  }
  return {};
}

nb_core::Result<bool> step(Connection& conn, int pages) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // FTS5 counts two changes or more for a merge that did work, fewer for one
  // that found nothing to merge.
  const int64_t before = sqlite3_total_changes64(conn.get());
  if (auto r = set_option(conn, "merge", pages); !r) return std::unexpected(std::move(r.error()).context("merging the full-text index"));
  const bool merged = sqlite3_total_changes64(conn.get()) - before >= 2;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return merged;
}

}  // namespace nb_index::fts_merge
