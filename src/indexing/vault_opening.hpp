#pragma once
// Opening a vault: prepares the folder and its index, starts the watcher,
// installs the vault in the application state and runs the steps that follow
// the switch (asset scope, last vault, trash sweep, today marker).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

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

// Begins opening `path` on a worker of `runtime`: the program's start opens
// the last vault beside the window's set-up and the page's loading, so that
// the page's first opening of that folder only waits for what is left of it.
void begin_early_opening(AppHandle& app, AppState& state, Runtime& runtime, const std::filesystem::path& path);

// What the opening begun early did, once it has ended, when it opened `path`
// and that vault is still the open one; nothing when no opening was begun,
// it failed (the caller opens as usual and reports its own failure) or it
// was taken already. Ends the early opening's claim whatever `path` is.
std::optional<vault_init::VaultStatus> take_early_opening(AppState& state, const std::filesystem::path& path);

}  // namespace nimbra::indexing
