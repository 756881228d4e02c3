#pragma once
// What every query does with its statements: stepping them and gathering
// their rows, single counts, ascending ids, a read transaction around
// several statements, the range of an excluded folder.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "column.hpp"
#include "nb_index/queries.hpp"
#include "try.hpp"

namespace nb_index::queries {

// Rows gathered in fixed-size blocks and moved into one vector of the exact
// size at the end. A growing vector of thousands of task rows would copy them
// at every doubling and take each larger buffer fresh from the system, whose
// pages then fault in one by one; blocks of this size come from the heap and
// are reused from one query to the next.
template <class T>
class Blocks {
 public:
  static constexpr size_t kBlock = 128;
  void push(T&& v) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(v));
    ++size_;
  }
  size_t size() const { return size_; }
  std::vector<T> take() {
    std::vector<T> out;
    out.reserve(size_);
    for (auto& b : blocks_)
      for (auto& v : b) out.push_back(std::move(v));
    return out;
  }

 private:
  std::vector<std::vector<T>> blocks_;
  size_t size_ = 0;
};

// Steps through every row, converting each with `map` into `out`; the first
// failure ends the whole query.
template <class T, class Map>
nb_core::Status collect_into(Stmt& st, Map map, Blocks<T>& out) {
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    auto v = map(st);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push(std::move(*v));
  }
}

template <class T, class Map>
nb_core::Result<std::vector<T>> collect(Stmt& st, Map map) {
  Blocks<T> rows;
  NB_TRY(collect_into(st, map, rows));
  return rows.take();
}

// The task ids that one statement returns (its column 0), ascending. The
// statements used with it read an index alone, never a task row.
inline nb_core::Result<std::vector<int64_t>> ids_of(Stmt& st) {
  std::vector<int64_t> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto id = need_int(st, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  return out;
}

template <class... Args>
nb_core::Result<std::vector<int64_t>> ids_where(Connection& conn, const char* sql, const Args&... args) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  int i = 1;
  nb_core::Status bound;
  ((bound = bound ? st->bind(i++, args) : bound), ...);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return ids_of(*st);
}

inline nb_core::Result<int64_t> single_count(Stmt& st) {
  auto row = st.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return nb_core::fail("count query returned no row");
  return need_int(st, 0);
}

inline nb_core::Result<int64_t> count_of(Connection& conn, const char* sql) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return single_count(*st);
}

// The folder of an excluded prefix as the range test needs it.
inline std::pair<std::string, std::string> range_of(std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return prefix_range(prefix);
}

// One read transaction around several statements, where none is open yet:
// outside one, every statement takes the database's read lock and lets it go
// again, a few microseconds each time. It reads what a single statement would.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& conn) : conn_(conn) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  nb_core::Status begin() {
    if (!sqlite3_get_autocommit(conn_.get())) return {};
    NB_TRY(conn_.exec("BEGIN"));
    own_ = true;
    return {};
  }
  // Nothing was written, so ending it cannot lose anything.
  ~ReadTransaction() {
    if (own_) (void)conn_.exec("COMMIT");
  }

 private:
  Connection& conn_;
  bool own_ = false;
};

}  // namespace nb_index::queries
