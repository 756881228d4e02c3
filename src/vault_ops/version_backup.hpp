#pragma once
// One version of a note kept among the vault's backups before a choice of the
// user overwrites it (the text on disk before "Keep local", the unsaved text
// before "Accept external"), so that no choice loses text.

#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::vault_ops {

// Writes `text` to `.nimbra/backups/<stamp>__<reason>/<note path>` and answers
// that file's vault-relative path. Errors: the path checks of a vault path,
// the backup folder's and the write's.
nb_core::Result<std::string> keep_version(const nb_core::VaultDir& vault, std::string_view rel, std::string_view text,
                                          std::string_view reason);

}  // namespace nimbra::vault_ops
