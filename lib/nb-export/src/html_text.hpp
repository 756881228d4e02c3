#pragma once
// Reading the HTML a note holds: tags, comments and character references.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nb_export/markdown.hpp"

namespace nb_export::html_text {

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  bool self_closing = false;
  size_t length = 0;  // bytes from "<" to ">" inclusive
};

// The tag that starts `s` (which begins with "<"), if it is one.
std::optional<Tag> read_tag(std::string_view s);

// The length of the closed comment that starts `s`, if `s` starts with one.
std::optional<size_t> read_comment(std::string_view s);

// The comments of one text, read from its start on: once no comment closes
// after some point, no later one is looked for again, so a text full of
// unclosed "<!--" is still read in one pass.
class CommentReader {
 public:
  explicit CommentReader(std::string_view text) : text_(text) {}
  // The length of the closed comment that starts at byte `at`, if one does.
  std::optional<size_t> read(size_t at);

 private:
  std::string_view text_;
  size_t unclosed_from_ = std::string_view::npos;  // no "-->" starts at or after it
};

// The element a tag stands for; none for a tag that is dropped.
std::optional<markdown::Tag> element(std::string_view name);

// `<br>` in any of its spellings.
bool is_line_break(const Tag& tag);

// `text` with its character references decoded (the named ones notes use and
// every numeric one); an unknown reference stays as written.
std::string decode_references(std::string_view text);

}  // namespace nb_export::html_text
