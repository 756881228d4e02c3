/*
 * Cuts text at a character count, telling a real cut by comparing byte lengths afterwards.
 */
#include "ki/text_cut.hpp"

#include "ki/ki_error.hpp"

namespace nimbra::commands {

std::string truncate_chars(std::string_view text, size_t n) {
  auto head = ki::first_chars(text, n);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + " \u2026[gek\u00fcrzt]";
}

}  // namespace nimbra::commands
