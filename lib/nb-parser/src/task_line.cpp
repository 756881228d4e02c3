/*
 * Turns one line into a ParsedTask in a single pass from left to right. The leading blanks are
 * skipped, the checkbox is checked at fixed byte offsets, and the remainder is cut into tokens
 * that a chain of rules sorts into fields, with text as the fallback. The loop holds one token of
 * look-ahead, which serves both the two-token date rules and the test for the last token.
 */
#include "nb_parser/task_line.hpp"

#include <array>

#include "nb_core/unicode.hpp"
#include "task_line_detail.hpp"

namespace nb_parser::task_line {
namespace {

// Bytes at which a blank may start: the ASCII blanks and the lead bytes of the
// non-ASCII ones. Lets the token loop pass over ordinary bytes with one load.
constexpr auto kMayStartBlank = [] {
  std::array<bool, 256> t{};
  // Must hold each first byte for which blank_len can return non-zero: Tokens::next never calls
  // blank_len inside a token on a byte missing here, so a forgotten one would glue two tokens
  // together.
  for (unsigned char c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xC2, 0xE1, 0xE2, 0xE3}) t[c] = true;
  return t;
}();

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_date(std::string_view s) {
  // The length is tested first, which makes the fixed indexes here and below valid for short or
  // empty input.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(s[i])) return false;
  return true;
}

void set_once(std::optional<std::string>& field, std::string_view date) {
  if (!field) field.emplace(date);
}

void add_text(ParsedTask& t, std::string_view token) {
  if (!t.text.empty()) t.text += ' ';
  t.text += token;
}

}  // namespace

size_t detail::non_ascii_blank_len(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Every non-ASCII White_Space character is encoded with one of these lead
  // bytes; any other byte is decided here without decoding.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  const size_t n = c == 0xC2 ? 2 : 3;
  // A sequence cut off by the end of the text is no blank, and the continuation bytes read below
  // stay in range.
  if (s.size() - i < n) return 0;
  // Keeps the payload bits of the lead byte; each continuation byte then adds six. For E2 80 83
  // the value goes 0x2, 0x80, 0x2003, which is a blank.
  char32_t cp = c & (n == 2 ? 0x1F : 0x0F);
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return nb_core::unicode::is_white_space(cp) ? n : 0;
}

std::optional<std::string_view> Tokens::next() {
  while (pos_ < s_.size()) {
    const size_t n = blank_len(s_, pos_);
    if (n == 0) break;
    pos_ += n;
  }
  if (pos_ >= s_.size()) return std::nullopt;
  const size_t start = pos_;
  // Stepping by single bytes is fine inside a multi-byte character, since continuation bytes (0x80
  // to 0xBF) are not in the table. The blank that ends the token is left for the next call to
  // skip.
  while (pos_ < s_.size() && !(kMayStartBlank[static_cast<unsigned char>(s_[pos_])] && blank_len(s_, pos_) != 0))
    ++pos_;
  return s_.substr(start, pos_ - start);
}

bool is_tag_token(std::string_view s) {
  if (s.size() < 2 || s[0] != '#') return false;
  for (char c : s.substr(1))
    if (!is_id_char(c)) return false;
  return true;
}

bool is_block_id_token(std::string_view s) {
  if (!s.starts_with("^id-") || s.size() < 4 + 5) return false;
  for (char c : s.substr(4))
    if (!is_id_char(c)) return false;
  return true;
}

std::optional<std::string> parse_iso_date(std::string_view s) {
  if (!is_date(s)) return std::nullopt;
  return std::string(s);
}

namespace detail {

size_t skip_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = blank_len(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::optional<ParsedTask> parse_item(std::string_view rest) {
  // Repeated here because parse_task_line calls without testing first; it also guarantees the five
  // bytes that rest[3] and rest[4] need.
  if (!starts_like_task(rest)) return std::nullopt;
  const char box = rest[3];
  if ((box != ' ' && box != 'x' && box != 'X') || rest[4] != ']') return std::nullopt;

  ParsedTask t;
  t.done = box != ' ';
  // No blank is required after the bracket: "- [ ]a" is a task with the text "a".
  std::string_view body = rest.substr(5);
  if (body.starts_with(' ')) body.remove_prefix(1);

  // The text cannot outgrow the body, as each joining space stands for at least one blank byte
  // between two tokens.
  t.text.reserve(body.size());
  Tokens tokens(body);
  std::optional<std::string_view> cur = tokens.next();
  while (cur) {
    const std::string_view w = *cur;
    // The look-ahead: rules with a second token consume it; otherwise it is
    // the next token in its own right.
    const std::optional<std::string_view> ahead = tokens.next();
    bool took_ahead = false;

    if (w == kTodayMarker) {
      t.has_today_marker = true;
    } else if (is_tag_token(w)) {
      t.tags.emplace_back(w.substr(1));
    } else if (w == kDoneMarker || w == kDueMarker || w == kVisibleFromMarker) {
      if (ahead && is_date(*ahead)) {
        // The pair is consumed even when the field is already set, so a repeated date does not
        // leak into the text.
        set_once(w == kDoneMarker ? t.done_date : w == kDueMarker ? t.due : t.visible_from, *ahead);
        took_ahead = true;
      } else {
        // Without a date the marker is kept as text and the token after it is still judged by its
        // own rule, so a tag there remains a tag.
        add_text(t, w);
      }
    } else if (w.size() >= 7 && w.starts_with("[due::") && w.ends_with(']') && is_date(w.substr(6, w.size() - 7))) {
      // A token holds no blanks, so the date inside needs no trimming.
      set_once(t.due, w.substr(6, 10));
    } else if (w == "[due::" && ahead && ahead->size() == 11 && ahead->back() == ']' && is_date(ahead->substr(0, 10))) {
      set_once(t.due, ahead->substr(0, 10));
      took_ahead = true;
    } else if (w.size() == 11 && w[0] == '@' && is_date(w.substr(1))) {
      set_once(t.due, w.substr(1));
    } else if (w.size() == 2 && w[0] == '!' && w[1] >= '1' && w[1] <= '3') {
      // 3 doubles as "not set yet", which works because the marks store only 0 to 2: "!2 !1"
      // stores 1 and ignores the second.
      if (t.priority == 3) t.priority = static_cast<uint8_t>(w[1] - '1');
    } else if (!ahead && is_block_id_token(w)) {
      // An id-shaped token with anything but blanks after it falls through to the text instead.
      t.block_id.emplace(w.substr(1));
    } else {
      add_text(t, w);
    }

    // After a consumed date a fresh token is fetched, so in "@2024-05-01 ^id-abcde" and in a
    // marker, date and id sequence alike the id is still seen as last.
    cur = took_ahead ? tokens.next() : ahead;
  }
  return t;
}

}  // namespace detail

std::optional<ParsedTask> parse_task_line(std::string_view line) {
  return detail::parse_item(line.substr(detail::skip_blanks(line)));
}

}  // namespace nb_parser::task_line
