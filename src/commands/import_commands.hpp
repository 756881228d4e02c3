#pragma once
// Four small file operations beside the vault trash: copying an outside file
// into a vault folder, removing an empty folder, removing an area's folder
// under the projects folder (into the vault trash) and moving an entry to the
// desktop's trash. None of them touches the index or announces a change: the
// watcher reports what they did like any outside change.

#include <filesystem>
#include <optional>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::commands {

class Table;

// What an import does when the name is taken in the destination folder.
enum class ImportConflictAction { Overwrite, KeepBoth, Skip };

struct ImportOutcome {
  std::optional<std::filesystem::path> copy;  // absolute path of the copy; none when nothing was copied
  bool conflicted = false;                    // the name was taken when the import ran
};

// Copies the regular file `source` (absolute; outside the vault or inside)
// into `dest_folder` (absolute, under the vault root), creating the folder
// with its parents when it is missing. "keepBoth" takes the first free name
// "{stem} {n}{extension}" from n = 2. The copy is written to a temporary file
// and renamed into place, so a source that is the destination itself is never
// truncated and a link at the destination is replaced, not written through.
nb_core::Result<ImportOutcome> import_into_parent(const nb_core::VaultDir& vault,
                                                  const std::filesystem::path& dest_folder,
                                                  const std::filesystem::path& source, ImportConflictAction action);

// Removes the empty folder `rel` (vault-relative); a folder with anything in
// it, hidden entries included, stays and fails with the system's reason.
nb_core::Status remove_empty_dir_in(const nb_core::VaultDir& vault, std::string_view rel);

// Whether the folder holds any entry, hidden ones included; a folder that
// cannot be read counts as holding some, so nothing is removed unasked.
bool dir_has_any_entry(const nb_core::VaultDir& vault, const std::filesystem::path& folder);

// import_external_file, remove_empty_dir, delete_area_from_projects, delete_to_os_trash
void register_import_commands(Table& t);

}  // namespace nimbra::commands
