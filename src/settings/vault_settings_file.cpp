// The settings file on disk: its place, reading its text, loading and saving
// the record, and the one lock all of its writers share.

#include "settings/vault_init.hpp"

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "nb_core/unicode.hpp"
#include "settings/vault_init_io.hpp"

namespace nimbra::vault_init {

// Loads the settings record from the vault's meta directory and writes it back. Loading takes an
// absent file for default settings but reports an unreadable or malformed one, so a damaged file
// is not mistaken for a new vault. Saving turns the record into JSON text and goes through one
// write lock, while a separate update lock is there for callers that read, change and write in one
// go.
std::filesystem::path settings_path(const std::filesystem::path& root) {
  return VaultPaths::defaults().meta_dir_in(root) / "settings.json";
}

namespace {

std::mutex& settings_write_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

nb_core::Result<std::optional<std::string>> read_settings_text(const nb_core::VaultDir& vault,
                                                               const std::filesystem::path& path) {
  auto text = vault.read_file(path);
  if (!text) {
    // Only ENOENT counts as no file; a denied permission, for example, stays an error.
    if (text.error().os_error() == ENOENT) return std::nullopt;
    return nb_core::fail("reading settings.json at {}: {}", path.string(), text.error().message());
  }
  if (!nb_core::unicode::valid_utf8(*text)) {
    return nb_core::fail("reading settings.json at {}: stream did not contain valid UTF-8", path.string());
  }
  return std::move(*text);
}

nb_core::Error not_valid_settings(const std::filesystem::path& path, std::string why) {
  return nb_core::Error(std::move(why))
      .context(
          fmt::format("settings.json at {}: is not valid JSON; refusing to overwrite it with defaults", path.string()));
}

nb_core::Result<VaultSettings> load_settings(const std::filesystem::path& root) {
  auto path = settings_path(root);
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail("reading settings.json at {}: {}", path.string(), vault.error().message());
  auto text = read_settings_text(*vault, path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return VaultSettings{};
  auto settings = settings_from_text(**text);
  if (!settings) return std::unexpected(not_valid_settings(path, settings.error().message));
  return std::move(*settings);
}

nb_core::Status save_settings(const std::filesystem::path& root, const VaultSettings& settings) {
  Json tree = settings;
  return write_settings_file(settings_path(root), pretty(tree));
}

// Hold the returned lock over the whole read, change and write. It is a different mutex from the
// one write_settings_file takes, so a holder can still write. One thread must not take it twice,
// as std::mutex is not recursive.
std::unique_lock<std::mutex> lock_settings_updates() {
  static std::mutex mu;
  return std::unique_lock(mu);
}

nb_core::Status write_settings_file(const std::filesystem::path& path, std::string_view bytes) {
  std::lock_guard lock(settings_write_mutex());
  return write_vault_settings_atomic(path, bytes);
}

}  // namespace nimbra::vault_init
