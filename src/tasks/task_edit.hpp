#pragma once
// The frame shared by the edits of listed task lines in a note's text (done
// marking, block ids, field patches). The text is cut after every '\n'; each
// line keeps its own end ("\r\n", "\n", or none for a last line without '\n');
// an empty text has no lines and nothing after a final '\n' is a line. Each
// target names a line by its 1-based number and the body (the line without its
// end) that the caller expects there; only the first target for a line is
// tried, later ones for the same line count nowhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::task_edit {

// The text cut after every line feed; each piece keeps its line end. An empty
// text has no pieces.
inline std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// A piece without its line feed and then without its carriage returns: the
// line as the index lists it.
inline std::string_view line_body(std::string_view piece) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  while (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece;
}

// A line to edit: its 1-based number and the body the caller expects there.
struct LineTarget {
  std::string raw;    // the expected line, without its line end
  uint32_t line = 0;  // 1-based
};

struct Outcome {
  std::string content;
  uint32_t changed = 0;
  uint32_t skipped = 0;
};

// Rewrites `content`. For a line with a target whose `raw` equals the body byte
// for byte, `edit(body, target)` gives the new body, or none to leave the line
// as it is; a line left as it is, or whose body differs from `raw`, counts its
// target as skipped. Targets whose line is 0 or past the last line count as
// skipped too. `reserve_per_target` sizes the output buffer.
template <class Target, class Edit>
Outcome apply(std::string_view content, const std::vector<Target>& targets, size_t reserve_per_target, Edit&& edit) {
  // (line, list index), so that the first target of each line is found in one pass.
  std::vector<std::pair<uint32_t, size_t>> order;
  order.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) order.emplace_back(targets[i].line, i);
  std::sort(order.begin(), order.end());

  Outcome out;
  out.content.reserve(content.size() + reserve_per_target * targets.size());
  size_t next = 0;
  while (next < order.size() && order[next].first == 0) {
    ++out.skipped;
    ++next;
  }

  uint32_t line_no = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
    std::string_view line = content.substr(pos, end - pos);
    pos = end;
    ++line_no;

    std::string_view body = line;
    if (body.ends_with('\n')) {
      body.remove_suffix(1);
      if (body.ends_with('\r')) body.remove_suffix(1);
    }
    const std::string_view line_end = line.substr(body.size());

    if (next == order.size() || order[next].first != line_no) {
      out.content += line;
      continue;
    }
    const Target& target = targets[order[next].second];
    while (next < order.size() && order[next].first == line_no) ++next;

    std::optional<std::string> changed;
    if (body == target.raw) changed = edit(body, target);
    if (changed) {
      ++out.changed;
      out.content += *changed;
    } else {
      ++out.skipped;
      out.content += body;
    }
    out.content += line_end;
  }
  out.skipped += static_cast<uint32_t>(order.size() - next);
  return out;
}

}  // namespace nimbra::task_edit
