/*
 * Drives a conversation with a model served on this machine, letting it call tools until it
 * answers without one. The message list `wire` carries the state: every request sends it whole,
 * and each tool turn appends the model's message and then one result per call. A cancelled run
 * returns the text gathered so far as a success, while a failed exchange or an unreadable reply
 * returns only the error.
 */
#include "agent/local_agent.hpp"

#include "agent/agent.hpp"
#include "agent/text_cut.hpp"
#include "agent/websearch.hpp"
#include "local_engine/local_stream.hpp"
#include "providers/http_client.hpp"

namespace nimbra::ki::local {

using json = nlohmann::ordered_json;

json agent_tool_list(bool web) {
  std::vector<json> schemas;
  for (auto& s : agent::tool_specs()) schemas.push_back(std::move(s));
  if (web)
    for (auto& s : websearch::web_tool_specs()) schemas.push_back(std::move(s));
  json out = json::array();
  for (auto& t : to_openai_tools(std::move(schemas))) out.push_back(std::move(t));
  return out;
}

json agent_body(const json& tools, const json& wire, uint32_t max_tokens, bool thinking) {
  return json{{"model", "local"},
              {"max_tokens", max_tokens},
              {"tools", tools},
              {"messages", wire},
              {"chat_template_kwargs", json{{"enable_thinking", thinking}}}};
}

std::expected<std::string, KiError> run_agent(uint16_t port, const std::optional<std::string>& system,
                                              const std::vector<ChatMessage>& messages, const json& tools,
                                              uint32_t max_tokens, bool thinking, agent::ToolDispatch& dispatch,
                                              const AgentSinks& sinks, const CancelToken& cancel) {
  json wire = json::array();
  if (system) wire.push_back(json{{"role", "system"}, {"content", *system}});
  for (const auto& m : messages) wire.push_back(to_openai_message(m));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  std::string answer;
  bool told_private = false;
  for (int turn_no = 0; turn_no < agent::kMaxTurns; ++turn_no) {
    if (cancel.cancelled()) return answer;
    http_client::Request req{"POST", url, {}, agent_body(tools, wire, max_tokens, thinking).dump()};
    auto reply = agent::exchange(req, cancel);
    // Checked before the reply's error, so a transfer that fails after a stop still yields the
    // partial answer.
    if (cancel.cancelled()) return answer;
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto turn = parse_openai_turn(*reply);
    if (!turn) return std::unexpected(std::move(turn.error()));
    const json& message = (*reply)["choices"][0]["message"];
    if (message.is_object()) {
      auto reasoning = message.find("reasoning_content");
      if (reasoning != message.end() && reasoning->is_string() && !reasoning->get_ref<const std::string&>().empty())
        sinks.on_thinking(reasoning->get_ref<const std::string&>());
    }
    if (!turn->text.empty()) {
      sinks.on_text(turn->text);
      // Texts "A", "" and "B" from three turns give "A\nB": an empty turn adds no line feed.
      if (!answer.empty()) answer += '\n';
      answer += turn->text;
    }
    if (turn->tool_uses.empty()) return answer;

    // The model's message must precede the results, because each `tool_call_id` below refers to a
    // call inside it.
    wire.push_back(message);
    for (const auto& use : turn->tool_uses) {
      if (cancel.cancelled()) return answer;
      std::string detail = agent::describe_tool(use.name, use.input);
      sinks.on_tool(use.name, detail);
      auto outcome = dispatch.call(use.name, use.input);
      if (outcome.is_error && sinks.on_refused) sinks.on_refused(use.name, detail, outcome.text);
      // The flag outlives the turn, so private results in later turns do not report again.
      if (outcome.private_text && !told_private && sinks.on_private) {
        told_private = true;
        sinks.on_private();
      }
      // Cut before the prefix is added, so an error message may exceed the limit by the length of
      // "FEHLER: "; `on_refused` above got the uncut text.
      std::string text = commands::truncate_chars(outcome.text, commands::kMaxToolResultChars);
      wire.push_back(
          json{{"role", "tool"}, {"tool_call_id", use.id}, {"content", outcome.is_error ? "FEHLER: " + text : text}});
    }
  }
  // Reached when even the last permitted turn asked for tools; their results are never sent, and
  // the collected text counts as success.
  return answer;
}

}  // namespace nimbra::ki::local
