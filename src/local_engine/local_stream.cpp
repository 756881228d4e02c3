/*
 * Talks to the local engine's chat endpoint in the OpenAI wire format, in both directions. stream
 * builds the request with stream_body, sends it and passes the answer on line by line, giving
 * reasoning and answer text to separate sinks. parse_openai_turn reads a complete reply instead,
 * including its tool calls, and to_openai_tools turns tool schemas into the form such a request
 * carries. The functions share no state; what they need comes in as arguments.
 */
#include "local_engine/local_stream.hpp"

#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "providers/endpoints.hpp"
#include "providers/http_client.hpp"
#include "providers/stream_parsers.hpp"

namespace nimbra::ki::local {
namespace {

using json = nlohmann::ordered_json;

// The address is fixed to the loopback interface, so the conversation stays on this machine and
// only the port varies.
std::string completions_url(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
}

}  // namespace

// The thinking switch travels in "chat_template_kwargs", as an argument for the model's chat
// template, and is sent for false as well as true, so the template's own default does not decide.
json stream_body(const std::vector<ChatMessage>& messages, uint32_t max_tokens, bool thinking) {
  json wire = json::array();
  for (const auto& m : messages) wire.push_back(to_openai_message(m));
  return json{{"model", "local"},
              {"stream", true},
              {"max_tokens", max_tokens},
              {"messages", std::move(wire)},
              {"chat_template_kwargs", json{{"enable_thinking", thinking}}}};
}

std::expected<std::string, KiError> stream(uint16_t port, const std::vector<ChatMessage>& messages, uint32_t max_tokens,
                                           bool thinking, const TextSink& on_text, const TextSink& on_thinking,
                                           const CancelToken& cancel) {
  http_client::Request req{"POST", completions_url(port), endpoints::json_headers(),
                           stream_body(messages, max_tokens, thinking).dump()};
  auto answer = http_client::client().open(req, cancel);
  if (!answer) {
    // A cancel before the answer arrives is no error: the caller gets an empty text. Testing the
    // token first keeps the aborted transfer from being reported as a failure.
    if (cancel.cancelled()) return std::string();
    return std::unexpected(transfer_error(answer.error()));
  }
  // The status is judged before the body is read as a stream, and of an error body only a prefix
  // of limited length is read for the message.
  if (answer->status() < 200 || answer->status() > 299)
    return std::unexpected(classify_http(answer->status(), answer->read_prefix(kHttpBodyBytes), {}));
  if (auto page = web_page_answer(*answer)) return std::unexpected(std::move(*page));
  // Each line is read twice, once for reasoning and once for answer text, because one delta may
  // carry both. The lambda refers to on_thinking by reference, which holds since it is used only
  // within this call.
  LineParser parser = [&](std::string_view line) -> LineResult {
    auto reasoning = parse_sse_reasoning(line);
    if (reasoning && on_thinking) on_thinking(*reasoning);
    auto item = openai::parse_sse_line(line);
    // Thinking aloud is the answer coming forward too.
    if (reasoning && item && std::holds_alternative<StreamSkip>(*item)) return StreamText{};
    return item;
  };
  auto lines = stream_lines(*answer, parser, on_text, cancel);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // The text gathered so far goes in together with the end marker and the cancel state, so
  // stream_finish can tell a stopped stream from one that ended by itself.
  return stream_finish(std::move(lines->answer), lines->marker, cancel.cancelled());
}

// Yields the reasoning text of one event line, and nothing for lines of another form, which are
// left to the answer parser. An empty "reasoning_content" still gives a value, an empty string, so
// such a line counts as reasoning in stream.
std::optional<std::string> parse_sse_reasoning(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  // Trimming makes "data:{...}" and "data: {...}" equal, and lets the "[DONE]" end marker be
  // compared exactly before any JSON parsing.
  auto payload = nb_core::unicode::trim_white(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  auto parsed = nb_core::strict_json::parse_strict(payload, {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const json& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  auto reasoning = delta->find("reasoning_content");
  if (reasoning == delta->end() || !reasoning->is_string()) return std::nullopt;
  return reasoning->get<std::string>();
}

json to_openai_message(const ChatMessage& m) {
  // A message without images keeps its content as a plain string. With images it becomes a list of
  // parts, text first: "Hi" and two images give three parts, an empty text and two images only
  // two.
  if (m.images.empty()) return json{{"role", m.role}, {"content", m.content}};
  json parts = json::array();
  if (!m.content.empty()) parts.push_back(json{{"type", "text"}, {"text", m.content}});
  for (const auto& url : m.images) parts.push_back(json{{"type", "image_url"}, {"image_url", json{{"url", url}}}});
  return json{{"role", m.role}, {"content", std::move(parts)}};
}

std::expected<agent::AgentTurn, KiError> parse_openai_turn(const json& reply) {
  // An error object is looked for first, since such a reply need not have choices and would
  // otherwise be reported as a missing message, hiding the engine's own text.
  if (reply.is_object() && reply.contains("error")) {
    const json& err = reply["error"];
    if (err.is_object() && err.contains("message") && err["message"].is_string())
      return std::unexpected(KiError::parse(err["message"].get<std::string>()));
    return std::unexpected(KiError::parse("local engine error"));
  }
  const json* message = nullptr;
  const json* first = nullptr;
  // Each access follows a contains or type test because reply is const, and operator[] on a const
  // object must not be given a missing key.
  if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
    first = &reply["choices"][0];
    if (first->is_object() && first->contains("message")) message = &(*first)["message"];
  }
  if (!message) return std::unexpected(KiError::parse("response missing choices[0].message"));
  agent::AgentTurn turn;
  if (message->is_object() && message->contains("content") && (*message)["content"].is_string())
    turn.text = (*message)["content"].get<std::string>();
  if (message->is_object() && message->contains("tool_calls") && (*message)["tool_calls"].is_array()) {
    for (const json& call : (*message)["tool_calls"]) {
      agent::ToolUse use;
      if (call.is_object() && call.contains("id") && call["id"].is_string()) use.id = call["id"].get<std::string>();
      // A call without "function" gets an empty object, so the tests below simply find nothing.
      // The entry is still added, which keeps tool_uses in step with the reply's calls in number
      // and order.
      json function = call.is_object() && call.contains("function") ? call["function"] : json::object();
      if (function.is_object() && function.contains("name") && function["name"].is_string())
        use.name = function["name"].get<std::string>();
      if (function.is_object() && function.contains("arguments") && function["arguments"].is_string()) {
        // The arguments arrive as JSON text inside a string and need a parse of their own. If that
        // fails, the input keeps its default and the call is not dropped.
        auto input = nb_core::strict_json::parse_strict(function["arguments"].get_ref<const std::string&>(),
                                                        {.refuse_repeats = false});
        if (input) use.input = std::move(*input);
      }
      turn.tool_uses.push_back(std::move(use));
    }
  }
  // first can be used without a test: message is set only when first points to an object.
  turn.stop_reason = first->contains("finish_reason") && (*first)["finish_reason"].is_string()
                         ? (*first)["finish_reason"].get<std::string>()
                         : "stop";
  return turn;
}

std::vector<json> to_openai_tools(std::vector<json> schemas) {
  std::vector<json> out;
  out.reserve(schemas.size());
  for (auto& s : schemas) {
    auto take = [&](const char* key) -> json {
      if (!s.is_object() || !s.contains(key)) return nullptr;
      // Moving the value out leaves the key in place with null, so the later test for
      // "input_schema" still tells whether the schema had one. This empties s, which is why
      // schemas is taken by value.
      return std::move(s[key]);
    };
    json name = take("name");
    json description = take("description");
    json parameters = take("input_schema");
    if (!s.is_object() || !s.contains("input_schema"))
      parameters = json{{"type", "object"}, {"properties", json::object()}};
    out.push_back(json{{"type", "function"},
                       {"function", json{{"name", std::move(name)},
                                         {"description", std::move(description)},
                                         {"parameters", std::move(parameters)}}}});
  }
  return out;
}

}  // namespace nimbra::ki::local
