/*
 * Answers a conversation through the bridge's C functions, which take one prompt and one system
 * text and hand back a JSON reply. answer flattens the messages, calls the generator it is given
 * and passes the finished text to the sink in one piece. chat_route supplies apple::generate as
 * that generator, which calls the bridge and leaves the reading of its reply to
 * parse_bridge_result.
 */
#include "providers/ondevice.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "nb_core/strict_json.hpp"
#include "nimbra_ki.h"

namespace nimbra::ki {

namespace apple {

namespace {

// A bridge reply, released when it goes out of scope.
struct BridgeText {
  // Owned by this object and given back through the bridge's own release function. A copy of the
  // struct would release the same text twice, so keep one per reply.
  char* text;
  ~BridgeText() { nimbra_ki_free_text(text); }
};

std::string reader_error(std::string why) { return "invalid bridge payload: " + why; }

}  // namespace

// Both texts are checked before `ok` is looked at, so a reply with ok true and a number under
// "error" is still refused.
std::expected<std::string, std::string> parse_bridge_result(std::string_view reply) {
  auto parsed = nb_core::strict_json::parse_as<nlohmann::json>(reply, {.refuse_repeats = false});
  if (!parsed) return std::unexpected(reader_error(std::move(parsed.error())));
  const nlohmann::json& v = *parsed;
  if (!v.is_object()) return std::unexpected(reader_error("expected an object"));
  auto ok = v.find("ok");
  if (ok == v.end()) return std::unexpected(reader_error("missing field `ok`"));
  if (!ok->is_boolean()) return std::unexpected(reader_error("`ok` is not a boolean"));
  // Three results are kept apart: an absent or null field is an empty optional, a string is its
  // value, and any other type is an error.
  auto optional_text = [&](const char* key) -> std::expected<std::optional<std::string>, std::string> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(reader_error(std::string("`") + key + "` is not a string"));
    return std::optional<std::string>(it->get<std::string>());
  };
  auto text = optional_text("text");
  if (!text) return std::unexpected(text.error());
  auto error = optional_text("error");
  if (!error) return std::unexpected(error.error());
  if (ok->get<bool>()) return text->value_or("");
  return std::unexpected(error->value_or("unknown error"));
}

std::expected<std::string, std::string> generate(const std::string& prompt, const std::string& system) {
  // The inputs travel with their lengths, while the reply is read up to its terminating zero.
  // Parsing copies the text out before `reply` releases it.
  BridgeText reply{nimbra_ki_apple_generate(prompt.data(), prompt.size(), system.data(), system.size())};
  if (!reply.text) return std::unexpected(std::string("the on-device bridge gave no reply"));
  return parse_bridge_result(reply.text);
}

bool available() { return nimbra_ki_apple_available(); }

}  // namespace apple

namespace ondevice {

bool available() { return apple::available(); }

std::expected<std::string, KiError> answer(const std::vector<ChatMessage>& messages, const TextSink& on_text,
                                           const Generate& generate) {
  auto split = split_system(messages);
  std::string prompt;
  // Puts the line feed before each message but the first by comparing addresses, so two messages
  // with equal content are still separated. "Hi" from user and "Yes" from assistant become "user:
  // Hi", a line feed, "assistant: Yes".
  for (const ChatMessage* m : split.rest) {
    if (m != split.rest.front()) prompt += '\n';
    prompt += m->role + ": " + m->content;
  }
  auto result = generate(prompt, split.system.value_or(""));
  if (!result) return std::unexpected(KiError::unavailable(std::move(result.error())));
  if (on_text) on_text(*result);
  return std::move(*result);
}

std::expected<std::string, KiError> chat_route(const ChatRequest& req, const ChatSinks& sinks, const CancelToken&) {
  // The generation cannot be stopped once started, so the cancel token is
  // not consulted; the bridge answers on this thread.
  return answer(req.messages, sinks.on_text, apple::generate);
}

}  // namespace ondevice

}  // namespace nimbra::ki
