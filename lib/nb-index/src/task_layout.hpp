#pragma once
// What the layout of a task row (NB_TASK_ROW) gives the statements and the
// readers of their rows: the selected columns, each column's place and kind,
// the columns of a current row read once, and the record they make.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "column.hpp"
#include "nb_index/queries.hpp"

namespace nb_index::queries {

// The selected columns, "t.id, t.file, …", in the layout's order.
#define NB_TASK_SELECTED(name, kind) ", t." #name
inline constexpr std::string_view TASK_COLUMNS = std::string_view(NB_TASK_ROW(NB_TASK_SELECTED)).substr(2);
#undef NB_TASK_SELECTED

// The place of each column in a row, by its field's name: cols[col::due].
namespace col {
#define NB_TASK_PLACE(name, kind) name,
enum : int { NB_TASK_ROW(NB_TASK_PLACE) kCount };
#undef NB_TASK_PLACE
}  // namespace col

#define NB_TASK_KIND(name, kind) ColumnKind::kind,
inline constexpr std::array<ColumnKind, col::kCount> kColumnKinds = {NB_TASK_ROW(NB_TASK_KIND)};
#undef NB_TASK_KIND

#define NB_TASK_NAME(name, kind) #name,
inline constexpr std::array<std::string_view, col::kCount> kColumnNames = {NB_TASK_ROW(NB_TASK_NAME)};
#undef NB_TASK_NAME

// The columns of the current row of a statement that selects TASK_COLUMNS,
// each read from SQLite once for both the row and the order's key.
class TaskColumns {
 public:
  static constexpr int kCount = col::kCount;
  explicit TaskColumns(const Stmt& st) : TaskColumns(st, std::make_index_sequence<kCount>()) {}
  const Column& operator[](int c) const { return cols_[static_cast<size_t>(c)]; }

 private:
  // Each column read straight into its place, none first cleared.
  template <size_t... C>
  TaskColumns(const Stmt& st, std::index_sequence<C...>) : cols_{Column(st, static_cast<int>(C))...} {}

  std::array<Column, kCount> cols_;
};

// A column read as its kind asks: the type is checked, text for UTF-8 too.
template <ColumnKind K>
nb_core::Result<typename ColumnValue<K>::type> decode(const Column& c) {
  if constexpr (K == ColumnKind::Int) return need_int(c);
  else if constexpr (K == ColumnKind::OptInt) return opt_int(c);
  else if constexpr (K == ColumnKind::Flag) return need_flag(c);
  else if constexpr (K == ColumnKind::Text) return need_text(c);
  else return opt_text(c);
}

// The record of a row, its columns checked in order: the first that does not
// fit is the error.
inline nb_core::Result<TaskRow> task_row_of(const TaskColumns& cols) {
  TaskRow r;
#define NB_TASK_DECODE(name, kind)                        \
  {                                                       \
    auto v = decode<ColumnKind::kind>(cols[col::name]);   \
    if (!v) return std::unexpected(std::move(v.error())); \
    r.name = std::move(*v);                               \
  }
  NB_TASK_ROW(NB_TASK_DECODE)
#undef NB_TASK_DECODE
  return r;
}

}  // namespace nb_index::queries
