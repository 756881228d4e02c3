#pragma once
// The JSON texts the shell sends to the page. Replies travel in an envelope,
// {"ok":true,"value":…} or {"ok":false,"error":…}; events and channel messages
// are pushed as {"kind":"event",…} and {"kind":"channel",…}. Numbers are written
// exactly (64-bit content hashes included); the page parses them losslessly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/reply.hpp"
#include "nb_vault/note_file.hpp"

namespace nimbra::bridge {

// The message of a successful value that cannot be written as JSON text.
inline constexpr const char* kInvalidUtf8 = "path contains invalid UTF-8 characters";

// How deep arrays and objects of a message from the page may nest. Deeper
// messages are refused before anything walks them recursively.
inline constexpr size_t kMaxNesting = 512;

// The longest message text the page may send, in bytes: a save of the largest
// note the program reads, with room for its JSON escapes and the call around
// it. Longer texts are refused before they are parsed.
inline constexpr size_t kMaxMessageBytes = 2 * nb_vault::note_file::kMaxNoteBytes + (size_t{1} << 20);
inline constexpr const char* kMessageTooLarge = "bridge message is too large";

// A key that occurs twice in one object of a message: the keys (array indices
// as decimal text) leading to that object, and the repeated key.
struct DuplicateKey {
  std::vector<std::string> where;
  std::string key;
};

struct ParsedMessage {
  nlohmann::ordered_json value;
  // The first repeated key, if any; the value then holds its last occurrence.
  std::optional<DuplicateKey> duplicate;
};

// Parses the JSON text of one message from the page without recursion. Fails
// with the message for the page when the text is longer than kMaxMessageBytes
// (kMessageTooLarge), is not JSON or nests deeper than kMaxNesting.
std::expected<ParsedMessage, std::string> parse_message(std::string_view text);

// The refusal of a message with a repeated key: for a command call whose
// arguments repeat one, the invalid-arguments reply naming the argument and
// "duplicate field `{key}`"; for any other repetition, a malformed message.
// Nothing when `duplicate` is empty.
std::optional<std::string> duplicate_key_message(const nlohmann::ordered_json& message,
                                                 const std::optional<DuplicateKey>& duplicate);

// The envelope of a reply. A value holding text that is not valid UTF-8 turns
// the reply into the error kInvalidUtf8; an error value is written with such
// bytes replaced by U+FFFD.
std::string reply_envelope(const commands::Reply& reply);

// An event pushed to the page's listeners.
std::string event_message(std::string_view event, const nlohmann::ordered_json& payload);

// A channel the page passed in a command's arguments, {"__nbChannel": id,
// "load": …}. Ids restart with every page load, so a channel is named by both;
// messages carry the load back and the page drops those of an earlier load.
struct ChannelRef {
  std::string load;
  uint64_t id = 0;
  // Nothing when `arg` is not such an object.
  static std::optional<ChannelRef> from_json(const nlohmann::ordered_json& arg);
};

// Message `index` of the streamed reply on `channel`, and the end marker
// after `count` messages.
std::string channel_message(const ChannelRef& channel, uint64_t index, const nlohmann::ordered_json& message);
std::string channel_end(const ChannelRef& channel, uint64_t count);

}  // namespace nimbra::bridge
