#pragma once
// Text shown inside error messages in the quoted form of a string literal.

#include <string>
#include <string_view>

namespace nb_core {

// `s` between double quotes, with '"' and '\' escaped by a backslash, tab, line
// feed and carriage return as \t \n \r, and every other control character as
// \u{hex} ("a\"b" for a"b). Invalid UTF-8 bytes are shown as U+FFFD.
std::string quoted(std::string_view s);

}  // namespace nb_core
