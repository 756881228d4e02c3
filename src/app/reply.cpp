#include "app/reply.hpp"

#include <vector>

#include <fmt/format.h>

namespace nimbra::commands {

Reply json_text_reply(const std::string& text) {
  // From the bytes as bytes: from the string's own iterators the vector is
  // filled char by char, several times slower than one copy of a long list.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return json_text_reply(std::vector<std::uint8_t>(bytes, bytes + text.size()));
}

Reply json_text_reply(std::vector<std::uint8_t>&& text) {
  return nlohmann::ordered_json::binary(std::move(text), kJsonTextSubtype);
}

std::optional<std::string_view> json_text_of(const nlohmann::ordered_json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kJsonTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Reply parsed_reply(Reply r) {
  if (r)
    if (auto text = json_text_of(*r)) return nlohmann::ordered_json::parse(*text);
  return r;
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace nimbra::commands
