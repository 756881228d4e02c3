/*
 * Builds the JSON objects that EventSink sends over a request's channel. ordered_json keeps keys
 * in the order written, where plain nlohmann::json would sort them, so the order in each
 * initializer is the order sent.
 */
#include "agent/stream_event.hpp"

#include "agent/text_cut.hpp"

namespace nimbra::ki {

using json = nlohmann::ordered_json;

// Counted in characters by first_chars and applied to the refusal reason only; name and detail are
// shortened by echo.
constexpr size_t kRefusalChars = 300;

json token_event(std::string_view text) { return json{{"type", "token"}, {"text", text}}; }
json thinking_event(std::string_view text) { return json{{"type", "thinking"}, {"text", text}}; }
// Both come from a model's (or the coding agent's) output: repeated cut short.
json tool_event(std::string_view name, std::string_view detail) {
  return json{{"type", "tool"}, {"name", commands::echo(name)}, {"detail", commands::echo(detail)}};
}
json tool_refused_event(std::string_view name, std::string_view detail, std::string_view reason) {
  return json{{"type", "tool_refused"},
              {"name", commands::echo(name)},
              {"detail", commands::echo(detail)},
              {"reason", first_chars(reason, kRefusalChars)}};
}
json private_event() { return json{{"type", "private"}}; }
json done_event(std::string_view text) { return json{{"type", "done"}, {"text", text}}; }
json error_event(std::string_view code, std::string_view message) {
  return json{{"type", "error"}, {"code", code}, {"message", message}};
}
// Delegates to the overload above, so both kinds of error have the same shape.
json error_event(const KiError& e) { return error_event(e.kind(), e.message()); }

}  // namespace nimbra::ki
