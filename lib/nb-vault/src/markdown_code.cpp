/*
 * Finds the parts of a Markdown text that are code or HTML comments, as byte ranges with an
 * exclusive end. code_ranges first collects the fenced blocks line by line, then scans the prose
 * between them for backtick spans and comments, and at last sorts and merges the lot. The two
 * queries of Code binary-search ranges_, so they need ranges that are ascending and do not
 * overlap, which is the form code_ranges returns.
 */
#include "nb_vault/markdown_code.hpp"

#include <algorithm>

#include "nb_core/unicode.hpp"

namespace nb_vault::markdown_code {
namespace {

struct Line {
  size_t begin;
  size_t end;  // before the '\n'
};

// Text after the last '\n' is a line too, even when empty: "a\nb" gives {0,1} and {2,3}, and an
// empty text gives {0,0}.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({pos, text.size()});
      return lines;
    }
    lines.push_back({pos, nl});
    pos = nl + 1;
  }
}

size_t run_length(std::string_view s, size_t at, char c) {
  size_t n = 0;
  while (at + n < s.size() && s[at + n] == c) ++n;
  return n;
}

bool blank(std::string_view s) { return nb_core::unicode::trim_white(s).empty(); }

// Fenced blocks, line by line.
std::vector<Range> fences(std::string_view text, const std::vector<Line>& lines) {
  std::vector<Range> out;
  bool open = false;
  char fence_char = 0;
  size_t fence_len = 0, start = 0;
  for (const Line& l : lines) {
    std::string_view line = text.substr(l.begin, l.end - l.begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = nb_core::unicode::trim_white_start(line);
    if (open) {
      const size_t n = t.empty() ? 0 : run_length(t, 0, fence_char);
      // A fence closes on a run of its own character at least as long as the opening one, with
      // only white space after it. Three backticks inside a block opened with four are therefore
      // content.
      if (n >= fence_len && blank(t.substr(n))) {
        out.push_back({start, l.end});
        open = false;
      }
      continue;
    }
    if (t.starts_with("```") || t.starts_with("~~~")) {
      open = true;
      fence_char = t[0];
      fence_len = run_length(t, 0, fence_char);
      start = l.begin;
    }
  }
  // A fence that is never closed runs to the end of the text.
  if (open) out.push_back({start, text.size()});
  return out;
}

// The next run of exactly `n` backticks after `from`, stopping at a blank line
// or at `limit`; npos when there is none.
size_t closing_run(std::string_view text, size_t from, size_t n, size_t limit) {
  // The first line holds the opening run, so its '\n' must not count as a blank line; only a
  // second '\n' with nothing but white space between ends the search.
  bool line_blank = false;
  for (size_t i = from; i < limit;) {
    const char c = text[i];
    if (c == '\n') {
      if (line_blank) return std::string_view::npos;
      line_blank = true;
      ++i;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r') line_blank = false;
    if (c == '`') {
      const size_t run = run_length(text.substr(0, limit), i, '`');
      if (run == n) return i;
      // A run of another length is skipped whole, so no part of a longer run can pass for the
      // closing one.
      i += run;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<Range> code_ranges(std::string_view text) {
  const auto lines = split_lines(text);
  std::vector<Range> fenced = fences(text, lines);
  std::vector<Range> out = fenced;
  // Inline spans and comments in the prose between fences. A comment may run
  // into a fence; the two then merge into one range.
  size_t f = 0;
  for (size_t i = 0; i < text.size();) {
    while (f < fenced.size() && fenced[f].end <= i) ++f;
    if (f < fenced.size() && i >= fenced[f].begin) {
      i = fenced[f].end;
      continue;
    }
    const size_t limit = f < fenced.size() ? fenced[f].begin : text.size();
    if (text[i] == '`') {
      const size_t n = run_length(text.substr(0, limit), i, '`');
      const size_t close = closing_run(text, i + n, n, limit);
      if (close == std::string_view::npos) {
        // Without a partner the backticks are plain text. The whole run is skipped, or its tail
        // would be tried as a shorter opening.
        i += n;
        continue;
      }
      out.push_back({i, close + n});
      i = close + n;
    } else if (text.substr(i, 4) == "<!--") {
      const size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) {
        i += 4;
        continue;
      }
      out.push_back({i, close + 3});
      i = close + 3;
    } else {
      ++i;
    }
  }
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> merged;
  for (const Range& r : out) {
    if (!merged.empty() && r.begin <= merged.back().end) {
      // A fence can lie wholly inside a comment, so the later range may end first and the larger
      // end has to win.
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// 0 means "not in code"; it cannot be a real end, since a range holding pos ends after it. With
// the range {4,9}, positions 4 to 8 give 9, and position 9 gives 0.
size_t Code::end_of_code_at(size_t pos) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), pos, [](size_t p, const Range& r) { return p < r.begin; });
  if (it == ranges_.begin()) return 0;
  --it;
  return pos < it->end ? it->end : 0;
}

bool Code::touches(size_t begin, size_t end) const {
  if (begin >= end) return false;
  if (end_of_code_at(begin)) return true;
  auto it =
      std::upper_bound(ranges_.begin(), ranges_.end(), begin, [](size_t p, const Range& r) { return p < r.begin; });
  // begin itself is outside code here, so only the next range can overlap. With {4,9}, the span 0
  // to 4 does not touch it and 0 to 5 does.
  return it != ranges_.end() && it->begin < end;
}

}  // namespace nb_vault::markdown_code
