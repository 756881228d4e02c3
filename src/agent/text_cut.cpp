/*
 * Shortens text to a number of characters and adds an ellipsis when the kept head has fewer bytes
 * than the whole.
 */
#include "agent/text_cut.hpp"

#include "nb_core/unicode.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::commands {

std::string truncate_chars(std::string_view text, size_t n) {
  auto head = ki::first_chars(text, n);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + " \u2026[gek\u00fcrzt]";
}

std::string echo(std::string_view value) {
  // Repaired before cutting, so both sizes compared below belong to the same string.
  const std::string valid = nb_core::unicode::lossy_utf8(value);
  auto head = ki::first_chars(valid, kMaxEchoChars);
  if (head.size() == valid.size()) return valid;
  return std::string(head) + "\u2026";
}

}  // namespace nimbra::commands
