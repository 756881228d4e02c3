#pragma once
// The API key of a request, read from the keyring afresh each time.

#include <expected>
#include <string>

#include "providers/ki_error.hpp"
#include "providers/provider.hpp"

namespace nimbra::ki {

// Only "anthropic" and "openai" have keys.
bool has_api_key(KiProvider p);

// The stored key (an empty one too) for "anthropic" and "openai": NoKey when
// none is stored, Keychain with the keyring's text when it cannot be read.
// Every other provider gets the empty key without touching the keyring.
std::expected<std::string, KiError> resolve_credential(KiProvider p);

}  // namespace nimbra::ki
