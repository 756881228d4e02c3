#include "nb_index/bulk_load.hpp"

#include <algorithm>
#include <optional>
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
constexpr std::string_view kNamedByQueries[] = {"idx_tasks_done", "idx_tasks_today_by_due", "idx_tasks_done_date"};

bool named_by_queries(std::string_view name) {
  for (auto n : kNamedByQueries)
    if (n == name) return true;
  return false;
}

// Partial indexes of the few tasks with a block id, the today marker or a
// visible-from date: kept row by row they take a small part of the task rows,
// in pages few enough to stay in the page cache, while each build at the end
// would read the whole task table once more.
constexpr std::string_view kSmallPartial[] = {"idx_tasks_block_id", "idx_tasks_today_marker", "idx_tasks_visible_from"};

bool kept_whole(std::string_view name) {
  for (auto n : kSmallPartial)
    if (n == name) return true;
  return false;
}

// The statement of an index of several key columns cut to its first, the
// same rows (its WHERE stays) in a fraction of the bytes; nothing for an
// index of one column. A query naming the index still finds it usable.
//
// A wide index whose first column is no order of the notes (the Today
// list's, by due date) takes every new row on a page of its own all over
// the b-tree: while a first index grows it past the page cache, each run of
// notes rewrites most of its pages. Cut to one column it stays within the
// cache, and is built whole once at the end.
std::optional<std::string> cut_to_first_column(const std::string& sql) {
  const size_t on = sql.find(" ON ");
  const size_t open = on == std::string::npos ? on : sql.find('(', on);
  if (open == std::string::npos) return std::nullopt;
  int depth = 0;
  std::optional<size_t> comma;
  for (size_t i = open; i < sql.size(); ++i) {
    if (sql[i] == '(') ++depth;
    if (sql[i] == ')' && --depth == 0) {
      if (!comma) return std::nullopt;
      return sql.substr(0, *comma) + sql.substr(i);
    }
    if (sql[i] == ',' && depth == 1 && !comma) comma = i;
  }
  return std::nullopt;
}

// FTS5 writes the rows it holds in memory out as a segment once they pass this
// size (1 MiB by default, which is also what a missing setting means): at the
// default a first index makes a segment every few hundred notes, each merged
// again and again. During a bulk load a run's rows go out at its commit.
constexpr int64_t kBulkHashSize = int64_t{8} << 20;
constexpr int64_t kDefaultHashSize = int64_t{1} << 20;

nb_core::Status set_hash_size(Connection& conn, int64_t bytes) {
  auto st = conn.cached("INSERT INTO files_fts (files_fts, rank) VALUES ('hashsize', ?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, bytes));
  return st->run();
}

// Back to the default, and the setting's row gone as in a fresh index (the
// connection's FTS5 already holds the default, so the row can go unseen).
nb_core::Status restore_hash_size(Connection& conn) {
  auto st = conn.cached("SELECT 1 FROM files_fts_config WHERE k = 'hashsize'");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return {};
  st = Stmt();
  NB_TRY(set_hash_size(conn, kDefaultHashSize));
  return conn.exec("DELETE FROM files_fts_config WHERE k = 'hashsize'");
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
  if (auto r = schema::apply(mem); !r)
    return std::unexpected(std::move(r.error()).context("applying the reference schema"));
  return declared_indexes(mem);
}

// A connection setting (a pragma of integer value) changed while it lives.
class PragmaWhile {
 public:
  PragmaWhile(Connection& conn, const std::string& name, const std::string& value) : conn_(conn), name_(name) {
    auto st = conn_.prepare("PRAGMA " + name_);
    if (!st) return;
    auto row = st->step();
    if (!row || !*row) return;
    before_ = st->column_int(0);
    *st = Stmt();
    (void)conn_.exec(("PRAGMA " + name_ + " = " + value).c_str());
  }
  ~PragmaWhile() {
    if (before_ < 0) return;
    (void)conn_.exec(("PRAGMA " + name_ + " = " + std::to_string(before_)).c_str());
  }
  PragmaWhile(const PragmaWhile&) = delete;
  PragmaWhile& operator=(const PragmaWhile&) = delete;

 private:
  Connection& conn_;
  std::string name_;
  int64_t before_ = -1;  // the setting to restore; none when it could not be read
};

// The sorts of the index builds and of the tag lists' fill in temporary
// files while it lives. With temporary storage in memory (the connection's
// setting, for the views' small sorts) SQLite's sorter keeps a whole sort in
// memory, every row an allocation of its own: at 50,000 notes the end of a
// first index held 170 MB that way. With files it sorts in pieces of the
// page cache's size and merges them. The files are SQLite's own, private to
// the owner and deleted as they are opened.
//
// The pieces are sorted on helper threads meanwhile (SQLite's sorter starts
// them itself, for one sort at a time and only while it runs), which
// overlaps the sorting with the reading of the table.
class BulkSorts {
 public:
  explicit BulkSorts(Connection& conn) : files_(conn, "temp_store", "FILE"), threads_(conn, "threads", kThreads) {}

 private:
  static constexpr const char* kThreads = "3";
  PragmaWhile files_, threads_;
};

nb_core::Status drop_index(Connection& conn, const std::string& name) {
  const std::string drop = "DROP INDEX \"" + name + "\"";
  if (auto r = conn.exec(drop.c_str()); !r) return std::unexpected(std::move(r.error()).context("dropping " + name));
  return {};
}

}  // namespace

nb_core::Status begin(Connection& conn) {
  auto indexes = declared_indexes(conn);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const auto& ix : *indexes) {
    if (kept_whole(ix.name)) continue;
    const auto cut = named_by_queries(ix.name) ? cut_to_first_column(ix.sql) : std::nullopt;
    if (named_by_queries(ix.name) && !cut) continue;
    NB_TRY(drop_index(conn, ix.name));
    if (cut)
      if (auto r = conn.exec(cut->c_str()); !r)
        return std::unexpected(std::move(r.error()).context("cutting " + ix.name));
  }
  if (auto r = set_hash_size(conn, kBulkHashSize); !r)
    return std::unexpected(std::move(r.error()).context("setting the full-text memory"));
  if (auto r = schema::suspend_tag_lists(conn); !r)
    return std::unexpected(std::move(r.error()).context("suspending the tag lists"));
  return tx->commit();
}

nb_core::Status finish(Connection& conn) {
  auto wanted = schema_indexes();
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  auto present = declared_indexes(conn);
  if (!present) return std::unexpected(std::move(present.error()));
  BulkSorts sorts(conn);
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const auto& ix : *wanted) {
    auto p = std::find_if(present->begin(), present->end(), [&](const IndexDef& d) { return d.name == ix.name; });
    if (p != present->end() && p->sql == ix.sql) continue;
    if (p != present->end()) NB_TRY(drop_index(conn, ix.name));
    if (auto r = conn.exec(ix.sql.c_str()); !r)
      return std::unexpected(std::move(r.error()).context("creating " + ix.name));
  }
  if (auto r = restore_hash_size(conn); !r)
    return std::unexpected(std::move(r.error()).context("restoring the full-text memory"));
  if (auto r = schema::resume_tag_lists(conn); !r)
    return std::unexpected(std::move(r.error()).context("filling the tag lists"));
  return tx->commit();
}

}  // namespace nb_index::bulk_load
