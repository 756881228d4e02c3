/*
 * Walks the text once, carrying only the fence state and the line number from line to line, and
 * runs the full parse just on lines outside a fence that pass the cheap prefix test.
 */
#include "nb_parser/scan.hpp"

#include "nb_parser/lines.hpp"
#include "task_line_detail.hpp"

namespace nb_parser::scan {

std::vector<ScannedTask> scan_lines(std::string_view content) {
  std::vector<ScannedTask> out;
  bool in_fence = false;
  uint32_t line_no = 0;
  lines::Cursor cursor(content);
  for (lines::Line l; cursor.next(l);) {
    // Counted before any skip, so fenced and blank lines use up numbers too.
    ++line_no;
    const std::string_view line = l.body;
    const std::string_view rest = line.substr(task_line::detail::skip_blanks(line));
    if (rest.starts_with("```")) {
      in_fence = !in_fence;
    } else if (!in_fence && task_line::detail::starts_like_task(rest)) {
      if (auto parsed = task_line::detail::parse_item(rest))
        out.push_back(ScannedTask{line_no, std::string(line), std::move(*parsed)});
    }
  }
  return out;
}

}  // namespace nb_parser::scan
