#pragma once
// How deep an HTML text nests, as far as a scan of its tags can tell. The
// HTML tree builder's work grows with the square of the nesting depth (each
// tag looks through the open elements), so a page nested deeper than any real
// page is cut short before it gets there.
//
// The scan errs on the deep side: it counts an element as closed only where
// the tree builder surely closes it (its end tag while no element that stops
// the search stands above it, a start tag that closes the same element on
// top); formatting elements (b, i, a, …) stay counted until their own end tag
// finds them on top, since the builder reopens them after misnested markup.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace nimbra::ki::html_nesting {

// Deeper than any page that is meant to be read.
inline constexpr size_t kMaxDepth = 256;

// The length of the longest start of `html` that keeps at most `max_depth`
// elements open: the whole text, or the text before the start tag that opens
// one too many. `stop` is asked every few kilobytes; nothing when it said so.
std::optional<size_t> within_depth(std::string_view html, size_t max_depth, const std::function<bool()>& stop);

}  // namespace nimbra::ki::html_nesting
