#pragma once
// The privacy gate of an assistant request: whether the note the user has
// open must not go to a cloud provider.

#include <string_view>

#include "agent/sensitive_projects.hpp"
#include "app/app_state.hpp"

namespace nimbra::commands {

// True when the vault-relative `note_path` is private or cannot be checked:
// no vault open, a path that is refused (absolute, "..", hidden, leading out
// of the vault), a note that cannot be read, `ki-scan: false`, or a note of a
// sensitive project under `rule`. A note that does not exist is not blocked
// by itself. Holds the vault lock for the check.
bool note_blocks_cloud(AppState& state, std::string_view note_path, const ki::SensitiveRule& rule);

}  // namespace nimbra::commands
