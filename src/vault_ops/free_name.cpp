/*
 * Splits file names and puts a copy under the first numbered name that can be taken. Looking at
 * the folder only skips names already in use; the creating call decides, so losing a name in
 * between costs just another round.
 */
#include "vault_ops/free_name.hpp"

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "nb_vault/path_safety.hpp"

namespace nimbra::vault_ops {

std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A trailing dot still splits: "a." gives "a" and ".".
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

nb_core::Result<std::filesystem::path> place_under_free_number(
    const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem,
    std::string_view extension, const std::function<nb_core::Status(const std::filesystem::path&)>& place) {
  // There is no upper limit; success or an error other than EEXIST ends the loop.
  for (uint64_t n = 2;; ++n) {
    const std::string name = fmt::format("{} {}{}", stem, n, extension);
    if (nb_vault::path_safety::taken_by(vault, folder, name)) continue;
    const std::filesystem::path target = folder / name;
    auto placed = place(target);
    if (placed) return target;
    if (placed.error().os_error() != EEXIST) return std::unexpected(std::move(placed.error()));
  }
}

}  // namespace nimbra::vault_ops
