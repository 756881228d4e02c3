#include "settings/vault_init_io.hpp"

#include "nb_core/fs.hpp"

namespace nimbra::vault_init {

std::filesystem::path settings_tmp_path(const std::filesystem::path& target) {
  auto tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

nb_core::Status write_settings_json_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return nb_core::fs::write_atomic(target, bytes, settings_tmp_path(target));
}

}  // namespace nimbra::vault_init
