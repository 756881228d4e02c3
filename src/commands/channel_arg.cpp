/*
 * Parses one JSON argument into a channel reference and binds it to the call's app.
 */
#include "commands/channel_arg.hpp"

namespace nimbra {

std::shared_ptr<Channel> channel_arg(const commands::Call& call, std::string_view key) {
  auto v = call.args.get<nlohmann::ordered_json>(key);
  auto ref = bridge::ChannelRef::from_json(v);
  // `Dispatcher` catches this `ArgError` and turns it into the call's error reply.
  if (!ref)
    throw commands::ArgError(std::string(key),
                             "invalid value: " + commands::describe_value(v) + ", expected a channel");
  return std::make_shared<Channel>(call.app, std::move(*ref));
}

}  // namespace nimbra
