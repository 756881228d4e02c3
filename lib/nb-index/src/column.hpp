#pragma once
// Reading the columns of a statement's current row: each value taken from
// SQLite once, checked for its storage class and, for text, for UTF-8. The
// errors name the column as SQLite does.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "nb_core/error.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::queries {

inline const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// A column of the current row read through its value: one call into SQLite
// per column rather than one per property read, each of which takes the
// connection's mutex. Callers use the connection from one thread at a time.
// The value stays valid until the statement is stepped again.
struct Column {
  Column() = default;
  Column(const Stmt& st, int col)
      : st(&st), col(col), v(sqlite3_column_value(st.get(), col)), type(sqlite3_value_type(v)) {
    // Text is read as a blob, so SQLite need not copy it to add a
    // terminating NUL.
    if (type != SQLITE_TEXT) return;
    if (const auto* p = static_cast<const char*>(sqlite3_value_blob(v)))
      text = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
  }
  const Stmt* st = nullptr;
  int col = 0;
  sqlite3_value* v = nullptr;
  int type = SQLITE_NULL;
  std::string_view text;  // the bytes of a text value as stored
  int64_t integer() const { return sqlite3_value_int64(v); }
  std::string_view bytes() const { return text; }
};

inline std::unexpected<nb_core::Error> type_error(const Column& c) {
  const char* name = sqlite3_column_name(c.st->get(), c.col);
  return nb_core::fail("invalid column type {} at index {}, name {}", type_name(c.type), c.col, name ? name : "?");
}

inline std::unexpected<nb_core::Error> utf8_error(const Column& c) {
  return nb_core::fail("invalid UTF-8 text at index {}", c.col);
}

inline bool utf8_ok(std::string_view v) { return nb_core::unicode::valid_utf8(v); }

inline nb_core::Result<int64_t> need_int(const Column& c) {
  if (c.type != SQLITE_INTEGER) return type_error(c);
  return c.integer();
}

inline nb_core::Result<int64_t> need_int(const Stmt& st, int col) { return need_int(Column(st, col)); }

// An integer column read as a flag: any value but 0 is true.
inline nb_core::Result<bool> need_flag(const Column& c) {
  auto v = need_int(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return *v != 0;
}

inline nb_core::Result<std::optional<int64_t>> opt_int(const Column& c) {
  if (c.type == SQLITE_NULL) return std::optional<int64_t>();
  if (c.type != SQLITE_INTEGER) return type_error(c);
  return std::optional<int64_t>(c.integer());
}

// A text column as stored, of type text and valid UTF-8, without a copy.
inline nb_core::Result<std::string_view> text_at(const Column& c) {
  if (c.type != SQLITE_TEXT) return type_error(c);
  const std::string_view v = c.bytes();
  if (!utf8_ok(v)) return utf8_error(c);
  return v;
}

inline nb_core::Result<std::string> need_text(const Column& c) {
  auto v = text_at(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::string(*v);
}

inline nb_core::Result<std::string> need_text(const Stmt& st, int col) { return need_text(Column(st, col)); }

inline nb_core::Result<std::optional<std::string>> opt_text(const Column& c) {
  if (c.type == SQLITE_NULL) return std::optional<std::string>();
  auto v = need_text(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

}  // namespace nb_index::queries
