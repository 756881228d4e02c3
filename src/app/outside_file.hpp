#pragma once
// Opening a file the user handed over from outside the program (a dialog
// result, a dropped file, a path the system gave). It is opened once, so what
// is checked is what is read: links resolved first, regular files only, and a
// file whose real path lies in the open vault is opened through the vault's
// directory layer.

#include <filesystem>
#include <optional>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra {

class AppState;

// Opens the regular file `source` for reading. Errors: the system's text when
// the path cannot be resolved or opened (its errno in os_error()), the
// refusals of `nb_core::open_regular` for a folder or anything else but a
// regular file.
nb_core::Result<nb_core::Fd> open_outside_regular(const std::filesystem::path& source, const nb_core::VaultDir* vault);

// The same for a command that holds no vault lock: `source` must be a path
// the user handed over (else "path was not chosen by the user: {source}",
// before anything is touched), and the open vault, if any, is reached
// through a directory of its own on a copy of its root.
nb_core::Result<nb_core::Fd> open_handed_over(AppState& state, const std::filesystem::path& source);

}  // namespace nimbra
