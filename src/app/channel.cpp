#include "app/channel.hpp"

#include "commands/dispatcher.hpp"

namespace nimbra {

void Channel::send(const nlohmann::ordered_json& message) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  app_.send_channel(bridge::channel_message(ref_, next_++, message));
}

void Channel::end() {
  std::lock_guard lock(mu_);
  if (ended_) return;
  ended_ = true;
  app_.send_channel(bridge::channel_end(ref_, next_));
}

std::shared_ptr<Channel> channel_arg(const commands::Call& call, std::string_view key) {
  auto v = call.args.get<nlohmann::ordered_json>(key);
  auto ref = bridge::ChannelRef::from_json(v);
  if (!ref)
    throw commands::ArgError(std::string(key), "invalid value: " + commands::describe_value(v) + ", expected a channel");
  return std::make_shared<Channel>(call.app, std::move(*ref));
}

}  // namespace nimbra
