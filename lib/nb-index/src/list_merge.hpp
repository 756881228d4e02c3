#pragma once
// The k-way merge of task lists: rows of several statements, each already in
// the list's order, merged into that order as they are stepped, so the list
// comes out ordered without being held for a sort.

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "row_writer.hpp"
#include "task_layout.hpp"

namespace nb_index::queries {

// What the order of a task list reads of a row: its due date, note path,
// line and stored done value.
struct RowFields {
  std::optional<std::string_view> due;
  std::string_view file;
  int64_t line;
  int64_t done;
};

// The key a task list is ordered by: a leading rank (the Today bucket, the
// done flag), the due date with none as "9999", the note path and the line.
// Dates and paths compare as bytes, as SQLite's text order does.
struct ListKey {
  int64_t rank;
  std::string_view due, file;
  int64_t line;
  bool operator<(const ListKey& o) const {
    return std::tie(rank, due, file, line) < std::tie(o.rank, o.due, o.file, o.line);
  }
};

template <class Rank>
ListKey key_of(const RowFields& f, Rank& rank) {
  return {rank(f), f.due ? *f.due : std::string_view("9999"), f.file, f.line};
}

// Rows of statements that select TASK_COLUMNS, each returning its rows in
// ListKey order, merged into that order as they are stepped. A row whose key
// columns (file, line, due) are of the wrong type fails the whole list as
// pushing it does.
template <class Rows, class Rank>
nb_core::Status merge_ordered(std::vector<Stmt>& sources, Rows& rows, Rank rank) {
  // Each source's current row, read once for its key and for the row.
  struct Head {
    Stmt* st;
    std::optional<TaskColumns> cols;  // none once the source is done
    ListKey key;
  };
  std::vector<Head> heads;
  heads.reserve(sources.size());
  // Steps the source to its next row.
  auto next = [&](Head& h) -> nb_core::Status {
    auto row = h.st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
      h.cols.reset();
      return {};
    }
    const TaskColumns& cols = h.cols.emplace(*h.st);
    const int due_type = cols[col::due].type;
    if (cols[col::file].type != SQLITE_TEXT || cols[col::line].type != SQLITE_INTEGER ||
        (due_type != SQLITE_TEXT && due_type != SQLITE_NULL)) {
      NB_TRY(rows.push(cols));
      return nb_core::fail("task row of the wrong type");
    }
    const RowFields f{due_type == SQLITE_NULL ? std::nullopt : std::optional(cols[col::due].bytes()),
                      cols[col::file].bytes(), cols[col::line].integer(), cols[col::done].integer()};
    h.key = key_of(f, rank);
    return {};
  };
  for (Stmt& st : sources) {
    heads.push_back({&st, std::nullopt, {}});
    NB_TRY(next(heads.back()));
  }
  for (;;) {
    Head* least = nullptr;
    for (Head& h : heads)
      if (h.cols && (!least || h.key < least->key)) least = &h;
    if (!least) return {};
    NB_TRY(rows.push(*least->cols));
    // A task two sources list (a tag it carries in two letter cases) has the
    // same key in both, and is listed once.
    for (Head& h : heads)
      if (&h != least && h.cols && !(least->key < h.key)) NB_TRY(next(h));
    NB_TRY(next(*least));
  }
}

}  // namespace nb_index::queries
