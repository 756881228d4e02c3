#pragma once
// Four small file operations beside the vault trash: copying an outside file
// into a vault folder (the copy itself is vault_ops/file_import), removing an
// empty folder, removing an area's folder
// under the projects folder (into the vault trash) and moving an entry to the
// desktop's trash. None of them touches the index or announces a change: the
// watcher reports what they did like any outside change.

#include <filesystem>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::commands {

class Table;

// Removes the empty folder `rel` (vault-relative); a folder with anything in
// it, hidden entries included, stays and fails with the system's reason.
nb_core::Status remove_empty_dir_in(const nb_core::VaultDir& vault, std::string_view rel);

// Whether the folder holds any entry, hidden ones included; a folder that
// cannot be read counts as holding some, so nothing is removed unasked.
bool dir_has_any_entry(const nb_core::VaultDir& vault, const std::filesystem::path& folder);

// import_external_file, remove_empty_dir, delete_area_from_projects, delete_to_os_trash
void register_import_commands(Table& t);

}  // namespace nimbra::commands
