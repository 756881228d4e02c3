#pragma once
// Character-safe shortening of texts handed to a model or the page.

#include <string>
#include <string_view>

namespace nimbra::commands {

// The first `n` characters (code points) of `text` followed by " …[gekürzt]"
// when it has more; otherwise `text` unchanged.
std::string truncate_chars(std::string_view text, size_t n);

}  // namespace nimbra::commands
