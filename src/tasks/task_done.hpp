#pragma once
// Marking listed open task lines of a note's text done. A pure text
// transformation; the caller reads and writes the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/task_edit.hpp"

namespace nimbra::task_done {

using DoneTarget = task_edit::LineTarget;

struct DoneResult {
  std::string content;
  uint32_t marked = 0;
  uint32_t skipped = 0;
};

// Marks each target's line done when it still reads `raw` and is an open task
// line: its first "[ ]" becomes "[x]" and " ✅ <date>" goes after the last
// token, or in front of a trailing block id with one U+0020 before the '^'.
// `date` is written unchanged. A target whose line differs, is no open task,
// is 0 or lies past the end counts as skipped. Line ends stay. Never fails.
DoneResult mark_done_in_content(std::string_view content, const std::vector<DoneTarget>& targets,
                                std::string_view date);

}  // namespace nimbra::task_done
