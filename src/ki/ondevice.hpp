#pragma once
// The operating system's on-device language model. The Linux desktop offers
// none, so it is never available and its chat route refuses every request.

#include <expected>
#include <string>

#include "ki/stream_chat.hpp"

namespace nimbra::ki::ondevice {

inline constexpr const char* kNotAvailable = "Apple Intelligence is not available on this device";

bool available();

// The "apple-intelligence" entry of the chat route table.
std::expected<std::string, KiError> chat_route(const ChatRequest& req, const ChatSinks& sinks,
                                               const CancelToken& cancel);

}  // namespace nimbra::ki::ondevice
