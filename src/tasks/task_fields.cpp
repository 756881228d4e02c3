/*
 * Changes single fields of a task line by editing its text. The patches run one after another,
 * each on the body the one before it returned, and each cuts that body into tokens anew, because
 * byte spans hold only for the body they were taken from. The title patch rebuilds the whole part
 * after the checkbox; the others replace, insert or remove tokens in place. Dates and priority
 * share put_token, which inserts before a trailing block id so that the id stays last.
 */
#include "tasks/task_fields.hpp"

#include <string>

#include "nb_core/unicode.hpp"
#include "nb_parser/task_line.hpp"
#include "tasks/task_edit.hpp"

namespace nimbra::task_fields {
namespace {

namespace tl = nb_parser::task_line;

bool is_date(std::string_view s) { return tl::parse_iso_date(s).has_value(); }

// Where the task's tokens start: after the checkbox "[ ]", "[x]" or "[X]"
// found at the first '[' of `body` and one U+0020 after it, if there is one.
// None when that '[' opens no checkbox.
std::optional<size_t> tokens_start(std::string_view body) {
  const size_t open = body.find('[');
  // Makes sure that the two bytes read after the '[' exist.
  if (open == std::string_view::npos || body.size() - open < 3) return std::nullopt;
  const char box = body[open + 1];
  if ((box != ' ' && box != 'x' && box != 'X') || body[open + 2] != ']') return std::nullopt;
  size_t at = open + 3;
  // The body may end right at the checkbox; the result is then its size, which is still a valid
  // start for substr.
  if (at < body.size() && body[at] == ' ') ++at;
  return at;
}

// Text taken from outside written into one line: its words joined by one
// U+0020, so that no line break (or any other run of blanks) can split the
// task line. The parser reads such a text back the same.
std::string one_line(std::string_view s) {
  std::string out;
  tl::Tokens words(s);
  while (auto w = words.next()) {
    if (!out.empty()) out += ' ';
    out += *w;
  }
  return out;
}

// Keeps the metadata tokens in order and puts the new title where the first text token stood: "- [
// ] #home buy milk !2" with the title "buy tea" becomes "- [ ] #home buy tea !2". Runs of blanks
// between tokens after the checkbox shrink to one space.
std::string patch_title(std::string_view body, std::string_view title) {
  const auto start = tokens_start(body);
  if (!start) return std::string(body);
  const size_t rest_at = *start;
  const std::string_view prefix = body.substr(0, rest_at);

  // The metadata tokens in line order; every text token is dropped.
  std::vector<std::string_view> meta;
  std::optional<size_t> title_at;
  tl::Tokens tokens(body.substr(rest_at));
  std::optional<std::string_view> cur = tokens.next();
  while (cur) {
    const std::string_view w = *cur;
    // One token of look-ahead, since a marker counts as metadata only together with the date after
    // it.
    const std::optional<std::string_view> ahead = tokens.next();
    bool took_ahead = false;
    bool is_meta = true;
    // Metadata that is a single token. The lengths follow from a ten-character date: '@' and the
    // date make 11, "[due::" with the date and ']' makes 17.
    if (w == tl::kTodayMarker || tl::is_tag_token(w) || tl::is_block_id_token(w) ||
        (w.size() == 2 && w[0] == '!' && w[1] >= '1' && w[1] <= '3') ||
        (w.size() == 11 && w[0] == '@' && is_date(w.substr(1))) ||
        (w.size() == 17 && w.starts_with("[due::") && w.back() == ']' && is_date(w.substr(6, 10)))) {
      meta.push_back(w);
    } else if ((w == tl::kDoneMarker || w == tl::kDueMarker || w == tl::kVisibleFromMarker) && ahead &&
               is_date(*ahead)) {
      // Marker and date are stored as neighbours, so the title can't land between them. A marker
      // without a date counts as text and goes with the old title.
      meta.push_back(w);
      meta.push_back(*ahead);
      took_ahead = true;
    } else if (w == "[due::" && ahead && ahead->size() == 11 && ahead->back() == ']' && is_date(ahead->substr(0, 10))) {
      // The form with a blank, "[due:: 2024-05-01]", arrives as two tokens, the second being the
      // date and its ']', 11 characters.
      meta.push_back(w);
      meta.push_back(*ahead);
      took_ahead = true;
    } else {
      is_meta = false;
    }
    // Remembers how many metadata tokens came before the first text token; later text doesn't move
    // the place.
    if (!is_meta && !title_at) title_at = meta.size();
    // After a pair the look-ahead is used up and a new token is read; otherwise it becomes the
    // current one, or it would be lost.
    cur = took_ahead ? tokens.next() : ahead;
  }

  const std::string new_title = one_line(title);
  std::string out(prefix);
  // A task without any text gets its title right after the checkbox, before all metadata.
  const size_t at = title_at.value_or(0);
  bool first = true;
  auto put = [&](std::string_view w) {
    if (!first) out += ' ';
    out += w;
    first = false;
  };
  // Runs one step past the last metadata token so that a title belonging at the very end is
  // written too. With an empty title only the metadata remains.
  for (size_t i = 0; i <= meta.size(); ++i) {
    if (i == at && !new_title.empty()) put(new_title);
    if (i < meta.size()) put(meta[i]);
  }
  return out;
}

// Replaces the first tag only. A line without a tag is returned unchanged; none is added.
std::string patch_list(std::string_view body, std::string_view list) {
  const auto start = tokens_start(body);
  if (!start) return std::string(body);
  // A name that does not read back as one tag would become plain text.
  const std::string tag = "#" + std::string(list);
  if (!tl::is_tag_token(tag)) return std::string(body);
  for (const Span& tok : token_spans(body, *start)) {
    if (tl::is_tag_token(body.substr(tok.begin, tok.end - tok.begin))) {
      std::string out(body.substr(0, tok.begin));
      out += tag;
      out += body.substr(tok.end);
      return out;
    }
  }
  return std::string(body);
}

bool is_priority_token(std::string_view w) { return w.size() == 2 && w[0] == '!' && w[1] >= '1' && w[1] <= '3'; }

// `body` with the spans removed, last first so the earlier ones keep their place.
std::string remove_spans(std::string body, const std::vector<Span>& spans) {
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) body = remove_span(body, *it);
  return body;
}

// Writes `token` in place of the first span and removes the others, or
// inserts " <token>" at the insertion point when there is none; with an empty
// token all spans go.
std::string put_token(std::string_view body, const std::vector<Span>& spans, std::string_view token) {
  if (token.empty()) return remove_spans(std::string(body), spans);
  if (spans.empty()) {
    // Whatever follows the insertion point is kept: "!2" put into "- [ ] a ^id-0123456789" goes in
    // after the "a" and gives "- [ ] a !2 ^id-0123456789".
    const size_t at = insert_pos(body);
    std::string out(body.substr(0, at));
    out.append(" ").append(token).append(body.substr(at));
    return out;
  }
  // The spans must be in ascending order: the removed ones then lie behind the first, whose
  // offsets still hold for the replace.
  std::string out = remove_spans(std::string(body), {spans.begin() + 1, spans.end()});
  return out.replace(spans.front().begin, spans.front().end - spans.front().begin, token);
}

// 0 passes an empty token, which removes every priority; 2 turns "- [ ] !1 x !3" into "- [ ] !2
// x". `priority` should lie within 0 to 3, the range is_priority_token finds again.
std::string patch_priority(std::string_view body, uint8_t priority) {
  const auto start = tokens_start(body);
  if (!start) return std::string(body);
  std::vector<Span> found;
  for (const Span& tok : token_spans(body, *start))
    if (is_priority_token(body.substr(tok.begin, tok.end - tok.begin))) found.push_back(tok);
  return put_token(body, found, priority == 0 ? std::string() : "!" + std::to_string(priority));
}

}  // namespace

// `from` must not exceed the size of `body`, or substr throws.
std::vector<Span> token_spans(std::string_view body, size_t from) {
  std::vector<Span> out;
  tl::Tokens tokens(body.substr(from));
  while (auto w = tokens.next()) {
    // Tokens are views into `body`, so the pointer difference is an offset from its start, not
    // from `from`.
    const size_t begin = static_cast<size_t>(w->data() - body.data());
    out.push_back(Span{begin, begin + w->size()});
  }
  return out;
}

size_t trailing_id_pos(std::string_view body) {
  const auto start = tokens_start(body);
  // A body without a checkbox is searched from its first byte.
  const auto spans = token_spans(body, start.value_or(0));
  if (spans.empty()) return std::string_view::npos;
  const Span& last = spans.back();
  return tl::is_block_id_token(body.substr(last.begin, last.end - last.begin)) ? last.begin : std::string_view::npos;
}

size_t insert_pos(std::string_view body) {
  const size_t caret = trailing_id_pos(body);
  if (caret != std::string_view::npos) return nb_core::unicode::trim_white_end(body.substr(0, caret)).size();
  return nb_core::unicode::trim_white_end(body).size();
}

std::vector<Span> marker_spans(std::string_view body, std::string_view marker) {
  const auto start = tokens_start(body);
  const auto spans = token_spans(body, start.value_or(0));
  auto text = [&](const Span& s) { return body.substr(s.begin, s.end - s.begin); };
  std::vector<Span> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (text(spans[i]) != marker) continue;
    Span span = spans[i];
    // Moves on past the date so it isn't looked at again. The span also covers the blanks between
    // marker and date, and a marker without a date forms a span of its own, so a later set or
    // clear catches it too.
    if (i + 1 < spans.size() && is_date(text(spans[i + 1]))) span.end = spans[++i].end;
    out.push_back(span);
  }
  return out;
}

// Takes the space before the span and leaves the one after it, so the neighbours stay one space
// apart: removing [2, 4) from "a !1 b" gives "a b".
std::string remove_span(std::string_view body, Span span) {
  size_t begin = span.begin;
  if (begin > 0 && body[begin - 1] == ' ') --begin;
  std::string out(body.substr(0, begin));
  out += body.substr(span.end);
  return out;
}

std::string apply_dated(std::string_view body, std::string_view marker, const DateChange& change) {
  switch (change.kind) {
    case DateChange::Kind::keep:
      break;
    case DateChange::Kind::clear:
      // The empty token makes put_token remove every span found.
      return put_token(body, marker_spans(body, marker), {});
    case DateChange::Kind::set: {
      std::string token(marker);
      token += ' ';
      token += change.date;
      return put_token(body, marker_spans(body, marker), token);
    }
  }
  return std::string(body);
}

PatchResult patch_fields_in_content(std::string_view content, const std::vector<FieldTarget>& targets) {
  // The 12 only sizes the buffer; a longer title makes the string grow.
  auto outcome = task_edit::apply(content, targets, 12,
                                  [](std::string_view body, const FieldTarget& t) -> std::optional<std::string> {
                                    if (!tl::parse_task_line(body)) return std::nullopt;
                                    const FieldChange& c = t.change;
                                    std::string b(body);
                                    // The title comes first because it rebuilds the token part of
                                    // the line; the patches below then edit the rebuilt text.
                                    if (c.title) b = patch_title(b, *c.title);
                                    if (c.list) b = patch_list(b, *c.list);
                                    b = apply_dated(b, tl::kDueMarker, c.due);
                                    b = apply_dated(b, tl::kVisibleFromMarker, c.visible_from);
                                    if (c.priority) b = patch_priority(b, *c.priority);
                                    // Compares with the original body after all patches, so a
                                    // change that writes what was already there, such as priority
                                    // 2 on a line with "!2", counts as skipped.
                                    if (b == body) return std::nullopt;
                                    return b;
                                  });
  return {std::move(outcome.content), outcome.changed, outcome.skipped};
}

}  // namespace nimbra::task_fields
