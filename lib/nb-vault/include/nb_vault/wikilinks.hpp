#pragma once
// Outgoing wikilinks of a note, as the index records them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nb_vault::wikilinks {

// (target, 1-based line number).
using Wikilink = std::pair<std::string, uint32_t>;

// Every wikilink target of `text`, in text order. Lines are cut and numbered by
// `nb_parser::lines`, as the task lines are. A line that starts
// with "```" after leading white space toggles a code fence and is skipped, as
// is every line inside a fence. Elsewhere each "[[" opens a link that closes at
// the next "]]" of the same line; the target is the inner text up to the first
// '|', trimmed of white space, and an empty one is dropped. A "[[" without a
// "]]" on its line yields nothing. The target keeps folder prefixes, anchors,
// extensions and an escaping backslash as written; the '!' of an embed lies
// outside the brackets. Pure; never fails.
std::vector<Wikilink> extract_wikilinks(std::string_view text);

}  // namespace nb_vault::wikilinks
