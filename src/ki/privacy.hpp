#pragma once
// The privacy gate of an assistant request: whether the note the user has
// open must not go to a cloud provider.

#include <string_view>

#include "app/app_state.hpp"

namespace nimbra::commands {

// True when the vault-relative `note_path` is private or cannot be checked:
// no vault open, a path that is refused (absolute, "..", hidden, leading out
// of the vault), a note that cannot be read, or `ki-scan: false`. A note that
// does not exist is not blocked. Holds the vault lock for the check.
bool note_blocks_cloud(AppState& state, std::string_view note_path);

}  // namespace nimbra::commands
