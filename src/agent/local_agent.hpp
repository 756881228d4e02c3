#pragma once
// The agent loop over the local model engine's chat completions endpoint:
// up to 16 unstreamed requests to 127.0.0.1, the tools offered as OpenAI
// functions (the web tools too when the request allows the web), the model's
// reasoning reported as Thinking, the conversation's images sent on, tool
// results returned as messages of the role "tool". The request's cancel
// token is watched before every turn and tool call and during every
// transfer; a stop ends the run with the text so far.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_tools.hpp"
#include "providers/cancel.hpp"
#include "providers/ki_error.hpp"
#include "providers/provider.hpp"
#include "providers/stream_lines.hpp"

namespace nimbra::ki::local {

struct AgentSinks {
  TextSink on_text;
  TextSink on_thinking;
  std::function<void(std::string_view name, std::string_view detail)> on_tool;
  agent::ToolRefusedSink on_refused;  // optional
  // Told once, at the first tool result that holds private text (optional).
  std::function<void()> on_private;
};

// The five vault tools, then the two web tools when `web`, as functions.
nlohmann::ordered_json agent_tool_list(bool web);

// {"model": "local", "max_tokens", "tools", "messages",
// "chat_template_kwargs": {"enable_thinking"}}, in this order.
nlohmann::ordered_json agent_body(const nlohmann::ordered_json& tools, const nlohmann::ordered_json& wire,
                                  uint32_t max_tokens, bool thinking);

// Runs the loop against the server on `port`; the answer is the non-empty
// texts of all turns joined by line feeds.
std::expected<std::string, KiError> run_agent(uint16_t port, const std::optional<std::string>& system,
                                              const std::vector<ChatMessage>& messages,
                                              const nlohmann::ordered_json& tools, uint32_t max_tokens, bool thinking,
                                              agent::ToolDispatch& dispatch, const AgentSinks& sinks,
                                              const CancelToken& cancel);

}  // namespace nimbra::ki::local
