#pragma once
// Opening a vault: prepares the folder and its index, starts the watcher,
// installs the vault in the application state and runs the steps that follow
// the switch (asset scope, last vault, trash sweep, today marker).

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "nb_core/error.hpp"
#include "nb_vault/watcher.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::indexing {

// The outside services opening uses; tests replace single ones to make a step fail.
struct OpenVaultSteps {
  std::function<nb_core::Result<std::unique_ptr<nb_vault::Watcher>>(AppHandle&, AppState&, const std::filesystem::path&,
                                                                    std::shared_ptr<nb_vault::InFlight>)>
      start_watcher;
  std::function<nb_core::Status(const std::filesystem::path&)> record_opened_vault;
  static OpenVaultSteps real();
};

// Opens the folder `path`, which must be one the user handed over
// (AppState::handed_over); any other fails with "path was not chosen by the
// user: {path}". One opening runs at a time.
nb_core::Result<vault_init::VaultStatus> open_vault(AppHandle& app, AppState& state, Runtime& runtime,
                                                    const std::filesystem::path& path, const OpenVaultSteps& steps);

}  // namespace nimbra::indexing
