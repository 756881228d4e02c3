#pragma once
// One conversation sent to the provider the user picked, its answer delivered
// piece by piece while it arrives. Each provider is one entry of the chat
// route table (stream_chat.cpp); an engine that lives above the providers
// plugs in by filling its entry with `set_chat_route`, as the local engine
// does for "local-ai" when the program starts.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/cancel.hpp"
#include "providers/ki_error.hpp"
#include "providers/provider.hpp"
#include "providers/stream_lines.hpp"

namespace nimbra::ki {

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::string api_key;  // empty for the providers without a key
  uint32_t max_tokens = 2048;
  bool thinking = false;  // only the local engine reasons aloud
};

struct ChatSinks {
  TextSink on_text;
  TextSink on_thinking;  // may be empty
};

// A route: the complete answer, or the error. A tripped token ends the
// answer early as a success carrying the text so far.
using ChatRoute = std::expected<std::string, KiError> (*)(const ChatRequest&, const ChatSinks&, const CancelToken&);

// The route of `provider` from the table.
ChatRoute chat_route(KiProvider provider);

// Fills the entry of `provider`; an entry never filled refuses every request.
void set_chat_route(KiProvider provider, ChatRoute route);

// Streams the answer through the route of `provider`.
std::expected<std::string, KiError> stream_chat(KiProvider provider, const ChatRequest& req, const ChatSinks& sinks,
                                                const CancelToken& cancel);

// The request bodies, keys in the order the services are sent them.
namespace anthropic {
nlohmann::ordered_json chat_body(const ChatRequest& req);
}
namespace openai {
nlohmann::ordered_json chat_body(const ChatRequest& req);
}
namespace ollama {
nlohmann::ordered_json chat_body(const ChatRequest& req);
}

}  // namespace nimbra::ki
