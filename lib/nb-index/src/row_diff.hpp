#pragma once
// Which stored rows of a note an edit left as they were. An edit of a note
// usually touches a few lines and leaves the rows before and after them alike,
// so the old and the new rows are aligned by their common head and tail (and,
// between them, row by row when both sides have as many): linear in the
// sizes, whatever they hold. What stays aligned keeps its stored row.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace nb_index::row_diff {

struct Alignment {
  // (old index, new index) pairs of rows that are alike, ascending on both
  // sides: the order of the kept rows is the same in old and new.
  std::vector<std::pair<size_t, size_t>> kept;
  std::vector<size_t> removed;  // old indexes without a partner, ascending
  std::vector<size_t> added;    // new indexes without a partner, ascending
};

// Aligns `old_size` old rows with `new_size` new ones; `alike(i, j)` says
// whether old row i may stand for new row j.
Alignment align(size_t old_size, size_t new_size, const std::function<bool(size_t, size_t)>& alike);

}  // namespace nb_index::row_diff
