#pragma once
// The events of an assistant answer on its request's channel: compact JSON
// objects, "type" first, the other keys in a fixed order. A request sends its
// Token, Thinking and Tool events, then exactly one Done or Error.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/channel.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::ki {

nlohmann::ordered_json token_event(std::string_view text);
nlohmann::ordered_json thinking_event(std::string_view text);
nlohmann::ordered_json tool_event(std::string_view name, std::string_view detail);
// The tool call just announced by `tool_event(name, detail)` was not carried
// out; `reason` is what the model was told instead (at most 300 characters).
nlohmann::ordered_json tool_refused_event(std::string_view name, std::string_view detail, std::string_view reason);
// Text of a private note has entered the conversation (a tool's result): the
// page marks the conversation, and a cloud model never gets it from then on.
nlohmann::ordered_json private_event();
nlohmann::ordered_json done_event(std::string_view text);
nlohmann::ordered_json error_event(std::string_view code, std::string_view message);
nlohmann::ordered_json error_event(const KiError& e);

// The event sinks of one request, sharing its channel.
class EventSink {
 public:
  explicit EventSink(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  void token(std::string_view text) const { channel_->send(token_event(text)); }
  void thinking(std::string_view text) const { channel_->send(thinking_event(text)); }
  void tool(std::string_view name, std::string_view detail) const { channel_->send(tool_event(name, detail)); }
  void tool_refused(std::string_view name, std::string_view detail, std::string_view reason) const {
    channel_->send(tool_refused_event(name, detail, reason));
  }
  void private_text() const { channel_->send(private_event()); }
  void done(std::string_view text) const { channel_->send(done_event(text)); }
  void error(const KiError& e) const { channel_->send(error_event(e)); }
  void error(std::string_view code, std::string_view message) const { channel_->send(error_event(code, message)); }
  // The channel's end marker, after the request's last event.
  void end() const { channel_->end(); }

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace nimbra::ki
