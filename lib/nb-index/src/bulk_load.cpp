#include "nb_index/bulk_load.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_index/schema.hpp"
#include "try.hpp"

namespace nb_index::bulk_load {
namespace {

// The indexes the view queries name (INDEXED BY): a query between two runs
// of a bulk load fails without them, so they stay and grow with the rows.
constexpr std::string_view kNamedByQueries[] = {"idx_tasks_done", "idx_tasks_today_open", "idx_tasks_done_date"};

bool named_by_queries(std::string_view name) {
  for (auto n : kNamedByQueries)
    if (n == name) return true;
  return false;
}

struct IndexDef {
  std::string name;
  std::string sql;
};

// The indexes with a statement of their own of `conn`, in creation order.
nb_core::Result<std::vector<IndexDef>> declared_indexes(Connection& conn) {
  auto st = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid");
  if (!st) return std::unexpected(std::move(st.error()));
  std::vector<IndexDef> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    out.push_back({std::string(st->column_text(0)), std::string(st->column_text(1))});
  }
}

// The indexes of the schema as `schema::apply` creates them, read from a
// database in memory: the schema module stays the one place that names them.
nb_core::Result<std::vector<IndexDef>> schema_indexes() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection mem(raw);
  if (rc != SQLITE_OK) return nb_core::fail("opening the reference schema: {}", mem.last_error());
  if (auto r = schema::apply(mem); !r) return std::unexpected(std::move(r.error()).context("applying the reference schema"));
  return declared_indexes(mem);
}

}  // namespace

nb_core::Result<bool> index_is_empty(Connection& conn) {
  auto st = conn.cached("SELECT 1 FROM files LIMIT 1");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return !*row;
}

nb_core::Status begin(Connection& conn) {
  auto indexes = declared_indexes(conn);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const auto& ix : *indexes) {
    if (named_by_queries(ix.name)) continue;
    const std::string drop = "DROP INDEX \"" + ix.name + "\"";
    if (auto r = conn.exec(drop.c_str()); !r) return std::unexpected(std::move(r.error()).context("dropping " + ix.name));
  }
  return tx->commit();
}

nb_core::Status restore_indexes(Connection& conn) {
  auto wanted = schema_indexes();
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  auto present = declared_indexes(conn);
  if (!present) return std::unexpected(std::move(present.error()));
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const auto& ix : *wanted) {
    bool there = false;
    for (const auto& p : *present) there = there || p.name == ix.name;
    if (there) continue;
    if (auto r = conn.exec(ix.sql.c_str()); !r) return std::unexpected(std::move(r.error()).context("creating " + ix.name));
  }
  return tx->commit();
}

}  // namespace nb_index::bulk_load
