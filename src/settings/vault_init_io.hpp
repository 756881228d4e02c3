#pragma once
// The atomic writer of the program's settings files (application and vault
// settings).

#include <filesystem>
#include <string_view>

#include "nb_core/error.hpp"

namespace nimbra::vault_init {

// Writes `bytes` to `target` through the sibling whose extension is replaced by
// "json.tmp" (app-settings.json -> app-settings.json.tmp): creates missing
// parent folders, writes and fsyncs the sibling, renames it over `target`.
// Errors carry the operating system's message and no added context; a failure
// after the sibling was created leaves it in place.
nb_core::Status write_settings_json_atomic(const std::filesystem::path& target, std::string_view bytes);

// The temporary sibling used by write_settings_json_atomic.
std::filesystem::path settings_tmp_path(const std::filesystem::path& target);

}  // namespace nimbra::vault_init
