#include "nb_parser/scan.hpp"

#include <cstring>

#include "task_line_detail.hpp"

namespace nb_parser::scan {

std::vector<ScannedTask> scan_lines(std::string_view content) {
  std::vector<ScannedTask> out;
  bool in_fence = false;
  uint32_t line_no = 0;
  const char* const data = content.data();
  size_t pos = 0;
  for (;;) {
    const void* nl = pos < content.size() ? std::memchr(data + pos, '\n', content.size() - pos) : nullptr;
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : content.size();
    std::string_view line = content.substr(pos, end - pos);
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::string_view rest = line.substr(task_line::detail::skip_blanks(line));
    if (rest.starts_with("```")) {
      in_fence = !in_fence;
    } else if (!in_fence && task_line::detail::starts_like_task(rest)) {
      if (auto parsed = task_line::detail::parse_item(rest))
        out.push_back(ScannedTask{line_no, std::string(line), std::move(*parsed)});
    }

    if (!nl) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace nb_parser::scan
