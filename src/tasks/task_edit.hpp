#pragma once
// The frame shared by the edits of listed task lines in a note's text (done
// marking, block ids, field patches). The text is cut into lines by
// `nb_parser::lines`, the rule of the scan that listed them; each line keeps
// its own end. Each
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

#include "nb_parser/lines.hpp"

namespace nimbra::task_edit {

// The text cut into lines by `nb_parser::lines`; each piece keeps its line
// end. An empty text has no pieces.
inline std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> out;
  nb_parser::lines::Cursor cursor(text);
  for (nb_parser::lines::Line l; cursor.next(l);) out.emplace_back(l.body.data(), l.body.size() + l.end.size());
  return out;
}

// A piece of `lines_with_ends` without its line end: the line as the index
// lists it.
inline std::string_view line_body(std::string_view piece) {
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  if (piece.ends_with('\r')) piece.remove_suffix(1);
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
  nb_parser::lines::Cursor cursor(content);
  for (nb_parser::lines::Line l; cursor.next(l);) {
    ++line_no;
    const std::string_view body = l.body;
    const std::string_view line_end = l.end;

    if (next == order.size() || order[next].first != line_no) {
      out.content += body;
      out.content += line_end;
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
