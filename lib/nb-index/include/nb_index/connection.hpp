#pragma once
// RAII ownership of one SQLite connection to a vault's index database.

#include <sqlite3.h>

#include <utility>

namespace nb_index {

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  void close() {
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
  }
  sqlite3* db_ = nullptr;
};

}  // namespace nb_index
