/*
 * Parses and formats date texts, and keeps a block id as a marker line inside a reminder's
 * free-text notes. Reading and rewriting share the same line splitting and blank trimming, and
 * both compare in NFC, so a marker written here is found again by the reader. The functions hold
 * no state; the internal helpers return views into their argument, which must outlive them.
 */
#include "notes_marker.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "nb_core/calendar_day.hpp"
#include "nimbra_reminders.h"
#include "nb_core/unicode.hpp"

namespace nimbra::reminders_eds {
namespace {

// Blanks trimmed off a notes line: U+0020, the tab and the other space
// separators (Zs); line breaks stay.
size_t blank_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t') return 1;
  auto starts = [&](std::string_view b) { return s.substr(i, b.size()) == b; };
  if (starts("\u00A0")) return 2;
  for (std::string_view b : {"\u1680", "\u202F", "\u205F", "\u3000"})
    if (starts(b)) return 3;
  // The length check comes first because the text may end inside a multi-byte character.
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c2 = static_cast<unsigned char>(s[i + 2]);
    if (c2 >= 0x80 && c2 <= 0x8A) return 3;  // U+2000 … U+200A
  }
  return 0;
}

std::string_view trim_blanks(std::string_view s) {
  for (size_t n; !s.empty() && (n = blank_at(s, 0)) > 0;) s.remove_prefix(n);
  while (!s.empty()) {
    size_t cut = 0;
    // The last character starts at the last byte that is no continuation byte.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The blank must reach exactly to the end: a space followed by a stray continuation byte gives
    // start + 1 != size, and trimming stops.
    if ((cut = blank_at(s, start)) == 0 || start + cut != s.size()) break;
    s.remove_suffix(cut);
  }
  return s;
}

// Lines split at '\n', except where a '\r' stands right before it.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' || (i > 0 && s[i - 1] == '\r')) continue;
    out.push_back(s.substr(begin, i - begin));
    begin = i + 1;
  }
  // The rest is added even when empty, so there is at least one line, and "a\n" gives "a" and "".
  out.push_back(s.substr(begin));
  return out;
}

}  // namespace

std::optional<std::array<int, 3>> ymd(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  // Runs one step past the end so that the last piece is closed too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '-') continue;
    if (i > begin) pieces.push_back(text.substr(begin, i - begin));
    begin = i + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  std::array<int, 3> out{};
  for (size_t k = 0; k < 3; ++k) {
    const auto p = pieces[k];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), out[k]);
    // The whole piece must be digits: "05" reads as 5, while "5x" leaves a rest and is refused.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  // A day the calendar does not have would be moved by the store to another.
  if (!nb_core::is_calendar_day(out[0], out[1], out[2]) || out[0] > NIMBRA_REMINDERS_LAST_YEAR) return std::nullopt;
  return out;
}

std::string date_string(int year, int month, int day) { return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day); }

bool same_text(std::string_view a, std::string_view b) {
  return a == b || nb_core::unicode::nfc(a) == nb_core::unicode::nfc(b);
}

std::optional<std::string> read_block_id(std::string_view notes) {
  const std::string normal = nb_core::unicode::nfc(notes);
  for (auto line : split_lines(normal)) {
    if (line.empty()) continue;
    const auto t = trim_blanks(line);
    if (!t.starts_with(kMarkerPrefix) || !t.ends_with(']') || t.size() < kMarkerPrefix.size() + 1) continue;
    // For "[nimbra-id:ab]", 14 bytes less the 11 of the prefix and the bracket leave the 2 of
    // "ab".
    auto id = t.substr(kMarkerPrefix.size(), t.size() - kMarkerPrefix.size() - 1);
    // An empty id ends the search; later marker lines are not consulted.
    if (id.empty()) return std::nullopt;
    return std::string(id);
  }
  return std::nullopt;
}

// Normalizes only for the comparison, so kept lines retain their original bytes. A line with the
// prefix but no closing bracket is dropped too, though read_block_id would skip it.
std::optional<std::string> notes_ensuring_marker(std::string_view notes, const std::optional<std::string>& block_id) {
  std::vector<std::string_view> kept;
  for (auto line : split_lines(notes))
    if (!nb_core::unicode::nfc(trim_blanks(line)).starts_with(kMarkerPrefix)) kept.push_back(line);
  while (!kept.empty() && trim_blanks(kept.back()).empty()) kept.pop_back();
  std::string marker;
  if (block_id) marker = fmt::format("{}{}]", kMarkerPrefix, *block_id);
  std::string out;
  for (auto line : kept) {
    out += line;
    out += '\n';
  }
  // Kept lines "a" and "b" have become "a\nb\n": the marker follows directly, or without an id the
  // last line feed goes.
  if (block_id) out += marker;
  else if (!out.empty()) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace nimbra::reminders_eds
