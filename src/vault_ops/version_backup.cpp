/*
 * Keeps the given text as a copy of a note in a backup folder, under the note's own path. The path
 * is resolved first, so one the vault refuses fails before a backup folder is made.
 */
#include "vault_ops/version_backup.hpp"

#include <fmt/format.h>

#include "nb_vault/move_ops.hpp"
#include "nb_vault/path_safety.hpp"

namespace fs = std::filesystem;

namespace nimbra::vault_ops {

nb_core::Result<std::string> keep_version(const nb_core::VaultDir& vault, std::string_view rel, std::string_view text,
                                          std::string_view reason) {
  auto note = nb_vault::path_safety::resolve_relative(vault, rel);
  if (!note) return nb_core::fail(note.error());
  // An empty key names no file: `*dir / note->key` would then be the backup folder itself.
  if (note->key.empty()) return nb_core::fail(std::string("path must name a file inside the vault"));
  auto dir = nb_vault::move_ops::make_backup_dir(vault, reason);
  if (!dir) return nb_core::fail("backing up {}: {}", note->key, dir.error().message());
  const fs::path copy = *dir / note->key;
  // A note in subfolders needs the same subfolders in the backup before its copy can be written.
  if (auto made = vault.mkdirs(copy.parent_path()); !made)
    return nb_core::fail("backing up {}: {}", note->key, made.error().message());
  if (auto w = vault.write_atomic(copy, text, {.discard_on_failure = true}); !w)
    return nb_core::fail("backing up {}: {}", note->key, w.error().message());
  return copy.lexically_relative(vault.root()).generic_string();
}

}  // namespace nimbra::vault_ops
