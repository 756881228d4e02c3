#pragma once
// Where a note's text is code rather than prose: fenced blocks (``` and ~~~,
// the fence lines included), inline code spans (their backticks included) and
// HTML comments. Vault-wide rewrites (links after a rename, tags after a tag
// rename or deletion) leave these bytes exactly as they are.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace nb_vault::markdown_code {

struct Range {
  size_t begin = 0;  // first byte
  size_t end = 0;    // one past the last byte
};

// The code of `text` as sorted, disjoint byte ranges.
//  - A fence opens at a line whose text after leading blanks starts with three
//    or more backticks or tildes, and closes at a line made of at least as many
//    of the same character (blanks around them allowed); an open fence runs to
//    the end of the text.
//  - Outside fences, a run of N backticks opens a code span that the next run
//    of exactly N backticks closes; the span ends at a blank line, and a run
//    that is never closed is plain text.
//  - "<!--" opens a comment that the next "-->" closes; an unclosed one is text.
std::vector<Range> code_ranges(std::string_view text);

// Lookups into the ranges `code_ranges` gave.
class Code {
 public:
  explicit Code(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}
  explicit Code(std::string_view text) : ranges_(code_ranges(text)) {}
  // The end of the code range that holds `pos`, or 0 when `pos` is prose.
  size_t end_of_code_at(size_t pos) const;
  // Whether any byte of [begin, end) is code.
  bool touches(size_t begin, size_t end) const;
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

}  // namespace nb_vault::markdown_code
