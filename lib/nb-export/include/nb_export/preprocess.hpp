#pragma once
// Cleans a note's Markdown of what only makes sense inside the vault before it
// is exported: the front matter (its title becomes the document's), trailing
// block ids, task-date markers, priority tokens and the wikilink syntax. HTML
// comments are left to the Markdown events (markdown.hpp), which know where
// Markdown reads one. Pure text to text; it never fails.

#include <optional>
#include <string>
#include <string_view>

namespace nb_export::preprocess {

struct Preprocessed {
  // The cleaned Markdown, lines joined by single line feeds, none after the last.
  std::string body;
  // The front matter's `title:` value, when the block is closed and it is not blank.
  std::optional<std::string> title;
};

Preprocessed preprocess(std::string_view text);

// One stretch of a line without code spans, its wikilinks replaced by their
// display text ("[[a|b]]" -> "b", an embed "![[x]]" -> "_x_").
std::string rewrite_wikilink_segment(std::string_view segment);

}  // namespace nb_export::preprocess
