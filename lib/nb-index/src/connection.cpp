/*
 * Wraps SQLite's statements, connections and transactions, turning its result codes into error
 * values. Statements are either prepared for one use or kept in a per-connection cache; releasing
 * one finalizes the first kind and resets the second for its next use. Transactions run their
 * control statements through that same cache and roll back on destruction unless committed.
 */
#include "nb_index/connection.hpp"

#include "nb_index/checkpointer.hpp"

#include <string>
#include <unordered_map>

namespace nb_index {

// Owns the persistent statements, keyed by their exact SQL text: two spellings of one query are
// two entries. They live until the connection closes.
struct Connection::Cache {
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
};

// ---- Stmt ----

nb_core::Status Stmt::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return nb_core::fail(std::string(sqlite3_errmsg(db_)));
}

nb_core::Status Stmt::bind(int idx, int64_t v) { return check(sqlite3_bind_int64(stmt_, idx, v)); }

nb_core::Status Stmt::bind(int idx, std::string_view v) {
  return check(sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// SQLite keeps only the pointer here, where bind takes a copy: the bytes must stay alive and
// unchanged until the parameter is bound again or the statement is released.
nb_core::Status Stmt::bind_static(int idx, std::string_view v) {
  return check(sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
}

nb_core::Status Stmt::bind_null(int idx) { return check(sqlite3_bind_null(stmt_, idx)); }

nb_core::Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return nb_core::fail(std::string(sqlite3_errmsg(db_)));
}

// Steps to the end and discards any rows, so it suits statements run for their effect.
nb_core::Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

void Stmt::release() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // The reset ends the statement's read, and clearing the bindings drops pointers left by
    // bind_static before their text can go away. The result of the reset is ignored because step
    // has already reported the failure.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  stmt_ = nullptr;
  db_ = nullptr;
}

// ---- Connection ----

Connection::Connection() : cache_(std::make_unique<Cache>()) {}
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}
// The checkpointer holds the raw database handle and not this object, so it carries on unchanged
// after a move.
Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), checkpointer_(std::move(o.checkpointer_)) {
  o.cache_ = std::make_unique<Cache>();
}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::exchange(o.cache_, std::make_unique<Cache>());
    checkpointer_ = std::move(o.checkpointer_);
  }
  return *this;
}
Connection::~Connection() { close(); }

nb_core::Status Connection::checkpoint_in_background(const std::filesystem::path& db_path) {
  if (!db_) return nb_core::fail("no database connection");
  // The old one must end before the new one starts: its destructor puts the automatic checkpoint
  // back on this same handle and would otherwise remove the new hook.
  checkpointer_.reset();
  auto c = Checkpointer::start(db_, db_path);
  if (!c) return std::unexpected(std::move(c.error()));
  checkpointer_ = std::move(*c);
  return {};
}

void Connection::close() {
  // The checkpoint thread ends before its connection closes.
  checkpointer_.reset();
  if (cache_) {
    for (auto& [sql, stmt] : cache_->stmts) sqlite3_finalize(stmt);
    cache_->stmts.clear();
  }
  // With a prepared Stmt still alive, sqlite3_close_v2 defers the actual closing until that
  // statement is finalized.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no database connection"; }

nb_core::Result<Stmt> Connection::cached(std::string_view sql) {
  if (!db_) return nb_core::fail("no database connection");
  std::string key(sql);
  // Each caller of the same SQL gets the same underlying statement. One use must end before the
  // next begins, since releasing either Stmt resets the other's rows and bindings.
  if (auto it = cache_->stmts.find(key); it != cache_->stmts.end()) return Stmt(db_, it->second, false);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nb_core::fail(last_error());
  }
  cache_->stmts.emplace(std::move(key), stmt);
  return Stmt(db_, stmt, false);
}

nb_core::Result<Stmt> Connection::prepare(std::string_view sql) {
  if (!db_) return nb_core::fail("no database connection");
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nb_core::fail(last_error());
  }
  return Stmt(db_, stmt, true);
}

nb_core::Status Connection::exec(const char* sql) {
  if (!db_) return nb_core::fail("no database connection");
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return nb_core::fail(std::move(text));
}

// ---- Transaction ----

namespace {
nb_core::Status run_cached(Connection& conn, std::string_view sql) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return st->run();
}
}  // namespace

nb_core::Result<Transaction> Transaction::begin(Connection& conn) {
  // Autocommit is off while a transaction is open, where a second BEGIN would fail. Three begins
  // in a row thus give BEGIN, SAVEPOINT, SAVEPOINT; the repeated name is fine, as SQLite resolves
  // it to the innermost savepoint.
  const bool nested = conn.get() && !sqlite3_get_autocommit(conn.get());
  if (auto r = run_cached(conn, nested ? "SAVEPOINT nb_write" : "BEGIN DEFERRED"); !r)
    return std::unexpected(std::move(r.error()));
  return Transaction(&conn, nested);
}

nb_core::Status Transaction::commit() {
  auto r = run_cached(*conn_, nested_ ? "RELEASE nb_write" : "COMMIT");
  // Clearing the pointer disarms the destructor. After a failure it stays set, so the destructor
  // can still roll back.
  if (r) conn_ = nullptr;
  return r;
}

Transaction::~Transaction() {
  // Roll back only while a transaction is still open on the connection: a
  // failed COMMIT may already have ended it.
  if (!conn_ || !conn_->get() || sqlite3_get_autocommit(conn_->get())) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE must follow. The
  // outer transaction stays open and keeps its own earlier changes.
  if (nested_) {
    (void)run_cached(*conn_, "ROLLBACK TO nb_write");
    (void)run_cached(*conn_, "RELEASE nb_write");
  } else {
    (void)run_cached(*conn_, "ROLLBACK");
  }
}

}  // namespace nb_index
