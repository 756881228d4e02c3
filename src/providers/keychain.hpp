#pragma once
// The API keys of the cloud providers in the desktop's Secret Service (the
// keyring): one item per provider in the default collection, attributes
// service "com.harrowfen.nimbra.ki" and account (the provider's name), the
// key stored exactly as given. Other parts of the program keep their keys
// under a service of their own through the overloads that name it. Nothing is cached and nothing is ever written
// anywhere else: without a reachable Secret Service every operation fails.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::ki::keychain {

inline constexpr const char* kService = "com.harrowfen.nimbra.ki";

// The key; nothing when no item exists; "keychain get: {why}" on failure.
std::expected<std::optional<std::string>, std::string> get(std::string_view account);
// Creates the item or replaces its secret; "keychain store: {why}" on failure.
std::expected<void, std::string> store(std::string_view account, std::string_view key);
// Removes the item (a missing one is success); "keychain delete: {why}" on failure.
std::expected<void, std::string> remove(std::string_view account);

// The same for an item of another service.
std::expected<std::optional<std::string>, std::string> get(std::string_view service, std::string_view account);
std::expected<void, std::string> store(std::string_view service, std::string_view account, std::string_view key);

}  // namespace nimbra::ki::keychain
