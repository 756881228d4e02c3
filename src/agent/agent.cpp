/*
 * Carries a conversation with the model through alternating requests and tool rounds. `run` owns
 * the growing conversation array: each pass serialises all of it with `build_body`, sends it with
 * `exchange` and reads the reply with `parse_response`. If the model asked for tools, the
 * assistant's content and then one user message with the results are appended, so the next request
 * carries everything said so far. Failures come back as KiError values, and `run` passes on none
 * built from reply text without handing over the request's secrets for removal.
 */
#include "agent/agent.hpp"

#include "agent/text_cut.hpp"
#include "nb_core/strict_json.hpp"
#include "providers/endpoints.hpp"
#include "providers/http_client.hpp"

namespace nimbra::ki::agent {
namespace {

using json = nlohmann::ordered_json;

// The pointer leads into `v`, so it holds only while that value lives unchanged. A non-object, a
// missing key and a non-string all give null, so callers treat a malformed field as absent.
const std::string* string_at(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::expected<json, KiError> exchange(const http_client::Request& req, const CancelToken& cancel) {
  auto reply = http_client::client().send(req, cancel);
  if (!reply) return std::unexpected(transfer_error(reply.error()));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(classify_http(reply->status, std::string_view(reply->body).substr(0, kHttpBodyBytes),
                                         http_client::secrets_of(req)));
  auto parsed = nb_core::strict_json::parse_strict(reply->body, {.refuse_repeats = false});
  // The reader's message quotes the text it stopped at.
  if (!parsed)
    return std::unexpected(KiError::parse(std::move(parsed.error())).without_secrets(http_client::secrets_of(req)));
  return std::move(*parsed);
}

json build_body(const std::string& model, const std::optional<json>& system, const json& conversation,
                uint32_t max_tokens) {
  json body{{"model", model}, {"max_tokens", max_tokens}, {"tools", tool_specs()}, {"messages", conversation}};
  // Without a system prompt the key is left out rather than sent as null.
  if (system) body["system"] = *system;
  return body;
}

std::expected<AgentTurn, KiError> parse_response(const json& reply) {
  if (const std::string* type = string_at(reply, "type"); type && *type == "error") {
    // `contains` must come first: operator[] on a const JSON object has no defined result for a
    // missing key.
    const std::string* message = reply.contains("error") ? string_at(reply["error"], "message") : nullptr;
    return std::unexpected(KiError::parse(message ? *message : "Anthropic error"));
  }
  if (!reply.is_object() || !reply.contains("content") || !reply["content"].is_array())
    return std::unexpected(KiError::parse("response missing content array"));
  AgentTurn turn;
  for (const auto& block : reply["content"]) {
    const std::string* type = string_at(block, "type");
    // Blocks skipped here still reach the model again, because `run` sends back the reply's raw
    // content and not this turn.
    if (!type) continue;
    if (*type == "tool_use") {
      ToolUse use;
      if (const std::string* id = string_at(block, "id")) use.id = *id;
      if (const std::string* name = string_at(block, "name")) use.name = *name;
      if (block.contains("input")) use.input = block["input"];
      turn.tool_uses.push_back(std::move(use));
    } else if (*type == "text") {
      if (const std::string* text = string_at(block, "text")) turn.text += *text;
    }
  }
  const std::string* stop = string_at(reply, "stop_reason");
  // A reply without a stop reason counts as finished, so `run` returns its text even if it holds
  // tool calls.
  turn.stop_reason = stop ? *stop : "end_turn";
  return turn;
}

std::string describe_tool(std::string_view name, const json& input) {
  if (name == "read_note") {
    const std::string* path = string_at(input, "path");
    return path ? *path : "?";
  }
  if (name == "search_notes") {
    const std::string* query = string_at(input, "query");
    return "\u201c" + (query ? *query : std::string("?")) + "\u201d";
  }
  return {};
}

std::expected<std::string, KiError> run(const std::string& model, const std::string& api_key,
                                        const std::optional<std::string>& system, json conversation,
                                        uint32_t max_tokens, ToolDispatch& tools, const AgentSinks& sinks,
                                        const CancelToken& cancel, const RequestGate& gate) {
  std::optional<json> system_value;
  if (system) system_value = json(*system);
  std::string answer;
  for (int turn_no = 0; turn_no < kMaxTurns; ++turn_no) {
    if (cancel.cancelled()) return answer;
    if (gate)
      if (auto allowed = gate(); !allowed) return std::unexpected(std::move(allowed.error()));
    http_client::Request req{"POST", endpoints::anthropic_messages_url(), endpoints::anthropic_headers(api_key),
                             build_body(model, system_value, conversation, max_tokens).dump()};
    auto reply = exchange(req, cancel);
    // Tested before the reply's error, so that a transfer broken off by the cancel yields the text
    // so far and not a failure.
    if (cancel.cancelled()) return answer;
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto turn = parse_response(*reply);
    if (!turn) return std::unexpected(turn.error().without_secrets(http_client::secrets_of(req)));
    if (!turn->text.empty()) {
      sinks.on_text(turn->text);
      if (!answer.empty()) answer += '\n';
      answer += turn->text;
    }
    // Both tests are needed: tool calls under another stop reason are not run, and a tool stop
    // without calls would add an empty user message.
    if (turn->stop_reason != "tool_use" || turn->tool_uses.empty()) return answer;

    // The API pairs each tool result with a tool_use block of the preceding assistant message by
    // its id, so this message must go in before the results.
    conversation.push_back(json{{"role", "assistant"}, {"content", (*reply)["content"]}});
    json results = json::array();
    for (const auto& use : turn->tool_uses) {
      if (cancel.cancelled()) return answer;
      std::string detail = describe_tool(use.name, use.input);
      sinks.on_tool(use.name, detail);
      auto outcome = tools.call(use.name, use.input);
      if (outcome.is_error && sinks.on_refused) sinks.on_refused(use.name, detail, outcome.text);
      // The result is cut because each later request sends it again; `on_refused` above gets the
      // full text.
      results.push_back(json{{"type", "tool_result"},
                             {"tool_use_id", use.id},
                             {"content", commands::truncate_chars(outcome.text, commands::kMaxToolResultChars)},
                             {"is_error", outcome.is_error}});
    }
    conversation.push_back(json{{"role", "user"}, {"content", std::move(results)}});
  }
  return answer;
}

}  // namespace nimbra::ki::agent
