#pragma once
// Where updates come from and the key they are signed with: set when the
// program is built (CMake cache variables), overridden by the environment
// variables NIMBRA_UPDATE_ENDPOINT and NIMBRA_UPDATE_PUBKEY.

#include <string>

#include "nb_core/error.hpp"
#include "updater/minisign.hpp"

namespace nimbra::updater {

inline constexpr const char* kNotConfigured = "updates are not configured for this build";

struct UpdateConfig {
  std::string endpoint;
  minisign::PublicKey key;
};

// The configuration in force; kNotConfigured when endpoint or key is missing,
// an error naming the fault when either is malformed.
nb_core::Result<UpdateConfig> load_config();

// The same checks on given values (empty means missing).
nb_core::Result<UpdateConfig> make_config(const std::string& endpoint, const std::string& pubkey);

// Whether the updater may request `url`: https, or http to a loopback host.
bool url_allowed(const std::string& url);

}  // namespace nimbra::updater
