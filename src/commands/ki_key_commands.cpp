// ki_store_key, ki_delete_key, ki_has_key: the page's way to the keyring.
// Failures are plain message texts.

#include "commands/dispatcher.hpp"
#include "commands/ki_args.hpp"
#include "commands/registry.hpp"
#include "providers/credentials.hpp"
#include "providers/keychain.hpp"

namespace nimbra::ki {
namespace {

using commands::Call;
using commands::Reply;

constexpr const char* kNoApiKey = "provider has no API key";
constexpr const char* kKeyWithControls =
    "the API key holds a line break or another control character; paste it again without it";

// A key goes into a request header as it is: a line break there would end
// the header, so such a key could never be sent.
bool header_safe(std::string_view key) {
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

Reply from(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(nlohmann::ordered_json(r.error()));
  return nullptr;
}

}  // namespace

void register_key_commands(commands::Table& t) {
  t.add("ki_store_key", [](const Call& c) -> Reply {
    auto p = provider_arg(c.args, "provider");
    auto key = c.args.get<std::string>("key");
    if (!has_api_key(p)) return std::unexpected(nlohmann::ordered_json(kNoApiKey));
    if (!header_safe(key)) return std::unexpected(nlohmann::ordered_json(kKeyWithControls));
    return from(keychain::store(provider_name(p), key));
  });
  t.add("ki_delete_key", [](const Call& c) -> Reply {
    auto p = provider_arg(c.args, "provider");
    if (!has_api_key(p)) return std::unexpected(nlohmann::ordered_json(kNoApiKey));
    return from(keychain::remove(provider_name(p)));
  });
  t.add("ki_has_key", [](const Call& c) -> Reply {
    auto p = provider_arg(c.args, "provider");
    if (!has_api_key(p)) return false;
    auto key = keychain::get(provider_name(p));
    return key && key->has_value();
  });
}

}  // namespace nimbra::ki
