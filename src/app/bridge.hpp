#pragma once
// The JSON texts the shell sends to the page. Replies travel in an envelope,
// {"ok":true,"value":…} or {"ok":false,"error":…}; events and channel messages
// are pushed as {"kind":"event",…} and {"kind":"channel",…}. Numbers are written
// exactly (64-bit content hashes included); the page parses them losslessly.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace nimbra::bridge {

// The message of a successful value that cannot be written as JSON text.
inline constexpr const char* kInvalidUtf8 = "path contains invalid UTF-8 characters";

// The envelope of a reply. A value holding text that is not valid UTF-8 turns
// the reply into the error kInvalidUtf8; an error value is written with such
// bytes replaced by U+FFFD.
std::string reply_envelope(const commands::Reply& reply);

// An event pushed to the page's listeners.
std::string event_message(std::string_view event, const nlohmann::json& payload);

// Message `index` of the streamed reply on channel `id`, and the end marker
// after `count` messages.
std::string channel_message(uint64_t id, uint64_t index, const nlohmann::json& message);
std::string channel_end(uint64_t id, uint64_t count);

}  // namespace nimbra::bridge
