#pragma once
// Finding the task lines of a note's text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nb_parser/task_line.hpp"

namespace nb_parser::scan {

struct ScannedTask {
  uint32_t line = 0;  // 1-based number of the physical line
  std::string raw;    // the whole line, indentation included, without its line end
  task_line::ParsedTask parsed;

  bool operator==(const ScannedTask&) const = default;
};

// Every task line of `content`, in line order. Lines are cut and numbered by
// `nb_parser::lines`, as every edit of a task line finds them. A line that starts with
// "```" after its leading blanks flips a code fence and is skipped, and every
// line inside a fence is skipped (an unclosed fence hides the rest of the
// note). "~~~" and indented code are not fences. Pure; never fails.
std::vector<ScannedTask> scan_lines(std::string_view content);

}  // namespace nb_parser::scan
