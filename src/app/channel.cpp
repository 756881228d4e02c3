/*
 * Numbers and sends under one lock, so threads cannot swap messages; after messages 0 and 1 the
 * end marker carries 2.
 */
#include "app/channel.hpp"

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

}  // namespace nimbra
