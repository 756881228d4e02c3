#include "nb_export/preprocess.hpp"

#include <unicode/utf8.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "nb_core/unicode.hpp"

namespace nb_export::preprocess {
namespace {

using nb_core::unicode::is_white_space;
using nb_core::unicode::trim_white;
using nb_core::unicode::trim_white_end;

// The code point that ends just before byte `end` (0 at the start of `s`).
char32_t code_point_before(std::string_view s, size_t end) {
  if (end == 0) return 0;
  int32_t i = static_cast<int32_t>(end);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// The code point that starts at byte `at` (0 past the end of `s`).
char32_t code_point_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Step 1: the front matter. Returns the text after the block and the title,
// or the whole text and no title when there is no closed block.
std::pair<std::string_view, std::optional<std::string>> strip_front_matter(std::string_view text) {
  auto next_line = [&](size_t from) {
    size_t nl = text.find('\n', from);
    return nl == std::string_view::npos ? text.size() : nl + 1;
  };
  size_t end = next_line(0);
  if (trim_white_end(text.substr(0, end)) != "---") return {text, std::nullopt};
  std::optional<std::string> title;
  for (size_t at = end; at < text.size(); at = end) {
    end = next_line(at);
    const std::string_view line = text.substr(at, end - at);
    const std::string_view trimmed = trim_white_end(line);
    if (trimmed == "---" || trimmed == "...") {
      size_t rest = end;
      if (rest < text.size() && text[rest] == '\n') ++rest;
      return {text.substr(rest), std::move(title)};
    }
    if (!title && line.starts_with("title:")) {
      std::string_view value = trim_white(line.substr(6));
      while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
      value = trim_white(value);
      if (!value.empty()) title = std::string(value);
    }
  }
  return {text, std::nullopt};
}

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Step 4.1: a trailing " ^id-…" goes, with the blanks before it.
void strip_block_id(std::string& line) {
  const size_t at = line.rfind("^id-");
  if (at == std::string::npos || at == 0) return;
  if (!is_white_space(code_point_before(line, at))) return;
  size_t end = at + 4;
  while (end < line.size() && is_id_char(line[end])) ++end;
  if (end == at + 4) return;
  if (!trim_white(std::string_view(line).substr(end)).empty()) return;
  line = std::string(trim_white_end(std::string_view(line).substr(0, at)));
}

// A maximal run of backticks.
struct BacktickRun {
  size_t at;
  size_t length;
};

// Step 4.2: wikilinks outside code spans. A code span opens at a run of
// backticks and closes at the next run of as many; a run without one is
// text. Each run's next of its length is found in one pass from the end, so
// a line of many runs that close nothing is still read once.
std::string rewrite_wikilinks(std::string_view line) {
  std::vector<BacktickRun> runs;
  for (size_t p = 0; p < line.size();) {
    if (line[p] != '`') {
      ++p;
      continue;
    }
    size_t n = 0;
    while (p + n < line.size() && line[p + n] == '`') ++n;
    runs.push_back(BacktickRun{p, n});
    p += n;
  }
  constexpr size_t kNone = std::string_view::npos;
  std::vector<size_t> next_of_length(runs.size(), kNone);
  std::unordered_map<size_t, size_t> nearest;  // a length's nearest run after the one at hand
  for (size_t i = runs.size(); i-- > 0;) {
    auto [it, first] = nearest.try_emplace(runs[i].length, i);
    if (!first) next_of_length[i] = std::exchange(it->second, i);
  }
  std::string out;
  size_t plain = 0;
  for (size_t i = 0; i < runs.size();) {
    const BacktickRun& open = runs[i];
    out += rewrite_wikilink_segment(line.substr(plain, open.at - plain));
    const size_t close = next_of_length[i];
    const BacktickRun& last = close == kNone ? open : runs[close];
    plain = last.at + last.length;
    out.append(line.substr(open.at, plain - open.at));
    i = close == kNone ? i + 1 : close + 1;
  }
  out += rewrite_wikilink_segment(line.substr(plain));
  return out;
}

// Every `what` erased, also one that an erasure brings together, in one pass.
void erase_all(std::string& s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    if (c == what.back() && out.ends_with(what)) out.resize(out.size() - what.size());
  }
  s = std::move(out);
}

// Step 4.3: the task-date markers (the dates after them stay).
void strip_markers(std::string& line) {
  static constexpr std::string_view kCalendar = "\U0001F4C5", kSun = "\u2600", kEye = "\U0001F441";
  if (line.find(kCalendar) == std::string::npos && line.find(kSun) == std::string::npos &&
      line.find(kEye) == std::string::npos)
    return;
  for (std::string_view m :
       {"\U0001F4C5 ", "\U0001F4C5", "\u2600\uFE0F ", "\u2600\uFE0F", "\U0001F441\uFE0F ", "\U0001F441\uFE0F"})
    erase_all(line, m);
}

// Step 4.4: "!1".."!3" between blanks become "(P1)".."(P3)".
void rewrite_priorities(std::string& line) {
  if (line.find('!') == std::string::npos) return;
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '!' && i + 1 < line.size() && line[i + 1] >= '1' && line[i + 1] <= '3' &&
        (i == 0 || is_white_space(code_point_before(line, i))) &&
        (i + 2 == line.size() || is_white_space(code_point_at(line, i + 2)))) {
      out += "(P";
      out += line[i + 1];
      out += ')';
      ++i;
      continue;
    }
    out += c;
  }
  line = std::move(out);
}

bool opens_or_closes_fence(std::string_view line) {
  const auto t = nb_core::unicode::trim_white_start(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

}  // namespace

std::string rewrite_wikilink_segment(std::string_view segment) {
  if (segment.find("[[") == std::string_view::npos) return std::string(segment);
  std::string out;
  std::string_view rest = segment;
  for (;;) {
    const size_t open = rest.find("[[");
    if (open == std::string_view::npos) break;
    const size_t close = rest.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view inner = rest.substr(open + 2, close - open - 2);
    if (const size_t bar = inner.rfind('|'); bar != std::string_view::npos) inner.remove_prefix(bar + 1);
    const std::string_view display = trim_white(inner);
    if (open > 0 && rest[open - 1] == '!') {
      out.append(rest.substr(0, open - 1));
      out += '_';
      out.append(display);
      out += '_';
    } else {
      out.append(rest.substr(0, open));
      out.append(display);
    }
    rest.remove_prefix(close + 2);
  }
  out.append(rest);
  return out;
}

Preprocessed preprocess(std::string_view text) {
  // HTML comments stay: only the Markdown parser knows where one is (never
  // in code) and where one that is never closed is text.
  auto [all, title] = strip_front_matter(text);

  std::string body;
  body.reserve(all.size());
  bool in_fence = false;
  bool first = true;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    const size_t next = nl == std::string_view::npos ? all.size() : nl + 1;
    std::string_view raw = all.substr(at, (nl == std::string_view::npos ? all.size() : nl) - at);
    if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    at = next;

    if (!first) body += '\n';
    first = false;
    if (opens_or_closes_fence(raw)) {
      in_fence = !in_fence;
      body.append(raw);
      continue;
    }
    if (in_fence) {
      body.append(raw);
      continue;
    }
    std::string line(raw);
    strip_block_id(line);
    if (line.find("[[") != std::string::npos) line = rewrite_wikilinks(line);
    strip_markers(line);
    rewrite_priorities(line);
    body += line;
  }
  return Preprocessed{std::move(body), std::move(title)};
}

}  // namespace nb_export::preprocess
