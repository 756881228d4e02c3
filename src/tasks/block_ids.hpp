#pragma once
// Block ids: the stable names of task lines, written as a last token
// "^id-<10 hex digits>". Minting them and giving them to listed task lines of a
// note's text (a pure text transformation; the caller reads and writes the file).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/task_edit.hpp"

namespace nimbra::block_ids {

using BackfillTarget = task_edit::LineTarget;

struct AssignResult {
  std::string content;
  uint32_t assigned = 0;
  uint32_t skipped = 0;
};

// "id-" and the first ten lower-case hex digits of a random version-4 UUID.
std::string mint_block_id();

// Gives each target's line a new block id when it still reads `raw` and is a
// task line (open or done) without one: " ^<id>" goes after the line's last
// token, before its trailing blanks. A target whose line differs, is no task,
// has a block id, is 0 or lies past the end counts as skipped. Line ends stay.
// Never fails.
AssignResult assign_ids_in_content(std::string_view content, const std::vector<BackfillTarget>& targets);

}  // namespace nimbra::block_ids
