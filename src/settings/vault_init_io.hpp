#pragma once
// The atomic writer of the program's settings files (application and vault
// settings).

#include <filesystem>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::vault_init {

// Writes `bytes` to `target` through the sibling whose extension is replaced by
// "json.tmp" (app-settings.json -> app-settings.json.tmp): creates missing
// parent folders, writes and fsyncs the sibling, renames it over `target`.
// Errors carry the operating system's message and no added context; a failure
// after the sibling was created leaves it in place.
nb_core::Status write_settings_json_atomic(const std::filesystem::path& target, std::string_view bytes);

// The temporary sibling used by write_settings_json_atomic.
std::filesystem::path settings_tmp_path(const std::filesystem::path& target);

// The vault that holds the settings file `<root>/.nimbra/settings.json` (the
// fixed place `settings_path` gives), so that it is read and written beneath
// that root: a meta folder that leads out of the vault is refused.
nb_core::Result<nb_core::VaultDir> settings_vault(const std::filesystem::path& settings_file);

// write_settings_json_atomic for the settings file of a vault, beneath its root.
nb_core::Status write_vault_settings_atomic(const std::filesystem::path& settings_file, std::string_view bytes);

}  // namespace nimbra::vault_init
