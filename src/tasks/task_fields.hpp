#pragma once
// Writing changed task fields (title, list, due date, visible-from date,
// priority) back into listed task lines of a note's text, keeping every other
// token of the line in place. Pure text transformations; the caller reads and
// writes the file. None of these functions fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::task_fields {

// A change of one dated field: keep it, clear it, or set it to `date`.
struct DateChange {
  enum class Kind : uint8_t { keep, clear, set };
  Kind kind = Kind::keep;
  std::string date;  // only for `set`; written unchanged ("YYYY-MM-DD")

  static DateChange clear() { return {Kind::clear, {}}; }
  static DateChange set(std::string date) { return {Kind::set, std::move(date)}; }
  bool operator==(const DateChange&) const = default;
};

// The changes for one task line; an absent field changes nothing.
struct FieldChange {
  std::optional<std::string> title;  // the new text of the task
  std::optional<std::string> list;   // the new name of the first tag, without '#'
  DateChange due;                    // written with the due marker
  DateChange visible_from;           // written with the visible-from marker
  std::optional<uint8_t> priority;   // 0 removes the priority token, n writes "!n"

  bool operator==(const FieldChange&) const = default;
};

struct FieldTarget {
  std::string raw;  // the expected line, without its line end
  FieldChange change;
  uint32_t line = 0;  // 1-based
};

struct PatchResult {
  std::string content;
  uint32_t changed = 0;
  uint32_t skipped = 0;  // targets skipped or without effect
};

// Byte range [begin, end) of a line body.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

// Applies each target to its line when the line still reads `raw` and is a
// task line: the title, list, due, visible-from and priority patches in this
// order. A line whose body comes out unchanged counts as skipped, as does a
// target whose line differs, is no task, is 0 or lies past the end. Line ends
// stay as they were.
PatchResult patch_fields_in_content(std::string_view content, const std::vector<FieldTarget>& targets);

// The tokens of `body` from byte `from` on, cut as the task-line parser cuts
// them (at every blank, Unicode blanks included): the one routine by which
// every patch finds what the parser reads.
std::vector<Span> token_spans(std::string_view body, size_t from);

// Where new tokens go in `body`: the end of the body without trailing blanks,
// or, when its last token is a block id as the parser reads one, the end of
// the text before that token without its trailing blanks.
size_t insert_pos(std::string_view body);

// The start of a trailing block-id token of `body`, or npos.
size_t trailing_id_pos(std::string_view body);

// The spans of every token of the task that is exactly `marker`, each through
// the token after it when that is a date.
std::vector<Span> marker_spans(std::string_view body, std::string_view marker);

// `body` without `span` and without one U+0020 right before it.
std::string remove_span(std::string_view body, Span span);

// `body` with one dated change for `marker` applied: clear removes every
// marker span; set writes "<marker> <date>" in place of the first and removes
// the others, or, without the marker, inserts " <marker> <date>" at the
// insertion point; keep returns `body`.
std::string apply_dated(std::string_view body, std::string_view marker, const DateChange& change);

}  // namespace nimbra::task_fields
