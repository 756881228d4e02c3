#pragma once
// Helpers of the index commands that are worth testing on their own.

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::commands {

// The wikilink target a note is reached by: the last component of `path`
// (components split at runs of '/', "." components ignored) without its
// extension. ".hidden" stays whole, "a." gives "a", "x.tar.gz" gives "x.tar".
// Nothing when no component names a file ("", "/", ".", a trailing "..").
std::optional<std::string> wikilink_stem(std::string_view path);

}  // namespace nimbra::commands
