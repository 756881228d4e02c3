#pragma once
// Moving and renaming notes, folders, areas and projects from the page, with
// the wikilinks that point at a renamed note rewritten.
//
// Each command checks its arguments, plans the move on a copy of the vault
// root without the vault lock, applies it under the lock, re-indexes a moved
// folder and carries the collapsed state of the page's tree over to the new
// paths. Moved files and rewritten notes reach the index through the watcher.
// The vault root and the vault's own folder `.nimbra` are never moved.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "nb_core/error.hpp"
#include "nb_vault/move_ops.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::rename {

// The reply of all four commands.
struct RenameResult {
  std::string from;  // vault-relative path, or the old area name
  std::string to;    // vault-relative path, or the new area name
  size_t links_rewritten = 0;
  size_t files_with_links = 0;
  // Stems more than one note has: their links were all rewritten.
  std::vector<nb_vault::move_ops::AmbiguousLink> ambiguous_links = {};
  // Notes another program kept writing to meanwhile, left unrewritten.
  std::vector<std::string> not_rewritten = {};
};

// {"from", "to", "linksRewritten", "filesWithLinks", "ambiguousLinks", "notRewritten"}.
nlohmann::ordered_json to_json(const RenameResult& r);

// Moves `from` into the folder `dest_parent` (both vault-relative), under
// `new_name` when that is given and not blank, else under its own name.
nb_core::Result<RenameResult> move_path_to(AppState& state, std::string_view from, std::string_view dest_parent,
                                           const std::optional<std::string>& new_name);

// Gives `from` the name `to_name` in its folder.
nb_core::Result<RenameResult> rename_path(AppState& state, std::string_view from, std::string_view to_name);

// Renames the area `name` under the projects folder and the areas folder of
// the layout, then its area note "<name>.md" in the areas folder.
nb_core::Result<RenameResult> rename_area(AppState& state, std::string_view name, std::string_view new_name);

// Renames the project folder `folder`, its tasks file "<name>-Tasks.md" and
// then its main note "<name>.md".
nb_core::Result<RenameResult> rename_project(AppState& state, std::string_view folder, std::string_view new_name);

// Moves the page's tree-state entries of the folder `old_path` and of every
// path below it to `new_path`; true when any entry moved.
bool remap_tree_expanded(vault_init::VaultSettings& settings, std::string_view old_path, std::string_view new_path);

}  // namespace nimbra::rename
