#pragma once
// A command's reply as the command layer makes it and the bridge writes it,
// and the texts both give a call they cannot run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::commands {

// A body's outcome: its value, or its error value (usually a message string).
using Reply = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

// A reply whose value is already JSON text, written straight from its rows
// (nb_core::json_text) for lists too long to build as ordered_json. It travels
// as a binary value of subtype kJsonTextSubtype, a form no other reply takes
// (a binary value has no JSON text of its own); the text must be valid UTF-8.
inline constexpr uint64_t kJsonTextSubtype = 0x6A736F6E;  // "json"
Reply json_text_reply(const std::string& text);
// The same for text held as bytes, taken without a copy.
Reply json_text_reply(std::vector<std::uint8_t>&& text);

// The JSON text such a value carries; nothing for any other value.
std::optional<std::string_view> json_text_of(const nlohmann::ordered_json& value);

// The reply with a JSON-text value parsed into ordered_json, for readers in
// the process (tests, benchmarks); any other reply unchanged.
Reply parsed_reply(Reply r);

// "invalid args `{key}` for command `{command}`: {reason}": the reply of a call
// whose arguments cannot be decoded.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace nimbra::commands
