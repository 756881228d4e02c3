#pragma once
// The request and answer forms of the local model server's OpenAI-compatible
// chat completions protocol on 127.0.0.1 that the local agent loop uses.

#include <expected>
#include <vector>

#include <nlohmann/json.hpp>

#include "ki/agent.hpp"
#include "ki/ki_error.hpp"
#include "ki/provider.hpp"

namespace nimbra::ki::local {

// {"role", "content"}, the content an array of a text part (when not empty)
// and one image part per image when the message has images.
nlohmann::ordered_json to_openai_message(const ChatMessage& m);

// A complete unstreamed answer: text, tool calls and stop reason; Parse for
// an "error" answer or one without choices[0].message.
std::expected<agent::AgentTurn, KiError> parse_openai_turn(const nlohmann::ordered_json& reply);

// The agent's tool schemas as OpenAI function tools, in order.
std::vector<nlohmann::ordered_json> to_openai_tools(std::vector<nlohmann::ordered_json> schemas);

}  // namespace nimbra::ki::local
