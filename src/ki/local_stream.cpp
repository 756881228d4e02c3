/*
 * Translates between the agent's own types and the JSON of an OpenAI-style chat protocol, without
 * any network access. Messages and tool schemas are converted on the way out, and a finished reply
 * becomes an agent turn on the way back. Parsing is lenient about optional parts, leaving defaults
 * where one is missing or has the wrong type. Only an error answer or a missing message makes it
 * fail.
 */
#include "ki/local_stream.hpp"

namespace nimbra::ki::local {

using json = nlohmann::ordered_json;

json to_openai_message(const ChatMessage& m) {
  if (m.images.empty()) return json{{"role", m.role}, {"content", m.content}};
  json parts = json::array();
  // A message with two images and no text becomes two image parts, with no empty text part before
  // them.
  if (!m.content.empty()) parts.push_back(json{{"type", "text"}, {"text", m.content}});
  for (const auto& url : m.images) parts.push_back(json{{"type", "image_url"}, {"image_url", json{{"url", url}}}});
  return json{{"role", m.role}, {"content", std::move(parts)}};
}

std::expected<agent::AgentTurn, KiError> parse_openai_turn(const json& reply) {
  // Looked at before the choices; the key's presence alone decides, and a text without a usable
  // message gets the general one.
  if (reply.is_object() && reply.contains("error")) {
    const json& err = reply["error"];
    if (err.is_object() && err.contains("message") && err["message"].is_string())
      return std::unexpected(KiError::parse(err["message"].get<std::string>()));
    return std::unexpected(KiError::parse("local engine error"));
  }
  const json* message = nullptr;
  const json* first = nullptr;
  if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
    // Only the first choice is used; further ones are ignored.
    first = &reply["choices"][0];
    if (first->is_object() && first->contains("message")) message = &(*first)["message"];
  }
  // Past this point first is known to be an object, which the finish_reason lookup at the end
  // relies on.
  if (!message) return std::unexpected(KiError::parse("response missing choices[0].message"));
  agent::AgentTurn turn;
  if (message->is_object() && message->contains("content") && (*message)["content"].is_string())
    turn.text = (*message)["content"].get<std::string>();
  if (message->is_object() && message->contains("tool_calls") && (*message)["tool_calls"].is_array()) {
    for (const json& call : (*message)["tool_calls"]) {
      agent::ToolUse use;
      if (call.is_object() && call.contains("id") && call["id"].is_string()) use.id = call["id"].get<std::string>();
      json function = call.is_object() && call.contains("function") ? call["function"] : json::object();
      if (function.is_object() && function.contains("name") && function["name"].is_string())
        use.name = function["name"].get<std::string>();
      if (function.is_object() && function.contains("arguments") && function["arguments"].is_string()) {
        // Arguments arrive as a string that itself holds JSON, such as "{\"path\":\"a.md\"}".
        // Parsing is set not to throw, and unreadable text leaves the input at its default.
        json input = json::parse(function["arguments"].get<std::string>(), nullptr, false);
        if (!input.is_discarded()) use.input = std::move(input);
      }
      // Added even when parts were missing, so the tool uses match the reply's calls in number and
      // order.
      turn.tool_uses.push_back(std::move(use));
    }
  }
  turn.stop_reason = first->contains("finish_reason") && (*first)["finish_reason"].is_string()
                         ? (*first)["finish_reason"].get<std::string>()
                         : "stop";
  return turn;
}

std::vector<json> to_openai_tools(std::vector<json> schemas) {
  std::vector<json> out;
  out.reserve(schemas.size());
  for (auto& s : schemas) {
    // Moves a value out of the schema but leaves its key behind with an emptied value. A missing
    // key gives null.
    auto take = [&](const char* key) -> json {
      if (!s.is_object() || !s.contains(key)) return nullptr;
      return std::move(s[key]);
    };
    json name = take("name");
    json description = take("description");
    json parameters = take("input_schema");
    // Testing for the key still works after the move above. A tool without a schema gets one for
    // an object with no properties.
    if (!s.is_object() || !s.contains("input_schema")) parameters = json{{"type", "object"}, {"properties", json::object()}};
    out.push_back(json{{"type", "function"},
                       {"function", json{{"name", std::move(name)},
                                         {"description", std::move(description)},
                                         {"parameters", std::move(parameters)}}}});
  }
  return out;
}

}  // namespace nimbra::ki::local
