/*
 * Looks up a provider's API key in the keyring under its provider_name.
 */
#include "providers/credentials.hpp"

#include "providers/keychain.hpp"

namespace nimbra::ki {

bool has_api_key(KiProvider p) { return p == KiProvider::Anthropic || p == KiProvider::OpenAi; }

std::expected<std::string, KiError> resolve_credential(KiProvider p) {
  if (!has_api_key(p)) return std::string();
  auto key = keychain::get(provider_name(p));
  if (!key) return std::unexpected(KiError::keychain(key.error()));
  // The outer expected says whether the keyring could be read, the inner optional whether it holds
  // a key.
  if (!*key) return std::unexpected(KiError::no_key());
  return std::move(**key);
}

}  // namespace nimbra::ki
