/*
 * Maps providers to and from their names and reads the page's JSON messages into ChatMessage
 * values. The readers build on each other, from string to image list to message to conversation,
 * and the first refusal travels up unchanged as the error text. split_system later separates the
 * system text from the rest for callers that need it on its own.
 */
#include "providers/provider.hpp"

#include <fmt/format.h>

#include "app/value_text.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;

std::string invalid_type(const json& v, std::string_view expected) {
  return commands::invalid_type_message(v, expected);
}

std::expected<std::string, std::string> read_string(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// One element that is not a string refuses the whole list; an empty array is accepted.
std::expected<std::vector<std::string>, std::string> read_images(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = read_string(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// The fields are taken by position, so the length is checked before any index is used. An array of
// four gives "invalid length 4, expected struct ChatMessage with 2 or 3 elements".
std::expected<ChatMessage, std::string> from_array(const json& v) {
  if (v.size() < 2 || v.size() > 3)
    return std::unexpected(
        fmt::format("invalid length {}, expected struct ChatMessage with 2 or 3 elements", v.size()));
  ChatMessage m;
  auto role = read_string(v[0]);
  if (!role) return std::unexpected(role.error());
  auto content = read_string(v[1]);
  if (!content) return std::unexpected(content.error());
  m.role = std::move(*role);
  m.content = std::move(*content);
  if (v.size() == 3) {
    auto images = read_images(v[2]);
    if (!images) return std::unexpected(images.error());
    m.images = std::move(*images);
  }
  return m;
}

}  // namespace

// The enumerator is the index into kProviderNames, so both lists must keep the same order;
// provider_from_name relies on it in the other direction.
std::string_view provider_name(KiProvider p) { return kProviderNames[static_cast<size_t>(p)]; }

std::optional<KiProvider> provider_from_name(std::string_view name) {
  for (size_t i = 0; i < kProviderNames.size(); ++i)
    if (kProviderNames[i] == name) return static_cast<KiProvider>(i);
  return std::nullopt;
}

// A value that is not a string is reported as a wrong type, a string as an unknown variant; both
// texts list the accepted names.
std::string unknown_provider_message(const json& value) {
  std::string names;
  for (auto n : kProviderNames) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", n);
  if (!value.is_string()) return invalid_type(value, "one of " + names);
  return fmt::format("unknown variant {}, expected one of {}", commands::describe_value(value), names);
}

// The cloud providers are named one by one, so a provider added to the enum counts as local until
// it is listed here.
bool is_cloud(KiProvider p) {
  return p == KiProvider::ClaudeCode || p == KiProvider::Anthropic || p == KiProvider::OpenAi;
}

// Both required fields must be present before either type is checked: {"role": 5} is refused for
// the missing `content`, not for the number. An absent "images" leaves the list empty, while null
// is refused because read_images wants an array.
std::expected<ChatMessage, std::string> chat_message_from_json(const json& v) {
  if (v.is_array()) return from_array(v);
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ChatMessage"));
  ChatMessage m;
  auto role = v.find("role");
  if (role == v.end()) return std::unexpected("missing field `role`");
  auto content = v.find("content");
  if (content == v.end()) return std::unexpected("missing field `content`");
  auto r = read_string(*role);
  if (!r) return std::unexpected(r.error());
  auto c = read_string(*content);
  if (!c) return std::unexpected(c.error());
  m.role = std::move(*r);
  m.content = std::move(*c);
  if (auto images = v.find("images"); images != v.end()) {
    auto list = read_images(*images);
    if (!list) return std::unexpected(list.error());
    m.images = std::move(*list);
  }
  return m;
}

std::expected<std::vector<ChatMessage>, std::string> chat_messages_from_json(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<ChatMessage> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto m = chat_message_from_json(e);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

// `rest` points into `messages`, so that vector must stay alive and unchanged while the result is
// used. System "A", user "x", system "B" give the system text "A", blank line, "B" and a rest
// holding only "x".
SplitConversation split_system(const std::vector<ChatMessage>& messages) {
  SplitConversation out;
  for (const auto& m : messages) {
    if (m.role != "system") {
      out.rest.push_back(&m);
    } else if (out.system) {
      *out.system += "\n\n" + m.content;
    } else {
      // Even an empty first system message sets the optional, so present but empty stays distinct
      // from absent.
      out.system = m.content;
    }
  }
  return out;
}

}  // namespace nimbra::ki
