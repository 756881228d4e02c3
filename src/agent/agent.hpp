#pragma once
// The agent loop over the Anthropic Messages API: up to 16 requests, each
// answered whole; the model's tool calls run through a `ToolDispatch` between
// them. The request's cancel token is watched before every turn and tool call
// and during every transfer; a stop ends the run with the text so far.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_tools.hpp"
#include "agent/daily_limit.hpp"
#include "providers/agent_turn.hpp"
#include "providers/cancel.hpp"
#include "providers/http_client.hpp"
#include "providers/ki_error.hpp"
#include "providers/stream_lines.hpp"

namespace nimbra::ki::agent {

inline constexpr int kMaxTurns = 16;

struct AgentSinks {
  TextSink on_text;
  std::function<void(std::string_view name, std::string_view detail)> on_tool;
  ToolRefusedSink on_refused;  // optional
};

// One unstreamed request of an agent loop: the reply's JSON, or Network when
// nothing came back, the error `classify_http` makes of a status outside 200
// to 299, Parse when the body is not JSON.
std::expected<nlohmann::ordered_json, KiError> exchange(const http_client::Request& req, const CancelToken& cancel);

// {"model", "max_tokens", "tools", "messages", "system"?}, in this order.
nlohmann::ordered_json build_body(const std::string& model, const std::optional<nlohmann::ordered_json>& system,
                                  const nlohmann::ordered_json& conversation, uint32_t max_tokens);

// The turn a reply describes; Parse for an error reply or one without content.
std::expected<AgentTurn, KiError> parse_response(const nlohmann::ordered_json& reply);

// What the page shows of a tool call: the path of read_note, the quoted query
// of search_notes, nothing for the others.
std::string describe_tool(std::string_view name, const nlohmann::ordered_json& input);

// Runs the loop; the answer is the non-empty texts of all turns joined by
// line feeds. Each request of the loop is one model request: `gate`, when
// given, is asked before each is sent, and its refusal ends the run unsent.
std::expected<std::string, KiError> run(const std::string& model, const std::string& api_key,
                                        const std::optional<std::string>& system, nlohmann::ordered_json conversation,
                                        uint32_t max_tokens, ToolDispatch& tools, const AgentSinks& sinks,
                                        const CancelToken& cancel, const RequestGate& gate = {});

}  // namespace nimbra::ki::agent
