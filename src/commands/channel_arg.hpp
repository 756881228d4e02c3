#pragma once
// A channel the page passed among a command's arguments.

#include <memory>
#include <string_view>

#include "app/channel.hpp"
#include "commands/dispatcher.hpp"

namespace nimbra {

// The channel argument `key` of a call; anything but a channel object is
// refused like any other ill-typed argument.
std::shared_ptr<Channel> channel_arg(const commands::Call& call, std::string_view key);

}  // namespace nimbra
