#pragma once
// Copying a file the user chose into a folder of the vault, with the choice
// of what to do when its name is taken there. The copy does not touch the
// index or announce a change: the watcher reports it like any outside change.

#include <filesystem>
#include <optional>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::vault_ops {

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

}  // namespace nimbra::vault_ops
