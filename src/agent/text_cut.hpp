#pragma once
// Character-safe shortening of texts handed to a model or the page.

#include <string>
#include <string_view>

namespace nimbra::commands {

// The first `n` characters (code points) of `text` followed by " …[gekürzt]"
// when it has more; otherwise `text` unchanged.
std::string truncate_chars(std::string_view text, size_t n);

// The most of a tool's result an agent loop hands the model, in characters:
// a whole note (20,000 characters) with its cut marker fits.
inline constexpr size_t kMaxToolResultChars = 24000;
// The most of a value from a model's input (a tool name, a path, a query)
// that a result, an error or the page repeats.
inline constexpr size_t kMaxEchoChars = 200;

// `value` as an answer repeats it: its first kMaxEchoChars characters, with
// "…" after them when it has more (invalid UTF-8 replaced).
std::string echo(std::string_view value);

}  // namespace nimbra::commands
