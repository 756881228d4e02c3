#pragma once
// RAII ownership of one SQLite connection to a vault's index database, with a
// cache of prepared statements that lives and dies with the connection.
//
// Statements are used through `Stmt`, a borrowed handle that resets the
// statement and clears its bindings when it goes out of scope, so a cached
// statement is always ready for its next use. Errors carry SQLite's own message.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nb_core/error.hpp"

namespace nb_index {

class Connection;
class Checkpointer;

// One prepared statement in use. Either borrowed from the connection's cache
// (reset on destruction) or owned (finalised on destruction).
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), owned_(o.owned_) {}
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) {
      release();
      db_ = std::exchange(o.db_, nullptr);
      stmt_ = std::exchange(o.stmt_, nullptr);
      owned_ = o.owned_;
    }
    return *this;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { release(); }

  // Parameters are 1-based, as in SQLite. Binding never copies into SQL text.
  nb_core::Status bind(int idx, int64_t v);
  nb_core::Status bind(int idx, std::string_view v);
  nb_core::Status bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  nb_core::Status bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  nb_core::Status bind_null(int idx);
  nb_core::Status bind(int idx, const std::optional<std::string>& v) {
    return v ? bind(idx, std::string_view(*v)) : bind_null(idx);
  }
  nb_core::Status bind(int idx, std::optional<int64_t> v) { return v ? bind(idx, *v) : bind_null(idx); }
  // Binds text without copying it: the caller keeps it alive and unchanged
  // until the parameter is bound again or this handle is released. For loops
  // that insert many rows from records that outlive the statement.
  nb_core::Status bind_static(int idx, std::string_view v);
  nb_core::Status bind_static(int idx, const std::string& v) { return bind_static(idx, std::string_view(v)); }
  nb_core::Status bind_static(int idx, const std::optional<std::string>& v) {
    return v ? bind_static(idx, std::string_view(*v)) : bind_null(idx);
  }

  // One step: true when a row is ready, false when the statement is done.
  nb_core::Result<bool> step();
  // Steps to completion, ignoring rows.
  nb_core::Status run();

  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
  // The bytes of a text value as stored (read as a blob, so SQLite need not
  // copy them to add a terminating NUL); other types converted to text.
  std::string_view column_text(int col) const {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend class Connection;
  Stmt(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
  nb_core::Status check(int rc);
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = false;
};

class Connection {
 public:
  Connection();
  explicit Connection(sqlite3* db);
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // The cached statement for `sql`, prepared on its first use on this
  // connection. Use it only for statement texts drawn from a fixed set: the
  // cache holds every distinct text until the connection closes.
  nb_core::Result<Stmt> cached(std::string_view sql);
  // A statement prepared for this one use (texts that vary with their input,
  // such as IN lists of any length).
  nb_core::Result<Stmt> prepare(std::string_view sql);
  // Runs a batch of statements, one after another, stopping at the first error.
  nb_core::Status exec(const char* sql);

  // SQLite's message for the connection's last error.
  std::string last_error() const;

  // Moves the write-ahead log checkpoints of this connection to the database
  // file `db_path` off its commits, onto a thread of their own (see
  // `Checkpointer`), for as long as the connection lives.
  nb_core::Status checkpoint_in_background(const std::filesystem::path& db_path);

 private:
  void close();
  struct Cache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<Checkpointer> checkpointer_;
};

// A write transaction: "BEGIN DEFERRED" on `begin`, "COMMIT" on `commit`, and
// "ROLLBACK" when it goes out of scope while a transaction is still open.
//
// Begun inside another transaction it is a savepoint instead: `commit`
// releases it, and leaving it uncommitted rolls back its own changes only, so
// each nested write still applies completely or not at all while the outer
// transaction makes a run of writes one commit. (Savepoints make the full-text
// table flush its pending rows: a long run of writes is faster in one plain
// transaction, as `writer::upsert_files` does.)
class Transaction {
 public:
  static nb_core::Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), nested_(o.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  nb_core::Status commit();

 private:
  Transaction(Connection* conn, bool nested) : conn_(conn), nested_(nested) {}
  Connection* conn_ = nullptr;
  bool nested_ = false;
};

}  // namespace nb_index
