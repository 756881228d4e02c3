#pragma once
// The back end's end of a channel the page passed in a command's arguments:
// a handle that closures on any thread may share. Messages are numbered in
// the order they are sent and delivered to the page in that order; the end
// marker follows the last one. Sending never fails the sender: a page that
// went away simply drops what arrives.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/bridge.hpp"

namespace nimbra {

class Channel {
 public:
  Channel(AppHandle& app, bridge::ChannelRef ref) : app_(app), ref_(std::move(ref)) {}

  // Sends `message` as the channel's next message; nothing after `end`.
  void send(const nlohmann::ordered_json& message);
  // Sends the end marker (once) after the messages sent so far.
  void end();

 private:
  AppHandle& app_;
  bridge::ChannelRef ref_;
  std::mutex mu_;
  uint64_t next_ = 0;
  bool ended_ = false;
};

}  // namespace nimbra
