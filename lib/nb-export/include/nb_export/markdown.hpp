#pragma once
// The Markdown events both document writers walk: CommonMark with exactly
// tables, strikethrough and task lists, in a flat start/end form.
//
// The stream has the shape the writers are built around: paragraphs inside the
// items of a tight list produce no events of their own, the cells of a table's
// head sit directly inside the head (no row around them), a task item starts
// with one task-marker event, entities are decoded, an inline code span is one
// piece and a fenced block carries its whole info string.
//
// HTML is read as Markdown reads it: a comment only where the parser sees one
// (never in code) and dropped; an unclosed comment is text. The inline tags
// notes commonly hold become their elements (`<b>`, `<strong>`, `<i>`, `<em>`,
// `<sub>`, `<sup>`, `<kbd>`, `<mark>`, `<br>`), every other tag is dropped
// with its text kept; an element left open is closed where its surroundings
// end. Nesting deeper than the writers' engines take is flattened: quotes and
// lists beyond a fixed depth give their text at the deepest kept level (an
// item as an end of paragraph followed by its marker text), inline elements
// beyond a fixed depth give their text alone. An end of paragraph may thus
// come without a start.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nb_export::markdown {

enum class Tag {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  List,
  Item,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
  Subscript,
  Superscript,
  Keyboard,
  Mark,
};

enum class Kind {
  Start,
  End,
  Text,  // text (inside a code block: the block's code)
  Code,  // an inline code span
  SoftBreak,
  HardBreak,
  Rule,
  TaskMarker,  // `checked` tells a ticked box
};

struct Event {
  Kind kind;
  Tag tag = Tag::Paragraph;  // for Start and End
  int level = 0;             // heading level 1 to 6
  // An ordered list's start number; absent for a bullet list.
  std::optional<uint64_t> start;
  // Text, code or HTML; a code block's info string (empty for an indented
  // block) and a link's destination on their Start.
  std::string text;
  bool checked = false;
  // Number of columns of a table, on its Start.
  unsigned columns = 0;
};

// Quotes and lists open at once, beyond which they are flattened.
inline constexpr int kMaxBlockDepth = 8;
// Inline elements open at once, beyond which they give their text alone.
inline constexpr int kMaxInlineDepth = 12;

// Parses `body` and hands each event to `sink` in document order.
void parse(std::string_view body, const std::function<void(const Event&)>& sink);

}  // namespace nb_export::markdown
