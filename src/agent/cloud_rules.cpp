/*
 * Turns a vault's stored settings into the limits for cloud requests; a missing vault and
 * unreadable settings both leave the default-constructed settings object in place, so the caller
 * gets usable rules either way.
 */
#include "agent/cloud_rules.hpp"

#include "nb_core/log.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::ki {

CloudRules cloud_rules(const std::optional<std::filesystem::path>& root) {
  vault_init::VaultSettings settings;
  if (root) {
    if (auto loaded = vault_init::load_settings(*root)) {
      settings = std::move(*loaded);
    } else {
      nb_core::log::get("nimbra::ki")
          ->warn("assistant limits: settings unreadable, defaults hold error=\"{}\"", loaded.error().chain());
    }
  }
  return CloudRules{settings.ui.ki.requests_per_day,
                    SensitiveRule{settings.ui.ki.exclude_sensitive, settings.paths.projects, settings.paths.archive}};
}

}  // namespace nimbra::ki
