/*
 * Both writers name their temporary file through one helper and leave the writing to VaultDir; the
 * vault one first opens the root derived from the file's path.
 */
#include "settings/vault_init_io.hpp"

#include "nb_core/vault_dir.hpp"

namespace nimbra::vault_init {

std::filesystem::path settings_tmp_path(const std::filesystem::path& target) {
  auto tmp = target;
  // The missing leading dot is added here, and only the last extension is replaced: "a.b.json"
  // gives "a.b.json.tmp".
  tmp.replace_extension("json.tmp");
  return tmp;
}

nb_core::Status write_settings_json_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return nb_core::VaultDir::write_atomic_file(target, bytes,
                                              {.tmp_name = settings_tmp_path(target).filename().native()});
}

nb_core::Result<nb_core::VaultDir> settings_vault(const std::filesystem::path& settings_file) {
  // Strips the file name, then the meta folder: "/v/.nimbra/settings.json" opens "/v", so the file
  // must sit exactly one folder deep.
  return nb_core::VaultDir::open(settings_file.parent_path().parent_path());
}

nb_core::Status write_vault_settings_atomic(const std::filesystem::path& settings_file, std::string_view bytes) {
  auto vault = settings_vault(settings_file);
  if (!vault) return nb_core::fail(std::move(vault.error()));
  return vault->write_atomic(settings_file, bytes, {.tmp_name = settings_tmp_path(settings_file).filename().native()});
}

}  // namespace nimbra::vault_init
