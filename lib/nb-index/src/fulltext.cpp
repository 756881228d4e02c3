// The full-text search of the notes, its match expression and the snippets
// of its hits.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "column.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/queries.hpp"
#include "statements.hpp"
#include "try.hpp"

namespace nb_index::queries {

using nb_core::Result;

namespace {

// Decodes one code point at `i` (advancing `i`); an invalid byte yields -1 and
// advances by one.
int32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return -1;
  }
  if (!nb_core::unicode::valid_utf8(s.substr(i, static_cast<size_t>(len)))) {
    ++i;
    return -1;
  }
  int32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

}  // namespace

std::string fulltext_match_expression(std::string_view query) {
  std::string expr;
  std::string term;
  auto flush = [&] {
    if (term.empty()) return;
    if (!expr.empty()) expr.push_back(' ');
    expr.push_back('"');
    for (char c : term) {
      if (c == '"') expr.push_back('"');
      expr.push_back(c);
    }
    expr += "\"*";
    term.clear();
  };
  size_t i = 0;
  while (i < query.size()) {
    size_t start = i;
    int32_t cp = next_code_point(query, i);
    if (cp >= 0 && nb_core::unicode::is_white_space(static_cast<char32_t>(cp))) {
      flush();
    } else {
      term.append(query.substr(start, i - start));
    }
  }
  flush();
  return expr;
}

namespace {

bool snippet_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string snippet_of_highlighted(std::string_view text, size_t words) {
  constexpr char kStart = '\x02', kEnd = '\x03';
  // A "word" may be a whole note without blanks: the window is also held to
  // a number of bytes, before and after the first match.
  const size_t max_lead = 16 * (words / 4 + 1), max_bytes = 32 * words;
  auto char_start = [&](size_t i) {
    while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const size_t hit = text.find(kStart);
  // The window starts at the word holding the first match, moved back by up
  // to a quarter of its words.
  size_t begin = hit == std::string_view::npos ? 0 : hit;
  while (begin > 0 && !snippet_blank(text[begin - 1])) --begin;
  for (size_t n = 0; n < words / 4 && begin > 0; ++n) {
    size_t p = begin;
    while (p > 0 && snippet_blank(text[p - 1])) --p;
    while (p > 0 && !snippet_blank(text[p - 1])) --p;
    begin = p;
  }
  if (hit != std::string_view::npos && hit - begin > max_lead) begin = char_start(hit - max_lead);
  while (begin < text.size() && snippet_blank(text[begin])) ++begin;

  size_t end = begin;
  for (size_t n = 0; end < text.size() && n < words && end - begin <= max_bytes; ++n) {
    while (end < text.size() && !snippet_blank(text[end])) ++end;
    if (n + 1 < words)
      while (end < text.size() && snippet_blank(text[end])) ++end;
  }
  if (end - begin > max_bytes) end = char_start(begin + max_bytes);
  while (end > begin && snippet_blank(text[end - 1])) --end;

  const std::string_view window = text.substr(begin, end - begin);
  const size_t last_mark = window.find_last_of("\x02\x03");
  std::string out;
  if (begin > 0) out += "…";
  out.append(window);
  if (last_mark != std::string_view::npos && window[last_mark] == kStart) out.push_back(kEnd);
  if (text.find_first_not_of(" \t\n\r\f\v", end) != std::string_view::npos) out += "…";
  return out;
}

namespace {

// A byte of a word as the index's tokenizer splits text: ASCII letters and
// digits, and every byte of a non-ASCII character ('_' and all other ASCII
// punctuation separate words).
bool word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c); }

std::string lower_word(std::string_view w) {
  for (unsigned char c : w)
    if (c >= 0x80) return nb_core::unicode::to_lower(w);
  std::string out(w);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The words of the query's terms, lower-cased: a word of the text matches
// when it starts with one of them.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> out;
  for (size_t i = 0; i < query.size();) {
    if (!word_byte(static_cast<unsigned char>(query[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < query.size() && word_byte(static_cast<unsigned char>(query[end]))) ++end;
    out.push_back(lower_word(query.substr(i, end - i)));
    i = end;
  }
  return out;
}

bool matches(std::string_view word, const std::vector<std::string>& terms) {
  const std::string lower = lower_word(word);
  for (const auto& t : terms)
    if (std::string_view(lower).starts_with(t)) return true;
  return false;
}

}  // namespace

std::string snippet_of_text(std::string_view text, std::string_view query, size_t words) {
  const auto terms = query_words(query);
  // The first matching word; its surroundings are marked and cut.
  size_t first = std::string_view::npos;
  for (size_t i = 0; i < text.size() && first == std::string_view::npos;) {
    if (!word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (matches(text.substr(i, end - i), terms)) first = i;
    i = end;
  }
  // A region that holds every window the cut can take around that word.
  auto char_start = [&](size_t i) {
    while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const size_t at = first == std::string_view::npos ? 0 : first;
  const size_t from = char_start(at > 256 ? at - 256 : 0);
  const size_t to = char_start(std::min(text.size(), at + 64 * words + 1024));
  const std::string_view region = text.substr(from, to - from);

  std::string marked;
  marked.reserve(region.size() + 64);
  for (size_t i = 0; i < region.size();) {
    if (!word_byte(static_cast<unsigned char>(region[i]))) {
      marked.push_back(region[i++]);
      continue;
    }
    size_t end = i;
    while (end < region.size() && word_byte(static_cast<unsigned char>(region[end]))) ++end;
    const std::string_view word = region.substr(i, end - i);
    // A word cut by the region's edge is shown, never marked.
    const bool whole = (i > 0 || from == 0) && (end < region.size() || to == text.size());
    if (whole && matches(word, terms)) {
      marked.push_back('\x02');
      marked.append(word);
      marked.push_back('\x03');
    } else {
      marked.append(word);
    }
    i = end;
  }
  std::string out = snippet_of_highlighted(marked, words);
  if (from > 0 && !out.starts_with("…")) out.insert(0, "…");
  if (to < text.size() && !out.ends_with("…") && text.find_first_not_of(" \t\n\r\f\v", to) != std::string_view::npos)
    out += "…";
  return out;
}

Result<std::vector<SearchHit>> search_fulltext_scoped(Connection& conn, std::string_view query, uint32_t limit,
                                                      const FulltextScope& scope) {
  const std::string match = fulltext_match_expression(query);
  if (match.empty()) return std::vector<SearchHit>();

  // The snippet is cut from the start of the note's text by snippet_of_text:
  // FTS5's own snippet scores every window against every match and its
  // highlight builds its result by appending to a copy, both quadratic, so a
  // note of one word repeated took minutes.
  static const std::string head = "SELECT path, substr(content, 1, " + std::to_string(kSnippetTextChars) +
                                  ") FROM files_fts WHERE files_fts MATCH ?1";
  // "rank" is the table's default ranking, bm25 with equal weights, so the
  // order is that of bm25(files_fts); ordered by rank, FTS5 sorts the matches
  // itself and the text is marked for the returned hits only, not for every
  // match before an SQL sort.
  static const std::string tail = " ORDER BY rank LIMIT ?2";
  static const std::string all = head + tail;
  static const std::string only = head + " AND path >= ?3 AND path < ?4" + tail;
  static const std::string exclude = head + " AND NOT (path >= ?3 AND path < ?4)" + tail;

  const std::string& sql = scope.kind == FulltextScope::Kind::Only      ? only
                           : scope.kind == FulltextScope::Kind::Exclude ? exclude
                                                                        : all;
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, match));
  NB_TRY(st->bind(2, static_cast<int64_t>(limit)));
  if (scope.kind != FulltextScope::Kind::All) {
    auto [lo, hi] = range_of(scope.prefix);
    NB_TRY(st->bind(3, lo));
    NB_TRY(st->bind(4, hi));
  }
  return collect<SearchHit>(*st, [&](const Stmt& s) -> Result<SearchHit> {
    auto path = need_text(s, 0);
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = need_text(s, 1);
    if (!text) return std::unexpected(std::move(text.error()));
    return SearchHit{std::move(*path), snippet_of_text(*text, query, kSnippetWords)};
  });
}

}  // namespace nb_index::queries
