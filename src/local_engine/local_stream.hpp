#pragma once
// The client side of the local model server's OpenAI-compatible chat
// completions protocol on 127.0.0.1: the streamed chat, whose reasoning
// arrives in deltas of its own, and the request and answer forms that the
// local agent loop shares.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/agent_turn.hpp"
#include "providers/cancel.hpp"
#include "providers/ki_error.hpp"
#include "providers/provider.hpp"
#include "providers/stream_lines.hpp"

namespace nimbra::ki::local {

// {"model": "local", "stream": true, "max_tokens", "messages",
// "chat_template_kwargs": {"enable_thinking"}}, in this order.
nlohmann::ordered_json stream_body(const std::vector<ChatMessage>& messages, uint32_t max_tokens, bool thinking);

// Streams the answer of the server on `port`: answer text to `on_text`,
// reasoning to `on_thinking` (before the answer text of the same line).
// The result is the answer without the reasoning. The head and idle limits
// of the assistant's client apply, not its total limit; a tripped `cancel`
// ends the answer early as a success.
std::expected<std::string, KiError> stream(uint16_t port, const std::vector<ChatMessage>& messages, uint32_t max_tokens,
                                           bool thinking, const TextSink& on_text, const TextSink& on_thinking,
                                           const CancelToken& cancel);

// The reasoning delta of one stream line ("choices"[0]."delta"."reasoning_content").
std::optional<std::string> parse_sse_reasoning(std::string_view line);

// {"role", "content"}, the content an array of a text part (when not empty)
// and one image part per image when the message has images.
nlohmann::ordered_json to_openai_message(const ChatMessage& m);

// A complete unstreamed answer: text, tool calls and stop reason; Parse for
// an "error" answer or one without choices[0].message.
std::expected<agent::AgentTurn, KiError> parse_openai_turn(const nlohmann::ordered_json& reply);

// The agent's tool schemas as OpenAI function tools, in order.
std::vector<nlohmann::ordered_json> to_openai_tools(std::vector<nlohmann::ordered_json> schemas);

}  // namespace nimbra::ki::local
