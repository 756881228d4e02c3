#pragma once
// The helpers planning and applying a move share.

#include <filesystem>
#include <string_view>
#include <vector>

#include "nb_core/vault_dir.hpp"
#include "nb_vault/move_ops.hpp"

namespace nb_vault::move_ops::detail {

// Every regular file with the extension "md" under the vault's root, in the
// order the file system lists each folder, links not followed, ignored folders
// left out; folders that cannot be listed are skipped. Absolute paths.
std::vector<std::filesystem::path> walk_notes(const nb_core::VaultDir& vault);

// Copies the link `from` to `to` as a link: what it points to is never read.
nb_core::Status copy_link(const nb_core::VaultDir& vault, const std::filesystem::path& from,
                          const std::filesystem::path& to);

// A note that holds a link to rewrite but is not UTF-8 fails the move: going
// on would leave that link pointing at a name that no longer exists while the
// move reports success.
MoveError not_utf8(const std::filesystem::path& path);

}  // namespace nb_vault::move_ops::detail

namespace nb_vault::move_ops {

// The move manifest `_manifest.json`; `complete` is false while the move runs.
std::string manifest_text(const MovePlan& plan, const MoveOptions& options, const std::vector<FilePatch>& patches,
                          bool complete);

}  // namespace nb_vault::move_ops
