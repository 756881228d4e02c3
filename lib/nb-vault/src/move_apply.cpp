// Applying a move plan: backup, manifest, rename, rewrites, and the undo.

#include <cerrno>

#include <fmt/format.h>

#include "move_io.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/note_rewrite.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops {
namespace {

namespace nr = note_rewrite;

// Notes are rewritten after the rename, so a note inside the moved item has to be written at its
// new place. With from /v/a and to /v/b, /v/a/x.md becomes /v/b/x.md, while /v/c.md stays as it
// is.
fs::path write_path_of(const MovePlan& plan, const fs::path& path) {
  if (!nb_core::vault_path::is_under(path, plan.from)) return path;
  const fs::path rest = path.lexically_relative(plan.from);
  // The relative path of plan.from to itself is ".", which must not be appended to the
  // destination.
  return rest == "." ? plan.to : plan.to / rest;
}

// Every note of the plan read again and rewritten afresh, so changes made
// since planning are kept. One that cannot be read or is no longer UTF-8
// stops the move before anything changed; `vanished` tells of a note that is
// gone. One that grew past the size bound since planning is left out.
MoveResult<std::vector<FilePatch>> build_patches(const nb_core::VaultDir& vault, const MovePlan& plan, bool& vanished) {
  std::vector<FilePatch> patches;
  for (const auto& path : plan.files) {
    auto read = note_file::read_or_skip(vault, path, "move");
    if (!read) {
      if (read.error().os_error() == ENOENT) {
        // The loop goes on after a vanished note, so a read error on a later one is still
        // returned. The caller plans again when the flag is set.
        vanished = true;
        continue;
      }
      return std::unexpected(MoveError::io(path, read.error()));
    }
    if (!*read) continue;
    const std::string& text = **read;
    if (!nb_core::unicode::valid_utf8(text)) {
      // The lossy text only serves to count links and is never written. A note with broken bytes
      // thus stops the move only when it holds a link that would have to change.
      if (rewrite_wikilinks(nb_core::unicode::lossy_utf8(text), plan.stem_renames, &plan.targets).replacements == 0)
        continue;
      return std::unexpected(detail::not_utf8(path));
    }
    auto r = rewrite_wikilinks(text, plan.stem_renames, &plan.targets);
    if (r.replacements == 0) continue;
    // The new text is provisional: apply_move runs the rewrite again on what it finds at writing
    // time and replaces both the text and the count.
    patches.push_back({path, write_path_of(plan, path), std::move(r.text), r.replacements});
  }
  return patches;
}

}  // namespace

// Written twice per move: with complete false and the planned patches before the rename, then with
// complete true and the patches really written. The ordered JSON type keeps the keys in the order
// they are set here.
std::string manifest_text(const MovePlan& plan, const MoveOptions& options, const std::vector<FilePatch>& patches,
                          bool complete) {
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
  // What a later start needs to finish or undo a move cut short.
  j["operation"] = "move";
  j["stemRenames"] = plan.stem_renames;
  j["moved"] = plan.targets.moved;
  j["complete"] = complete;
  // File names need not be valid UTF-8. With the replace handler a bad byte becomes U+FFFD in the
  // output, where the default handler would throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Copies the moved item under "_source" when the options ask for it.
MoveResult<void> copy_source(const nb_core::VaultDir& vault, const MovePlan& plan, const fs::path& backup) {
  // The copy keeps its path relative to the vault root: notes/a.md goes to _source/notes/a.md in
  // the backup folder.
  const fs::path source_copy = backup / "_source" / plan.from.lexically_relative(plan.root);
  // lstat does not follow a symbolic link, so a moved link is kept as a link and not as a copy of
  // its target.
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
  return {};
}

MoveResult<void> write_manifest(const nb_core::VaultDir& vault, const fs::path& backup, const MovePlan& plan,
                                const MoveOptions& options, const std::vector<FilePatch>& patches, bool complete) {
  const fs::path manifest = backup / "_manifest.json";
  if (auto done =
          vault.write_atomic(manifest, manifest_text(plan, options, patches, complete), {.discard_on_failure = true});
      !done)
    return std::unexpected(MoveError::io(manifest, done.error()));
  return {};
}

}  // namespace

// Joins at most five failures and counts the rest, so that many broken notes do not flood the
// message: seven failures give five texts and "and 2 more".
std::string cap_failures(const std::vector<std::string>& failures) {
  std::string out;
  for (size_t i = 0; i < failures.size() && i < 5; ++i) out += (i ? "; " : "") + failures[i];
  if (failures.size() > 5) out += fmt::format("; \u2026 and {} more", failures.size() - 5);
  return out;
}

// Undoes the rename first and the note contents second. The patches name notes by their old path,
// and for a note inside the moved item that path exists again only once the item is back. Calling
// it with an empty written list just reverses the rename.
nb_core::Status rollback(const nb_core::VaultDir& vault, const std::vector<FilePatch>& written, const fs::path& from,
                         const fs::path& to, const fs::path& backup_dir) {
  // Renames back only when the destination exists and the source does not. If something now stands
  // at the old place, it is not replaced, here or by the rename itself.
  if (vault.lstat(to) && !vault.lstat(from)) {
    if (!vault.mkdirs(from.parent_path())) return nb_core::fail(std::string("recreating original parent"));
    if (!vault.rename(to, from, /*replace=*/false)) return nb_core::fail(std::string("reversing rename"));
  }
  // Every note is restored that can be, even after one failed.
  const fs::path root = vault.root();
  std::vector<std::string> failures;
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    // Same layout as apply_move uses for its copies: the old path relative to the root, below the
    // backup folder.
    const fs::path copy = backup_dir / it->path.lexically_relative(root);
    if (!vault.lstat(copy)) continue;
    // The hash must be that of the text the move put on disk, which is why apply_move stores the
    // written text in the patch before adding it to the list.
    if (auto back = nr::restore(vault, it->path, copy, nb_core::fs::content_hash(it->new_text)); !back)
      failures.push_back(back.error().message());
  }
  if (!failures.empty()) return nb_core::fail("restoring patched file: " + cap_failures(failures));
  return {};
}

// Everything up to the backup folder only reads the vault, so an early error leaves it as it was.
// From there the order matters: source copy, manifest, rename, note rewrites, final manifest. A
// failed rewrite triggers the rollback; a failure before or at the rename returns directly, as no
// note has been touched by then.
MoveResult<MoveReport> apply_move(MovePlan plan, const MoveOptions& options) {
  auto opened = nb_core::VaultDir::open(plan.root);
  if (!opened) return std::unexpected(MoveError::io(plan.root, opened.error()));
  const nb_core::VaultDir& vault = *opened;

  if (!vault.lstat(plan.from)) return std::unexpected(MoveError::not_found(plan.from));
  if (vault.lstat(plan.to)) return std::unexpected(MoveError::already_exists(plan.to));

  bool vanished = false;
  auto patches = build_patches(vault, plan, vanished);
  if (!patches) return std::unexpected(patches.error());
  if (vanished) {
    // A planned note went away, perhaps to another folder where it still
    // links to the old name: plan again from the vault as it is now.
    auto again = plan_move(plan.root, plan.from, plan.to, options.strict);
    if (!again) return std::unexpected(again.error());
    plan = std::move(*again);
    // Planning is repeated once only. A note that vanishes during this second pass is simply left
    // out.
    patches = build_patches(vault, plan, vanished);
    if (!patches) return std::unexpected(patches.error());
  }

  auto backup = make_backup_dir(vault, options.label);
  if (!backup) return std::unexpected(MoveError::io(backup_dir_path(plan.root, options.label), backup.error()));
  // Has to run before the rename, because it reads the item at its old path.
  if (options.backup_source)
    if (auto copied = copy_source(vault, plan, *backup); !copied) return std::unexpected(copied.error());
  // The intent, before the first change.
  if (auto m = write_manifest(vault, *backup, plan, options, *patches, false); !m) return std::unexpected(m.error());

  const fs::path to_parent = plan.to.parent_path();
  if (auto made = vault.mkdirs(to_parent); !made) return std::unexpected(MoveError::io(to_parent, made.error()));
  // Never over something that appeared at the destination since the check.
  if (auto moved = vault.rename(plan.from, plan.to, /*replace=*/false); !moved)
    return std::unexpected(MoveError::io(plan.from, moved.error()));

  MoveReport report;
  // Holds only patches whose new text reached the disk, so a rollback leaves the other notes
  // alone.
  std::vector<FilePatch> written;
  for (auto& p : *patches) {
    size_t replacements = 0;
    // Works on the text handed to it at writing time, not on the one read by build_patches, so
    // later edits survive. The count is assigned and not added up, so if it runs more than once
    // for a note the last run stands. nullopt means there is nothing to change.
    const nr::Transform transform = [&](std::string_view text) -> std::optional<std::string> {
      auto r = rewrite_wikilinks(text, plan.stem_renames, &plan.targets);
      replacements = r.replacements;
      if (r.replacements == 0) return std::nullopt;
      return std::move(r.text);
    };
    // The note is written at its new path, but its backup copy is filed under the old one, where
    // rollback looks for it.
    auto done = nr::rewrite(vault, p.write_path, *backup / p.path.lexically_relative(plan.root), transform);
    // One failed note undoes the whole move. The error kind tells the caller whether the vault was
    // put back (rolled back) or may be half changed (rollback failed); both carry the backup
    // folder.
    if (!done) {
      std::string reason = fmt::format("write {} failed: {}", p.write_path.string(), done.error().message());
      if (auto undone = rollback(vault, written, plan.from, plan.to, *backup); !undone)
        return std::unexpected(MoveError::rollback_failed(std::move(reason), undone.error().message(), *backup));
      return std::unexpected(MoveError::rolled_back(std::move(reason), *backup));
    }
    // A note that would not hold still does not fail the move. Its links keep the old name, and
    // its path relative to the root is reported instead.
    if (done->outcome == nr::Outcome::KeptChanging) {
      report.not_rewritten.push_back(path_to_unix(p.write_path.lexically_relative(plan.root)));
      continue;
    }
    if (done->outcome != nr::Outcome::Written || replacements == 0) continue;
    p.new_text = std::move(done->written);
    p.replacements = replacements;
    report.links_rewritten += replacements;
    // p is moved from here; the loop is done with it, and the code after the loop reads only the
    // written list.
    written.push_back(std::move(p));
  }

  // The move is done: the manifest says so with what was written.
  (void)write_manifest(vault, *backup, plan, options, written, true);
  // A backup that cannot be swept now goes with a later one.
  (void)sweep_old_backups(vault, options.backup_retention_days);

  report.ambiguities = std::move(plan.ambiguities);
  report.backup_dir = *backup;
  // For a folder only Markdown files are counted, so one without notes would give 0; the item
  // itself still counts as one.
  report.renamed = std::max<size_t>(1, count_renamed(vault, plan.to));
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
