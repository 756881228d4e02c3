#pragma once
// Renaming and deleting a context tag across the vault: how a tag appears in a
// note and the rewrites of one note (pure text functions, no files).
//
// A tag name is one or more ASCII letters, digits, '-' or '_', written without
// its '#'; two names are the same tag when they are equal ignoring ASCII case.
// An occurrence of tag T is a '#' at the start of a line or right after ASCII
// white space (not vertical tab), followed by T in any ASCII case, after which
// the line ends or a byte that is not a tag character follows (a byte of a
// non-ASCII character ends the tag: "#worké" holds "work", "#work-home" does not).
// Lines inside a code fence (a line that begins with "```" after leading
// white space) and the fence lines themselves are never changed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb_vault::rename_tag {

bool is_tag_name(std::string_view name);
bool same_tag(std::string_view a, std::string_view b);

struct Rewrite {
  std::string text;
  size_t count = 0;  // occurrences changed
};

// Every occurrence of `old_name` outside fences replaced by "#" + `new_name`
// (its case as given). Lines are split at '\n' and joined back byte for byte.
Rewrite rewrite_tags_in_content(std::string_view text, std::string_view old_name, std::string_view new_name);

// One line with `tag` removed, or its first occurrence replaced by
// `replacement` and any further ones removed. A removal takes one blank with
// it: the one before it when there is one, else the one after it.
Rewrite transform_tag_in_line(std::string_view line, std::string_view tag,
                              std::optional<std::string_view> replacement);

// Occurrences of `tag` in one line.
size_t count_in_line(std::string_view line, std::string_view tag);

struct NoteDeletion {
  std::string text;                      // the note without the tag
  size_t count = 0;                      // occurrences removed or replaced
  std::vector<std::string> inbox_lines;  // task lines taken out, without a final '\r'
};

// The deletion of `tag` from one note. With `transfer`, a line that carries the
// transfer tag already loses the deleted tag, any other line has its first
// occurrence replaced by the transfer tag. With `to_inbox` (and no transfer),
// a changed task line left without any tag leaves the note for `inbox_lines`.
NoteDeletion delete_tag_in_content(std::string_view text, std::string_view tag,
                                   std::optional<std::string_view> transfer, bool to_inbox);

}  // namespace nb_vault::rename_tag
