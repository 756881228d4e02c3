#include "nb_vault/wikilinks.hpp"

#include "nb_core/unicode.hpp"

namespace nb_vault::wikilinks {

std::vector<Wikilink> extract_wikilinks(std::string_view text) {
  std::vector<Wikilink> out;
  bool in_fence = false;
  uint32_t line_no = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);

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
      if (close == std::string_view::npos) {
        ++i;
        continue;
      }
      std::string_view inner = line.substr(i + 2, close - (i + 2));
      std::string_view target = nb_core::unicode::trim_white(inner.substr(0, inner.find('|')));
      if (!target.empty()) out.emplace_back(std::string(target), line_no);
      i = close + 2;
    }
  }
  return out;
}

}  // namespace nb_vault::wikilinks
