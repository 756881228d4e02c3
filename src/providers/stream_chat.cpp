/*
 * Sends a conversation to one provider by looking up its function in a table indexed by
 * KiProvider. The three HTTP services each build a request from their own body format and hand it
 * to http_stream together with their line parser. http_stream opens the exchange, turns away
 * refusals and web pages, and feeds the lines to the text sink until the body ends. The remaining
 * entries answer without HTTP: the on-device model, and two that refuse with a fixed message.
 */
#include "providers/stream_chat.hpp"

#include <array>

#include "providers/endpoints.hpp"
#include "providers/http_client.hpp"
#include "providers/ondevice.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;

// Only role and content are copied; a message's images do not reach these services.
json message_object(const ChatMessage& m) { return json{{"role", m.role}, {"content", m.content}}; }

// Keeps system messages in their place among the others, unlike the Anthropic body, which takes
// them out.
json all_messages(const std::vector<ChatMessage>& messages) {
  json out = json::array();
  for (const auto& m : messages) out.push_back(message_object(m));
  return out;
}

// The HTTP path shared by the three services. `unsent` makes the error of a
// request that got no answer head.
template <class Unsent>
std::expected<std::string, KiError> http_stream(http_client::Request req, LineResult (*parser)(std::string_view),
                                                const ChatSinks& sinks, const CancelToken& cancel, Unsent unsent) {
  // `req` is still needed after this call, because its secrets have to be removed from whatever
  // error text the server sends back.
  auto stream = http_client::client().open(req, cancel);
  if (!stream) {
    // A request cancelled before its answer began is a success with an empty text, so the token is
    // checked before the failure is turned into an error.
    if (cancel.cancelled()) return std::string();
    return std::unexpected(unsent(stream.error()));
  }
  // Only a prefix of a refused body is read: 2000 bytes hold the 500 characters an Http error
  // keeps, even at four bytes each.
  if (stream->status() < 200 || stream->status() > 299)
    return std::unexpected(
        classify_http(stream->status(), stream->read_prefix(kHttpBodyBytes), http_client::secrets_of(req)));
  // A page delivered with a success status passes the check above, and its lines would then go to
  // a parser made for another format.
  if (auto page = web_page_answer(*stream)) return std::unexpected(std::move(*page));
  LineParser line_parser = parser;
  auto lines = stream_lines(*stream, line_parser, sinks.on_text, cancel);
  // A stream's error event carries the service's own words.
  if (!lines) return std::unexpected(lines.error().without_secrets(http_client::secrets_of(req)));
  // A cancelled answer has no completion marker, so the token's state is passed along to let the
  // partial text through as a success.
  return stream_finish(std::move(lines->answer), lines->marker, cancel.cancelled());
}

// Fills the table entry so that a call through it gets a clear refusal.
std::expected<std::string, KiError> claude_code_route(const ChatRequest&, const ChatSinks&, const CancelToken&) {
  return std::unexpected(KiError::unavailable("Claude Code läuft über die CLI-Engine, nicht über HTTP"));
}

std::expected<std::string, KiError> anthropic_route(const ChatRequest& req, const ChatSinks& sinks,
                                                    const CancelToken& cancel) {
  http_client::Request r{"POST", endpoints::anthropic_messages_url(), endpoints::anthropic_headers(req.api_key),
                         anthropic::chat_body(req).dump()};
  return http_stream(std::move(r), anthropic::parse_sse_line, sinks, cancel,
                     [](const std::string& e) { return transfer_error(e); });
}

std::expected<std::string, KiError> openai_route(const ChatRequest& req, const ChatSinks& sinks,
                                                 const CancelToken& cancel) {
  http_client::Request r{"POST", endpoints::openai_chat_url(), endpoints::openai_headers(req.api_key),
                         openai::chat_body(req).dump()};
  return http_stream(std::move(r), openai::parse_sse_line, sinks, cancel,
                     [](const std::string& e) { return transfer_error(e); });
}

// No key is involved here: the headers are the plain JSON ones and the address comes from the
// configured server.
std::expected<std::string, KiError> ollama_route(const ChatRequest& req, const ChatSinks& sinks,
                                                 const CancelToken& cancel) {
  auto server = endpoints::ollama_server();
  http_client::Request r{"POST", server.base_url + "/api/chat", endpoints::json_headers(),
                         ollama::chat_body(req).dump()};
  // The lambda refers to `server` in this frame, which works because http_stream calls it before
  // returning.
  return http_stream(std::move(r), ollama::parse_ndjson_line, sinks, cancel, [&](const std::string& e) {
    // A server that took the request and then said nothing was reached.
    if (e.starts_with(http_client::kStallPrefix)) return transfer_error(e);
    // Any other failure before the answer head is taken as the server being unreachable, and the
    // message is built from its address settings and the cause.
    return KiError::unavailable(endpoints::ollama_unreachable(server, e));
  });
}

// Placeholder for an engine that registers itself through set_chat_route; until then each request
// gets the kEngineMissing text.
std::expected<std::string, KiError> unfilled_route(const ChatRequest&, const ChatSinks&, const CancelToken&) {
  return std::unexpected(KiError::unavailable(kEngineMissing));
}

// Indexed by KiProvider; filled before the program's first thread starts.
constinit std::array<ChatRoute, 6> routes = {
    claude_code_route,  // the command-line agent, never over HTTP
    anthropic_route,   openai_route, ondevice::chat_route, ollama_route,
    unfilled_route,  // the local engine's, set by the engine
};

}  // namespace

namespace anthropic {
// The Messages API takes the system text as a field of its own and not as a message role, so it is
// split off. The field is left out when the conversation has no system message.
json chat_body(const ChatRequest& req) {
  auto split = split_system(req.messages);
  json messages = json::array();
  for (const ChatMessage* m : split.rest) messages.push_back(message_object(*m));
  json body{{"model", req.model}, {"max_tokens", req.max_tokens}, {"stream", true}, {"messages", std::move(messages)}};
  if (split.system) body["system"] = *split.system;
  return body;
}
}  // namespace anthropic

namespace openai {
json chat_body(const ChatRequest& req) {
  json body{{"model", req.model}, {"stream", true}, {"messages", all_messages(req.messages)}};
  // The name of the limit field depends on the model, so it is looked up and added after the fixed
  // keys.
  body[std::string(token_limit_field(req.model))] = req.max_tokens;
  return body;
}
}  // namespace openai

namespace ollama {
// Sends no token limit, so req.max_tokens has no effect on this provider.
json chat_body(const ChatRequest& req) {
  return json{{"model", req.model}, {"messages", all_messages(req.messages)}, {"stream", true}};
}
}  // namespace ollama

ChatRoute chat_route(KiProvider provider) { return routes[static_cast<size_t>(provider)]; }

// A plain write without a lock: call it before other threads can look up a route. A later call for
// the same provider replaces the earlier route.
void set_chat_route(KiProvider provider, ChatRoute route) { routes[static_cast<size_t>(provider)] = route; }

// Runs on the caller's thread and returns when the route does, so the sinks and the token need to
// live only for the duration of this call.
std::expected<std::string, KiError> stream_chat(KiProvider provider, const ChatRequest& req, const ChatSinks& sinks,
                                                const CancelToken& cancel) {
  return chat_route(provider)(req, sinks, cancel);
}

}  // namespace nimbra::ki
