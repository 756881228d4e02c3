#pragma once
// Pieces of the task-line parser shared with the note scan.

#include <cstddef>
#include <optional>
#include <string_view>

#include "nb_parser/task_line.hpp"

namespace nb_parser::task_line::detail {

// The number of bytes of leading blanks of `s`.
size_t skip_blanks(std::string_view s);

// The cheap first test of an item after its leading blanks: bullet, U+0020, '['.
inline bool starts_like_task(std::string_view rest) {
  return rest.size() >= 5 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ' && rest[2] == '[';
}

// parse_task_line for a line whose leading blanks are already removed.
std::optional<ParsedTask> parse_item(std::string_view rest);

}  // namespace nb_parser::task_line::detail
