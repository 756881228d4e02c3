#pragma once
// Pieces of the task lists' statements that more than one query uses: the
// select of a task row, the visibility rule, the parts of the Today list.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "statements.hpp"
#include "task_layout.hpp"

namespace nb_index::queries {

inline std::string task_select() { return fmt::format("SELECT {} FROM tasks t", TASK_COLUMNS); }

// Whether the task `t` shows on the day bound to parameter `day` (?1, ?2, …):
// it has no visible-from date, that date has come, or it is due by the day.
inline std::string visible_on(int day) {
  return fmt::format("(t.visible_from IS NULL OR t.visible_from <= ?{0} OR (t.due IS NOT NULL AND t.due <= ?{0}))",
                     day);
}

// The open tasks of the Today list: due by the day or carrying the today
// marker. Read from the covering index of such tasks, which holds them in the
// list's order within a bucket; its condition is repeated so that the index
// may serve the statement.
inline constexpr std::string_view kTodayIndex =
    " FROM tasks t INDEXED BY idx_tasks_today_by_due WHERE t.done = 0 AND (t.due IS NOT NULL OR t.has_today_marker = "
    "1)";
inline constexpr std::string_view kTodayOpen = " AND ((t.due IS NOT NULL AND t.due <= ?1) OR t.has_today_marker = 1)";
// The tasks done on the day.
inline constexpr std::string_view kTodayDone =
    " FROM tasks t INDEXED BY idx_tasks_done_date WHERE t.done = 1 AND t.done_date = ?1";
inline constexpr std::string_view kExcludeToday = " AND NOT (t.file >= ?2 AND t.file < ?3)";

// Binds the day (?1, where the statement reads it) and the excluded range.
inline nb_core::Status bind_today(Stmt& st, std::string_view today, const std::optional<std::string>& exclude_prefix) {
  if (sqlite3_bind_parameter_index(st.get(), "?1") != 0) NB_TRY(st.bind(1, today));
  if (exclude_prefix) {
    auto [lo, hi] = range_of(*exclude_prefix);
    NB_TRY(st.bind(2, lo));
    NB_TRY(st.bind(3, hi));
  }
  return {};
}

}  // namespace nb_index::queries
