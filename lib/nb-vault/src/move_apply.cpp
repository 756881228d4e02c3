// Applying a move plan: backup, manifest, rename, rewrites, and the undo.

#include <cerrno>

#include <fmt/format.h>

#include "move_io.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/move_ops.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops {
namespace {

// Every note of the plan read again and rewritten afresh, so changes made
// since planning are kept. A note deleted meanwhile has nothing to rewrite;
// one that cannot be read or is no longer UTF-8 stops the move before
// anything changed.
MoveResult<std::vector<FilePatch>> build_patches(const nb_core::VaultDir& vault, const MovePlan& plan) {
  std::vector<FilePatch> patches;
  for (const auto& path : plan.files) {
    auto text = vault.read_file(path);
    if (!text) {
      if (text.error().os_error() == ENOENT) continue;
      return std::unexpected(MoveError::io(path, text.error()));
    }
    if (!nb_core::unicode::valid_utf8(*text)) {
      if (rewrite_wikilinks(nb_core::unicode::lossy_utf8(*text), plan.stem_renames).replacements == 0) continue;
      return std::unexpected(detail::not_utf8(path));
    }
    auto r = rewrite_wikilinks(*text, plan.stem_renames);
    if (r.replacements == 0) continue;
    fs::path write_path = path;
    if (detail::is_under(path, plan.from)) {
      const fs::path rest = path.lexically_relative(plan.from);
      write_path = rest == "." ? plan.to : plan.to / rest;
    }
    patches.push_back({path, std::move(write_path), std::move(r.text), r.replacements});
  }
  return patches;
}

std::string manifest_text(const MovePlan& plan, const MoveOptions& options, const std::vector<FilePatch>& patches) {
  using Json = nlohmann::ordered_json;
  Json j = Json::object();
  j["timestamp"] = iso_timestamp();
  j["label"] = options.label;
  j["from"] = plan.from.string();
  j["to"] = plan.to.string();
  j["backup_retention_days"] = options.backup_retention_days;
  Json list = Json::array();
  for (const auto& p : patches) list.push_back(Json{{"path", p.path.string()}, {"replacements", p.replacements}});
  j["patches"] = std::move(list);
  Json amb = Json::array();
  for (const auto& a : plan.ambiguities) amb.push_back(to_json(a));
  j["ambiguities"] = std::move(amb);
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Copies what the move will change into the backup folder: each note to patch
// at its vault-relative place, the moved item under "_source", the manifest.
MoveResult<void> fill_backup(const nb_core::VaultDir& vault, const MovePlan& plan, const MoveOptions& options,
                             const std::vector<FilePatch>& patches, const fs::path& backup) {
  for (const auto& p : patches) {
    const fs::path copy = backup / p.path.lexically_relative(plan.root);
    if (auto made = vault.mkdirs(copy.parent_path()); !made)
      return std::unexpected(MoveError::io(copy.parent_path(), made.error()));
    if (auto done = vault.copy(p.path, copy, /*replace=*/false); !done)
      return std::unexpected(MoveError::io(p.path, done.error()));
  }

  const fs::path source_copy = backup / "_source" / plan.from.lexically_relative(plan.root);
  auto st = vault.lstat(plan.from);
  if (st && S_ISDIR(st->st_mode)) {
    if (auto done = copy_dir_recursive(vault, plan.from, source_copy); !done)
      return std::unexpected(MoveError::other(nb_core::Error(done.error().message())));
  } else if (st && (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode))) {
    if (auto made = vault.mkdirs(source_copy.parent_path()); !made)
      return std::unexpected(MoveError::io(source_copy.parent_path(), made.error()));
    auto done = S_ISREG(st->st_mode) ? vault.copy(plan.from, source_copy, false)
                                     : detail::copy_link(vault, plan.from, source_copy);
    if (!done) return std::unexpected(MoveError::io(plan.from, done.error()));
  }

  const fs::path manifest = backup / "_manifest.json";
  if (auto done = vault.write_atomic(manifest, manifest_text(plan, options, patches)); !done)
    return std::unexpected(MoveError::io(manifest, done.error()));
  return {};
}

}  // namespace

nb_core::Status rollback(const nb_core::VaultDir& vault, const std::vector<FilePatch>& written, const fs::path& from,
                         const fs::path& to, const fs::path& backup_dir) {
  if (vault.lstat(to)) {
    if (!vault.mkdirs(from.parent_path())) return nb_core::fail(std::string("recreating original parent"));
    if (!vault.rename(to, from, /*replace=*/false)) return nb_core::fail(std::string("reversing rename"));
  }
  // Every note is restored that can be, even after one copy failed.
  const fs::path root = vault.root();
  bool all_restored = true;
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    const fs::path copy = backup_dir / it->path.lexically_relative(root);
    if (!vault.lstat(copy)) continue;
    if (!vault.copy(copy, it->path, /*replace=*/true)) all_restored = false;
  }
  if (!all_restored) return nb_core::fail(std::string("restoring patched file"));
  return {};
}

MoveResult<MoveReport> apply_move(MovePlan plan, const MoveOptions& options) {
  auto opened = nb_core::VaultDir::open(plan.root);
  if (!opened) return std::unexpected(MoveError::io(plan.root, opened.error()));
  const nb_core::VaultDir& vault = *opened;

  if (!vault.lstat(plan.from)) return std::unexpected(MoveError::not_found(plan.from));
  if (vault.lstat(plan.to)) return std::unexpected(MoveError::already_exists(plan.to));

  auto patches = build_patches(vault, plan);
  if (!patches) return std::unexpected(patches.error());

  auto backup = make_backup_dir(vault, options.label);
  if (!backup) return std::unexpected(MoveError::io(backup_dir_path(plan.root, options.label), backup.error()));
  if (auto filled = fill_backup(vault, plan, options, *patches, *backup); !filled)
    return std::unexpected(filled.error());

  const fs::path to_parent = plan.to.parent_path();
  if (auto made = vault.mkdirs(to_parent); !made) return std::unexpected(MoveError::io(to_parent, made.error()));
  // Never over something that appeared at the destination since the check.
  if (auto moved = vault.rename(plan.from, plan.to, /*replace=*/false); !moved)
    return std::unexpected(MoveError::io(plan.from, moved.error()));

  size_t links = 0;
  for (const auto& p : *patches) links += p.replacements;
  std::vector<FilePatch> written;
  for (auto& p : *patches) {
    if (auto done = atomic_write(vault, p.write_path, p.new_text); !done) {
      std::string reason = fmt::format("write {} failed: {}", p.write_path.string(), done.error().message());
      if (auto undone = rollback(vault, written, plan.from, plan.to, *backup); !undone)
        return std::unexpected(MoveError::rollback_failed(std::move(reason), undone.error().message(), *backup));
      return std::unexpected(MoveError::rolled_back(std::move(reason), *backup));
    }
    written.push_back(std::move(p));
  }

  // The move is done; a backup that cannot be swept now goes with a later one.
  (void)sweep_old_backups(vault, options.backup_retention_days);

  MoveReport report;
  report.ambiguities = std::move(plan.ambiguities);
  report.backup_dir = *backup;
  report.renamed = std::max<size_t>(1, count_renamed(vault, plan.to));
  report.links_rewritten = links;
  report.files_with_links = written.size();
  return report;
}

MoveResult<MoveReport> move_path_with_link_updates(const fs::path& root, const fs::path& from, const fs::path& to,
                                                   const MoveOptions& options) {
  auto plan = plan_move(root, from, to, options.strict);
  if (!plan) return std::unexpected(plan.error());
  return apply_move(std::move(*plan), options);
}

}  // namespace nb_vault::move_ops
