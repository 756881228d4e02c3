#pragma once
// The command that opens a vault: prepares the folder and its index, starts
// the watcher, installs the vault in the application state and runs the steps
// that follow the switch (asset scope, last vault, trash sweep, today marker).

#include <filesystem>
#include <functional>
#include <memory>

#include "commands/dispatcher.hpp"
#include "nb_core/error.hpp"
#include "nb_vault/watcher.hpp"

namespace nimbra::commands {

// The outside services opening uses; tests replace single ones to make a step fail.
struct OpenVaultSteps {
  std::function<nb_core::Result<std::unique_ptr<nb_vault::Watcher>>(
      AppHandle&, AppState&, const std::filesystem::path&, std::shared_ptr<nb_vault::InFlight>)>
      start_watcher;
  std::function<nb_core::Status(const std::filesystem::path&)> record_opened_vault;
  static OpenVaultSteps real();
};

// The body of `open_vault` for the folder `path`, which must be one the user
// handed over (AppState::handed_over); any other fails with "path was not
// chosen by the user: {path}".
Reply open_vault(const Call& c, const std::filesystem::path& path, const OpenVaultSteps& steps);

}  // namespace nimbra::commands
