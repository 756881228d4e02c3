#pragma once
// Reading and writing the notes the Reminders runs edit, through the vault
// directory layer: only regular files are read, and every write is atomic.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::reminders {

// The note at `abs` (below the vault root) as UTF-8 text. A note that is not
// a regular file fails with "not a regular file", one over the notes' size
// bound with "file is too large (…)" (EFBIG); the operating system's message
// otherwise, with its errno kept.
nb_core::Result<std::string> read_note_text(const nb_core::VaultDir& vault, const std::filesystem::path& abs);

// Writes the note atomically as the program's own write (entered in the
// watcher's in-flight registry, the note's hash baseline set to the bytes) and
// re-indexes it without a conflict check, logging `reindex_warning` when the
// re-index fails.
nb_core::Status write_and_reindex(OpenVault& v, const std::filesystem::path& abs, const std::string& rel,
                                  std::string_view bytes, std::string_view reindex_warning);

}  // namespace nimbra::reminders
