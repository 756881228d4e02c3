/*
 * Collects the target and 1-based line number of each [[target]] or [[target|alias]] link in one
 * pass over the text, in reading order with repeats kept; lines inside ``` fences count towards
 * the numbering but yield nothing.
 */
#include "nb_vault/wikilinks.hpp"

#include "nb_core/unicode.hpp"
#include "nb_parser/lines.hpp"

namespace nb_vault::wikilinks {

std::vector<Wikilink> extract_wikilinks(std::string_view text) {
  std::vector<Wikilink> out;
  bool in_fence = false;
  uint32_t line_no = 0;
  nb_parser::lines::Cursor cursor(text);
  for (nb_parser::lines::Line l; cursor.next(l);) {
    const std::string_view line = l.body;
    ++line_no;

    if (nb_core::unicode::trim_white_start(line).starts_with("```")) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence || line.size() < 2) continue;

    size_t i = 0;
    while (i + 1 < line.size()) {
      if (line[i] != '[' || line[i + 1] != '[') {
        ++i;
        continue;
      }
      size_t close = line.find("]]", i + 2);
      // No later "[[" of the line can close either.
      if (close == std::string_view::npos) break;
      std::string_view inner = line.substr(i + 2, close - (i + 2));
      // In "Note|shown" the '|' is at 4, leaving "Note"; without one, npos keeps the whole inner
      // text.
      std::string_view target = nb_core::unicode::trim_white(inner.substr(0, inner.find('|')));
      if (!target.empty()) out.emplace_back(std::string(target), line_no);
      i = close + 2;
    }
  }
  return out;
}

}  // namespace nb_vault::wikilinks
