/*
 * Adds a random block id to listed task lines that have none. task_edit::apply finds the lines and
 * keeps the counts; the function passed to it decides on one body at a time, and its empty result
 * leaves the line alone and counts it as skipped.
 */
#include "tasks/block_ids.hpp"

#include <uuid/uuid.h>

#include "nb_core/unicode.hpp"
#include "nb_parser/task_line.hpp"
#include "tasks/task_edit.hpp"

namespace nimbra::block_ids {

std::string mint_block_id() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // The first ten hex digits are the first five bytes, all of them random (the
  // version and variant bits lie further on).
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "id-";
  // Each byte gives two digits, high half first: 0xA7 becomes "a7". Five bytes make ten digits, so
  // an id is 13 characters long.
  for (int i = 0; i < 5; ++i) {
    id += kHex[uuid[i] >> 4];
    id += kHex[uuid[i] & 0x0F];
  }
  return id;
}

AssignResult assign_ids_in_content(std::string_view content, const std::vector<BackfillTarget>& targets) {
  // The 16 covers what one line gains: 2 bytes for " ^" and 13 for the id.
  auto outcome = task_edit::apply(content, targets, 16,
                                  [](std::string_view body, const BackfillTarget&) -> std::optional<std::string> {
                                    const auto task = nb_parser::task_line::parse_task_line(body);
                                    if (!task || task->block_id) return std::nullopt;
                                    const std::string_view kept = nb_core::unicode::trim_white_end(body);
                                    std::string out(kept);
                                    out += " ^";
                                    out += mint_block_id();
                                    // Puts the trailing blanks back behind the id, so "- [ ] a"
                                    // with two spaces after it still ends in two spaces.
                                    out += body.substr(kept.size());
                                    return out;
                                  });
  return {std::move(outcome.content), outcome.changed, outcome.skipped};
}

}  // namespace nimbra::block_ids
