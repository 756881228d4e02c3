#pragma once
// The privacy marker of a note: its front matter's top-level key `ki-scan`
// with the value false, read as a YAML reader reads it (comments, quotes,
// tags, anchors, flow mappings and a mapping indented as a whole all count;
// a key inside another key's value does not).

#include <string_view>

namespace nimbra::ki {

// Whether `front_matter` (the text between the "---" lines) marks its note
// private: a top-level `ki-scan` whose scalar value, trimmed, is "false" in
// any ASCII letter case (any such key of the mapping, were it repeated).
// Front matter that is no valid YAML is read line by line instead, and then
// any `ki-scan: false` line marks it, however it is indented, a comment after
// the value aside: text that cannot be read for sure is kept from the cloud.
bool front_matter_marks_private(std::string_view front_matter);

}  // namespace nimbra::ki
