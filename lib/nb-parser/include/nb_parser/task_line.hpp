#pragma once
// The grammar of a task line: a Markdown checkbox item whose tokens carry the
// task's text, tags, dates, priority, today marker and block id.
//
// Blanks are the Unicode White_Space characters (U+0009-000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000). Tag and
// block-id characters are ASCII letters, digits, '_' and '-'. Every function
// here is pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb_parser::task_line {

// The markers, matched only with exactly these bytes.
inline constexpr std::string_view kTodayMarker = "\xE2\x98\x80\xEF\xB8\x8F";            // U+2600 U+FE0F
inline constexpr std::string_view kDoneMarker = "\xE2\x9C\x85";                         // U+2705
inline constexpr std::string_view kDueMarker = "\xF0\x9F\x93\x85";                      // U+1F4C5
inline constexpr std::string_view kVisibleFromMarker = "\xF0\x9F\x91\x81\xEF\xB8\x8F";  // U+1F441 U+FE0F

struct ParsedTask {
  std::string text;               // text tokens joined by one U+0020; may be empty
  std::vector<std::string> tags;  // without '#', in line order, case kept, repeats kept
  std::optional<std::string> due;
  std::optional<std::string> block_id;  // "id-…", without the '^' of the line
  std::optional<std::string> done_date;
  std::optional<std::string> visible_from;
  bool done = false;  // the checkbox holds 'x' or 'X'
  bool has_today_marker = false;
  uint8_t priority = 3;  // 0 for "!1" (highest) … 2 for "!3"; 3 for none

  bool operator==(const ParsedTask&) const = default;
};

// The parse of one line (without its line end), or none when it is no task
// line: after leading blanks it must start with '-', '*' or '+', one U+0020 and
// "[ ]", "[x]" or "[X]". Then, token by token: the today marker; "#tag"; a
// done, due or visible-from marker with the date token after it (the first
// date of each kind wins, later pairs vanish); "[due::DATE]", "[due:: DATE]"
// and "@DATE" as due dates; "!1" to "!3" (the first sets the priority, later
// ones vanish); "^id-" and at least five id characters as the very last token;
// everything else is text. Never fails.
std::optional<ParsedTask> parse_task_line(std::string_view line);

// A copy of `s` when it is exactly "YYYY-MM-DD" (ten ASCII bytes, digits and
// two '-'); the calendar is not consulted. Else none.
std::optional<std::string> parse_iso_date(std::string_view s);

// True for an ASCII letter, digit, '_' or '-'.
constexpr bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True when `s` is "#" followed by one or more id characters.
bool is_tag_token(std::string_view s);

// True when `s` is "^id-" followed by at least five id characters (a block id
// where it stands as a line's last token).
bool is_block_id_token(std::string_view s);

namespace detail {
size_t non_ascii_blank_len(std::string_view s, size_t i);
}  // namespace detail

// The length in bytes of the blank that starts at byte `i` of `s` (1 to 3),
// or 0 when none starts there. Invalid UTF-8 is never blank.
inline size_t blank_len(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return detail::non_ascii_blank_len(s, i);
}

// `s` cut at runs of blanks into non-empty tokens, front to back. The tokens
// are views into `s`.
class Tokens {
 public:
  explicit Tokens(std::string_view s) : s_(s) {}
  std::optional<std::string_view> next();

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace nb_parser::task_line
