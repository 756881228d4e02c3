#pragma once
// Task rows in the form the caller asked for, gathered from statements that
// select TASK_COLUMNS in the order they are handed out: records (TaskRow), or
// the JSON text the page receives. Both read and check every column alike, so
// a row one of them refuses the other refuses with the same error.

#include <array>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_core/json_text.hpp"
#include "statements.hpp"
#include "task_layout.hpp"

namespace nb_index::queries {

// The size of the last list of one query, so that the next one's text is
// reserved at once: a text of megabytes grown by doubling is copied a dozen
// times, each time into fresh pages that fault in one by one.
class SizeHint {
 public:
  size_t get() const { return bytes_.load(std::memory_order_relaxed); }
  void note(size_t n) { bytes_.store(n, std::memory_order_relaxed); }

 private:
  std::atomic<size_t> bytes_{0};
};

class RowRecords {
 public:
  using Out = std::vector<TaskRow>;
  explicit RowRecords(SizeHint* = nullptr) {}
  nb_core::Status push(const TaskColumns& cols) {
    auto r = task_row_of(cols);
    if (!r) return std::unexpected(std::move(r.error()));
    rows_.push(std::move(*r));
    return {};
  }
  size_t size() const { return rows_.size(); }
  Out take() { return rows_.take(); }

 private:
  Blocks<TaskRow> rows_;
};

inline nb_core::Result<std::vector<TaskRow>> collect_tasks(Stmt& st) {
  return collect<TaskRow>(st, [](const Stmt& s) { return task_row_of(TaskColumns(s)); });
}

// A column's key in a row's JSON text ('{' before the first, ',' before the
// others), padded to a fixed length, so that it is copied in one move of that
// length (a copy of variable length is a call).
struct RowKey {
  static constexpr size_t kRoom = 24;
  char bytes[kRoom];
  size_t size;
  constexpr RowKey(std::string_view name, bool first) : bytes{}, size(name.size() + 4) {
    bytes[0] = first ? '{' : ',';
    bytes[1] = '"';
    for (size_t i = 0; i < name.size(); ++i) bytes[2 + i] = name[i];
    bytes[2 + name.size()] = '"';
    bytes[3 + name.size()] = ':';
  }
};
inline constexpr std::array<RowKey, col::kCount> kRowKeys = [] {
  return [&]<size_t... C>(std::index_sequence<C...>) {
    return std::array<RowKey, col::kCount>{RowKey(kColumnNames[C], C == 0)...};
  }
  (std::make_index_sequence<col::kCount>());
}();
inline constexpr size_t kKeyBytes = [] {
  size_t n = 0;
  for (const RowKey& k : kRowKeys) n += k.size;
  return n;
}();

constexpr bool type_fits(ColumnKind k, int type) {
  switch (k) {
    case ColumnKind::Int:
    case ColumnKind::Flag:
      return type == SQLITE_INTEGER;
    case ColumnKind::OptInt:
      return type == SQLITE_INTEGER || type == SQLITE_NULL;
    case ColumnKind::Text:
      return type == SQLITE_TEXT;
    case ColumnKind::OptText:
      return type == SQLITE_TEXT || type == SQLITE_NULL;
  }
  return false;
}

// The error task_row_of gives for a row, for a value of the wrong type: it
// checks the columns in order, each text for UTF-8 as it comes, so invalid
// text in an earlier column is the error. Text past every type check is
// checked as it is written.
inline nb_core::Status check_types(const TaskColumns& cols) {
  for (int c = 0; c < TaskColumns::kCount; ++c) {
    if (type_fits(kColumnKinds[static_cast<size_t>(c)], cols[c].type)) continue;
    for (int j = 0; j < c; ++j)
      if (cols[j].type == SQLITE_TEXT && !utf8_ok(cols[j].bytes())) return utf8_error(cols[j]);
    return type_error(cols[c]);
  }
  return {};
}

// Column `C` of a row whose types fit, with its key, written at `w`: the end
// of what was written, or null when its text is not valid UTF-8. Each column's
// kind and key are known here, so a row is written without a branch on them.
template <size_t C>
char* write_column(char* w, const Column& col) {
  namespace jt = nb_core::json_text;
  constexpr ColumnKind kind = kColumnKinds[C];
  std::memcpy(w, kRowKeys[C].bytes, RowKey::kRoom);
  w += kRowKeys[C].size;
  if constexpr (kind == ColumnKind::OptText || kind == ColumnKind::OptInt) {
    if (col.type == SQLITE_NULL) {
      std::memcpy(w, "null", 4);
      return w + 4;
    }
  }
  if constexpr (kind == ColumnKind::Text || kind == ColumnKind::OptText) {
    return jt::write_utf8_string(w, col.bytes());
  } else if constexpr (kind == ColumnKind::Flag) {
    // "true" and "false" stored as five bytes each, the first four of
    // "true" all that count.
    const bool v = col.integer() != 0;
    std::memcpy(w, v ? "true " : "false", 5);
    return w + (v ? 4 : 5);
  } else {
    return std::to_chars(w, w + 20, col.integer()).ptr;
  }
}

// Rows written as JSON text straight from the statement's columns, exactly as
// to_json(TaskRow) and dump() write them, into one buffer for all rows, so no
// row allocates. The buffer is the bytes a reply carries, so the list is
// handed on without a copy; each row is written into room for its longest
// form and then appended.
class RowJson {
 public:
  using Out = JsonText;
  explicit RowJson(SizeHint* hint = nullptr) : hint_(hint) {
    // A little over the last size, so that a list grown by a few rows still
    // fits.
    if (hint_) text_.reserve(hint_->get() + hint_->get() / 16);
  }
  nb_core::Status push(const TaskColumns& cols) {
    return push_columns(cols, std::make_index_sequence<TaskColumns::kCount>());
  }
  size_t size() const { return count_; }
  // The array of the rows in the order they came: the text as written.
  Out take() {
    if (count_ == 0) text_.push_back('[');
    text_.push_back(']');
    if (hint_) hint_->note(text_.size());
    return std::move(text_);
  }

 private:
  template <size_t... C>
  nb_core::Status push_columns(const TaskColumns& cols, std::index_sequence<C...>) {
    namespace jt = nb_core::json_text;
    if (!(type_fits(kColumnKinds[C], cols[C].type) && ...)) return check_types(cols);
    // Integers take at most 20 bytes; a key is copied with its padding.
    const size_t room = 2 + kKeyBytes + RowKey::kRoom +
                        ((cols[C].type == SQLITE_TEXT ? jt::string_room(cols[C].bytes().size()) : 20) + ...);
    int bad_text = -1;
    row_.resize_and_overwrite(room, [&](char* buf, size_t) {
      char* w = buf;
      *w++ = count_ == 0 ? '[' : ',';
      // Columns in order, up to the first whose text is not valid UTF-8.
      ((w = write_column<C>(w, cols[C]), w || (bad_text = static_cast<int>(C), false)) && ...);
      if (!w) return size_t{0};
      *w++ = '}';
      return static_cast<size_t>(w - buf);
    });
    if (bad_text >= 0) return utf8_error(cols[bad_text]);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row_.data());
    text_.insert(text_.end(), bytes, bytes + row_.size());
    ++count_;
    return {};
  }

  SizeHint* hint_;
  JsonText text_;
  std::string row_;  // the row being written
  size_t count_ = 0;
};

// Every row of `st` pushed into `rows`, in the order they come.
template <class Rows>
nb_core::Status gather(Stmt& st, Rows& rows) {
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    NB_TRY(rows.push(TaskColumns(st)));
  }
}

}  // namespace nb_index::queries
