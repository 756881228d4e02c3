/*
 * Reads notes for the index on behalf of code that already has an open vault folder. One function
 * turns a single note into its content hash and snapshot, while another lists the notes below a
 * folder as relative paths, the form the first one accepts. The layout a scan needs comes from the
 * vault's settings or the defaults. Nothing is kept between calls and no lock is taken here.
 */
#include "indexing/vault_scan.hpp"

#include <sys/stat.h>

#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/note_names.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/scan.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::indexing {

std::optional<std::pair<uint64_t, nb_vault::scan::FileSnapshot>> read_and_scan_lockfree(
    const nb_core::VaultDir& vault, std::string_view rel, const nb_core::vault::VaultPaths& paths) {
  auto resolved = nb_vault::path_safety::resolve_relative(vault, rel);
  if (!resolved) return std::nullopt;
  const std::filesystem::path& abs = resolved->abs;
  // A note replaced by a link is no note, as the scan sees it.
  auto st = vault.lstat(abs);
  // This stat also supplies the snapshot's time and size. It is taken before the read, so a write
  // in between pairs an older stamp with newer text, never the reverse.
  if (!st || S_ISLNK(st->st_mode)) return std::nullopt;
  auto bytes = nb_vault::note_file::read(vault, abs);
  if (!bytes || !nb_core::unicode::valid_utf8(*bytes)) return std::nullopt;
  // The hash has to be taken here, because the next call moves the bytes away.
  const uint64_t hash = nb_core::fs::content_hash(*bytes);
  auto snap = nb_vault::scan::scan_content(vault.root(), abs, std::move(*bytes),
                                           nb_vault::scan::mtime_ms(st->st_mtim.tv_sec, st->st_mtim.tv_nsec),
                                           static_cast<uint64_t>(st->st_size), paths);
  if (!snap) return std::nullopt;
  return std::pair{hash, std::move(*snap)};
}

nb_core::vault::VaultPaths load_settings_paths_or_default(const std::filesystem::path& root) {
  auto settings = vault_init::load_settings(root);
  if (settings) return settings->paths;
  nb_core::log::get("nimbra::commands")
      ->warn("load_settings for scan paths failed — using default PARA paths error=\"{}\"", settings.error().chain());
  return nb_core::vault::VaultPaths::defaults();
}

nb_core::Status collect_markdown_under(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                       std::vector<std::string>& out) {
  auto files = nb_vault::scan::markdown_files_below(vault, folder);
  if (!files) return std::unexpected(std::move(files.error()).context("listing " + folder.string()));
  for (const auto& abs : *files) {
    // A file whose relative path cannot be formed is left out without failing the listing.
    auto rel = nb_vault::path_safety::vault_relative(vault.root(), abs);
    if (rel && nb_vault::scan::is_scanned_note(*rel)) out.push_back(std::move(*rel));
  }
  return {};
}

}  // namespace nimbra::indexing
