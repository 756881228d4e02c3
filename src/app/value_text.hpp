#pragma once
// How a JSON value a reader refused appears in its error message, for the
// command layer's arguments and the records the assistant reads alike.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbra::commands {

// How a wrong argument value appears in an error message: the start of its JSON
// text, at most kValuePrefixBytes (then "…"), written without walking the rest
// of the value, so a huge or deeply nested value costs no more than a small one.
inline constexpr size_t kValuePrefixBytes = 64;
std::string describe_value(const nlohmann::ordered_json& v);

// A record reader's refusal of a value of the wrong type:
// "invalid type: {a string|a number|…} {value}, expected {expected}".
std::string invalid_type_message(const nlohmann::ordered_json& v, std::string_view expected);

}  // namespace nimbra::commands
