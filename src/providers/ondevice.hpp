#pragma once
// The operating system's on-device language model, reached through the
// bridge module (bridges/ki). This desktop offers none: the bridge reports
// it unavailable and every generation fails with its message, so the
// provider says so in the connection check and in every chat.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/stream_chat.hpp"

namespace nimbra::ki {

namespace apple {

// The bridge's reply {"ok", "text"?, "error"?} read: for ok true the text
// (empty when absent), else the error (or "unknown error"); a reply that is
// not such a record is the error "invalid bridge payload: {why}".
std::expected<std::string, std::string> parse_bridge_result(std::string_view reply);

// One generation through the bridge: the answer, or the error message.
// Blocks until the model has answered.
std::expected<std::string, std::string> generate(const std::string& prompt, const std::string& system);

// Whether the bridge reports the model usable now.
bool available();

}  // namespace apple

namespace ondevice {

inline constexpr const char* kNotAvailable = "Apple Intelligence is not available on this device";

bool available();

using Generate =
    std::function<std::expected<std::string, std::string>(const std::string& prompt, const std::string& system)>;

// The conversation as one prompt (a line "{role}: {content}" per message
// that is not a system message, joined by LF) and the joined system text;
// `generate`'s answer goes to `on_text` once, whole, also when empty. An
// error is `Unavailable` with its text. Nothing here reads the cancel flag.
std::expected<std::string, KiError> answer(const std::vector<ChatMessage>& messages, const TextSink& on_text,
                                           const Generate& generate);

// The "apple-intelligence" entry of the chat route table.
std::expected<std::string, KiError> chat_route(const ChatRequest& req, const ChatSinks& sinks,
                                               const CancelToken& cancel);

}  // namespace ondevice

}  // namespace nimbra::ki
