/*
 * Opens a file by its canonical path, so links are resolved before the choice between the vault's
 * way of opening and the outside one. open_handed_over checks the path and looks up the vault,
 * then leaves the opening to open_outside_regular.
 */
#include "app/outside_file.hpp"

#include <cerrno>

#include "app/app_state.hpp"
#include "nb_core/regular_file.hpp"

namespace nimbra {

nb_core::Result<nb_core::Fd> open_outside_regular(const std::filesystem::path& source, const nb_core::VaultDir* vault) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(source, ec);
  if (ec) return nb_core::fail(nb_core::Error(ec.message(), ec.value()));
  if (vault && vault->relative(real)) return nb_core::open_regular(*vault, real);
  return nb_core::open_regular_outside(real);
}

nb_core::Result<nb_core::Fd> open_handed_over(AppState& state, const std::filesystem::path& source) {
  if (!source.is_absolute() || !state.handed_over().contains(source))
    return nb_core::fail("path was not chosen by the user: {}", source.string());
  std::optional<nb_core::VaultDir> vault;
  if (auto root = state.vault_root()) {
    // If the root cannot be opened, `vault` stays empty and the file is opened as an outside one.
    if (auto dir = nb_core::VaultDir::open(*root)) vault = std::move(*dir);
  }
  return open_outside_regular(source, vault ? &*vault : nullptr);
}

}  // namespace nimbra
