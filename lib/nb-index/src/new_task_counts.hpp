#pragma once
// The kept counts and the task-search rows of a run of notes new to the
// index, added up in memory as the writer inserts their task rows and written
// once at the end of the run, while the schema's triggers on inserts are
// suspended (`schema::suspend_insert_counting`). Counting them in the
// database instead would read every new task row back, group it and join it
// with its tags once more. What it writes is what those triggers would have
// written for the same rows (see the schema's macros $OPEN, $SINCE, $LISTED,
// $DAY, $TOP and $DUPS).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"
#include "nb_index/writer.hpp"

namespace nb_index {

class NewTaskCounts {
 public:
  // The task row `id` just inserted for `t` of the note `file`.
  void add(int64_t id, std::string_view file, const writer::IndexedTask& t);

  // Adds what was counted to the tally tables, and the open tasks' texts to
  // the task search, in ascending id order (one full-text segment). Run it
  // after the run's other full-text rows: its statements make FTS5 write out
  // what it holds.
  nb_core::Status write(Connection& conn) const;

 private:
  using StateKey = std::tuple<std::string, int64_t, std::string>;  // (tag or key, open, since)
  std::map<StateKey, int64_t> tags_, dups_;
  std::map<std::tuple<int64_t, std::string, std::string>, int64_t> open_;  // (listed, day, top)
  std::vector<std::pair<int64_t, std::string>> searchable_;                // (id, search text), ids ascending
  std::vector<int64_t> unsearchable_;
  std::vector<std::string> scratch_;  // a task's tags, each once
};

}  // namespace nb_index
