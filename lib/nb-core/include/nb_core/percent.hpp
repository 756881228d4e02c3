#pragma once
// Percent-encoded text of URLs ("%20" for a blank).

#include <string>
#include <string_view>

namespace nb_core {

// The bytes `s` stands for: each '%' followed by two hex digits becomes that
// byte; any other '%' stays as it is. The result may hold any byte, NUL and
// invalid UTF-8 included, for the caller to check.
std::string percent_decode(std::string_view s);

}  // namespace nb_core
