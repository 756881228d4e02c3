#pragma once
// Scan helpers of the command layer: the watcher's lock-free read of one
// changed note, the layout for scans with its fallback, and the notes below a
// folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/vault.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_vault/scan.hpp"

namespace nimbra::indexing {

// Reads and scans `rel` of the vault without any lock: the content hash of its
// text and its snapshot, or nothing when it is a link, cannot be read (a path
// leading out of the vault among them), is not UTF-8 or cannot be scanned
// (nothing is logged).
std::optional<std::pair<uint64_t, nb_vault::scan::FileSnapshot>> read_and_scan_lockfree(
    const nb_core::VaultDir& vault, std::string_view rel, const nb_core::vault::VaultPaths& paths);

// The vault's layout from its settings, or the default layout (with a warning)
// when they cannot be read.
nb_core::vault::VaultPaths load_settings_paths_or_default(const std::filesystem::path& root);

// Appends the vault-relative path of every regular file below `folder`
// (absolute, under the vault's root) that the vault scan indexes as a note: a
// Markdown name and no part the walk rule ignores. The walk is the scan's
// (`nb_vault::scan::markdown_files_below`): through the vault, no link
// followed, no deeper than a path can name. A `folder` that is not a folder
// (a link among them) appends nothing; a `folder` that cannot be listed fails.
nb_core::Status collect_markdown_under(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                       std::vector<std::string>& out);

}  // namespace nimbra::indexing
