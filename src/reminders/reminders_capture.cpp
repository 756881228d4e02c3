/*
 * Builds a task line from a reminder's fields. The title is first freed of words the task syntax
 * would read as tags, dates, priorities or ids, so that only the tokens appended afterwards carry
 * meaning. The block id is derived from the reminder id by hashing, so the same reminder gives the
 * same id on every run.
 */
#include "reminders/reminders_capture.hpp"

#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "nb_parser/task_line.hpp"

namespace nimbra::reminders_capture {
namespace {

namespace tl = nb_parser::task_line;

constexpr std::string_view kDuePrefix = "[due::";

// True for an empty string, so callers check the length first.
bool all_id_chars(std::string_view s) {
  for (char c : s)
    if (!tl::is_id_char(c)) return false;
  return true;
}

bool is_at_date(std::string_view w) {
  // Eleven characters are "@" plus "YYYY-MM-DD", with hyphens at 5 and 8. Only the shape is
  // tested: "@2024-99-99" passes too.
  if (w.size() != 11 || w[0] != '@') return false;
  for (size_t i = 1; i < 11; ++i) {
    const bool hyphen = i == 5 || i == 8;
    if (hyphen ? w[i] != '-' : (w[i] < '0' || w[i] > '9')) return false;
  }
  return true;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  tl::Tokens tokens(s);
  while (auto t = tokens.next()) out.push_back(*t);
  return out;
}

// One pass of the word rules.
std::string sanitize_once(std::string_view title) {
  const auto ws = words(title);
  std::vector<std::string_view> pieces;
  for (size_t i = 0; i < ws.size(); ++i) {
    const std::string_view w = ws[i];
    if (w == kDuePrefix) {
      // "[due:: 2024-05-01]" arrives as two words; the date is kept without its bracket and the
      // second word is consumed. With no closing bracket next, only the prefix is dropped.
      if (i + 1 < ws.size() && ws[i + 1].ends_with(']')) {
        auto inner = ws[i + 1].substr(0, ws[i + 1].size() - 1);
        if (!inner.empty()) pieces.push_back(inner);
        ++i;
      }
      continue;
    }
    // The same field written without a blank: "[due::x]" leaves "x", and "[due::]" leaves nothing.
    if (w.size() > kDuePrefix.size() && w.starts_with(kDuePrefix) && w.ends_with(']')) {
      auto inner = w.substr(kDuePrefix.size(), w.size() - kDuePrefix.size() - 1);
      if (!inner.empty()) pieces.push_back(inner);
      continue;
    }
    if (w == tl::kDoneMarker || w == tl::kDueMarker || w == tl::kVisibleFromMarker || w == tl::kTodayMarker) continue;
    // "#work" becomes "work"; a lone "#" stays as it is.
    if (w.size() > 1 && w[0] == '#' && all_id_chars(w.substr(1))) {
      pieces.push_back(w.substr(1));
      continue;
    }
    if (w == "!1" || w == "!2" || w == "!3") {
      pieces.push_back(w.substr(1));
      continue;
    }
    // Nine is "^id-" plus at least five id characters. Such a word is dropped whole, as it would
    // compete with the block id appended to the line.
    if (w.size() >= 9 && w.starts_with("^id-") && all_id_chars(w.substr(4))) continue;
    if (is_at_date(w)) {
      pieces.push_back(w.substr(1));
      continue;
    }
    pieces.push_back(w);
  }
  std::string out;
  for (auto p : pieces) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string sanitize_capture_title(std::string_view title) {
  // A piece can itself be a token once its wrapping is gone ("[due::[due::…]]"
  // gives "[due::…]"), so the rules run until nothing changes; every change
  // shortens the text.
  std::string out = sanitize_once(title);
  for (std::string next; (next = sanitize_once(out)) != out;) out = std::move(next);
  // A title made only of dropped words, such as "[due::]", would leave the task without text,
  // hence the placeholder.
  return out.empty() ? "(ohne Titel)" : out;
}

std::string capture_block_id(std::string_view reminder_id) {
  // The hash is padded to 16 hex digits, and 13 characters keep "id-" and the first ten of them,
  // the upper 40 bits.
  return fmt::format("id-{:016x}", XXH3_64bits(reminder_id.data(), reminder_id.size())).substr(0, 13);
}

std::string build_capture_line(std::string_view title, std::string_view list, const std::optional<std::string>& due,
                               const std::optional<std::string>& remind_on, uint8_t priority,
                               std::string_view block_id) {
  // Only the title is sanitized; `list` goes in as given, so it must already be usable as a tag.
  std::string line = fmt::format("- [ ] {} #{}", sanitize_capture_title(title), list);
  if (remind_on) line += fmt::format(" {} {}", tl::kVisibleFromMarker, *remind_on);
  if (due) line += fmt::format(" {} {}", tl::kDueMarker, *due);
  // 1 to 4 give "!1", 5 gives "!2", 6 and above "!3"; 0 adds no token.
  if (priority != 0) line += priority <= 4 ? " !1" : priority == 5 ? " !2" : " !3";
  line += fmt::format(" ^{}", block_id);
  return line;
}

}  // namespace nimbra::reminders_capture
