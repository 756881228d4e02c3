/*
 * Turns raw JSON arguments into provider and message types, throwing `ArgError` with the
 * argument's name when a value does not fit.
 */
#include "commands/ki_args.hpp"

namespace nimbra::ki {

KiProvider provider_arg(const commands::Args& args, std::string_view key) {
  auto v = args.get<nlohmann::ordered_json>(key);
  // A value that is not a string, such as 3, counts as an unknown name.
  std::optional<KiProvider> p = v.is_string() ? provider_from_name(v.get_ref<const std::string&>()) : std::nullopt;
  if (!p) throw commands::ArgError(std::string(key), unknown_provider_message(v));
  return *p;
}

std::vector<ChatMessage> messages_arg(const commands::Args& args, std::string_view key) {
  auto messages = chat_messages_from_json(args.get<nlohmann::ordered_json>(key));
  if (!messages) throw commands::ArgError(std::string(key), messages.error());
  return std::move(*messages);
}

}  // namespace nimbra::ki
