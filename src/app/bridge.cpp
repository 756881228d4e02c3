#include "app/bridge.hpp"

namespace nimbra::bridge {

namespace {

using nlohmann::json;

std::string lenient_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string reply_envelope(const commands::Reply& reply) {
  if (reply) {
    try {
      return json{{"ok", true}, {"value", *reply}}.dump();
    } catch (const json::type_error&) {
      return json{{"ok", false}, {"error", kInvalidUtf8}}.dump();
    }
  }
  return lenient_dump(json{{"ok", false}, {"error", reply.error()}});
}

std::string event_message(std::string_view event, const json& payload) {
  return lenient_dump(json{{"kind", "event"}, {"event", event}, {"payload", payload}});
}

std::string channel_message(uint64_t id, uint64_t index, const json& message) {
  return lenient_dump(json{{"kind", "channel"}, {"id", id}, {"index", index}, {"message", message}});
}

std::string channel_end(uint64_t id, uint64_t count) {
  return json{{"kind", "channel"}, {"id", id}, {"end", count}}.dump();
}

}  // namespace nimbra::bridge
