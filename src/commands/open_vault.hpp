#pragma once
// The command that opens a vault (the work is indexing::open_vault's).

#include <filesystem>

#include "commands/dispatcher.hpp"
#include "indexing/vault_opening.hpp"

namespace nimbra::commands {

// The body of `open_vault` for the folder `path`: the reply describes what
// the opening prepared.
Reply open_vault(const Call& c, const std::filesystem::path& path, const indexing::OpenVaultSteps& steps);

}  // namespace nimbra::commands
