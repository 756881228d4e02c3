#include "vault_ops/note_save.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "indexing/index_lag.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/watcher.hpp"
#include "reminders/sync_writes.hpp"
#include "vault_ops/own_write.hpp"

namespace fs = std::filesystem;

namespace nimbra::vault_ops {
namespace {

std::string vault_gone_message(const fs::path& root) {
  return fmt::format("the vault folder is no longer at {} (moved or unmounted); the text is kept until it is back",
                     nb_core::unicode::lossy_utf8(root.native()));
}

auto logger() { return nb_core::log::get("nimbra::vault_ops"); }

constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

nb_core::Result<std::string> read_text(const nb_core::VaultDir& vault, const fs::path& path) {
  auto bytes = nb_vault::note_file::read(vault, path);
  if (!bytes) return nb_core::fail(bytes.error());
  if (!nb_core::unicode::valid_utf8(*bytes)) return nb_core::fail(std::string(kInvalidUtf8));
  return std::move(*bytes);
}

}  // namespace

nb_core::Result<std::optional<StaleConflict>> detect_stale_overwrite(const nb_core::VaultDir& vault,
                                                                     const fs::path& target, uint64_t expected) {
  auto st = vault.stat(target);
  if (!st && st.error().os_error() == EXDEV) return nb_core::fail(st.error());
  if (!st || !S_ISREG(st->st_mode)) return std::optional<StaleConflict>();
  auto text = read_text(vault, target);
  if (!text) return nb_core::fail("conflict-check read {}: {}", target.string(), text.error().message());
  uint64_t hash = nb_core::fs::content_hash(*text);
  if (hash == expected) return std::optional<StaleConflict>();
  return std::optional<StaleConflict>(StaleConflict{std::move(*text), hash});
}

nb_core::Result<ReadNote> read_note(AppState& state, const std::string& rel, bool set_baseline) {
  return state.with_vault([&](OpenVault& v) -> nb_core::Result<ReadNote> {
    auto resolved = nb_vault::path_safety::resolve_relative(v.dir, rel);
    if (!resolved) return nb_core::fail(resolved.error());
    const fs::path& abs = resolved->abs;
    auto text = read_text(v.dir, abs);
    if (!text) return nb_core::fail("reading {}: {}", abs.string(), text.error().message());
    uint64_t hash = nb_core::fs::content_hash(*text);
    // Another text than the Reminders run's last write ends that write's claim.
    reminders::seen_on_disk(v.root, resolved->key, hash);
    if (set_baseline) {
      std::lock_guard lock(v.content_hashes_mu);
      v.content_hashes[resolved->key] = hash;
    }
    return ReadNote{std::move(*text), hash};
  });
}

nb_core::Result<SaveResult> write_note(AppHandle& app, AppState& state, const std::string& given,
                                       const std::string& content, std::optional<uint64_t> expected_hash,
                                       bool must_exist, const std::function<void()>& after_temp_written) {
  std::string rel;  // the key of the note, whatever form the page gave
  std::optional<nlohmann::ordered_json> index_behind;
  auto saved = state.with_vault([&](OpenVault& v) -> nb_core::Result<SaveResult> {
    // The text would land in a folder that is no longer at the vault's path.
    if (!v.dir.at_its_path()) return nb_core::fail(vault_gone_message(v.root));
    auto resolved = nb_vault::path_safety::resolve_relative(v.dir, given);
    if (!resolved) return nb_core::fail(resolved.error());
    rel = resolved->key;
    const fs::path* target = &resolved->abs;
    // An empty path (or "." and separators only) names the vault root: there is
    // no file to save, and the temporary sibling would land beside the vault.
    if (*target == v.root) return nb_core::fail(std::string("path must name a file inside the vault"));

    // A note the page read is saved only where it still is: after its folder
    // was renamed or deleted the save is refused like a stale one, so it
    // never brings the old path back beside the moved note.
    const bool existing = expected_hash || must_exist;
    auto check_stale = [&]() -> nb_core::Result<std::optional<SaveResult>> {
      if (existing) {
        auto st = v.dir.stat(*target);
        if (!st && (st.error().os_error() == ENOENT || st.error().os_error() == ENOTDIR))
          return std::optional<SaveResult>(SaveResult{rel, 0, 0, StaleConflict{{}, 0, true}});
      }
      if (!expected_hash) return std::optional<SaveResult>();
      auto stale = detect_stale_overwrite(v.dir, *target, *expected_hash);
      if (!stale) return nb_core::fail(stale.error());
      if (!*stale) return std::optional<SaveResult>();
      uint64_t disk = (*stale)->external_hash;
      (*stale)->by_sync = reminders::seen_on_disk(v.root, rel, disk);
      return std::optional<SaveResult>(SaveResult{rel, 0, disk, std::move(**stale)});
    };
    if (auto stale = check_stale(); !stale) {
      return nb_core::fail(stale.error());
    } else if (*stale) {
      return std::move(**stale);
    }

    if (!existing) {
      if (auto made = v.dir.mkdirs(target->parent_path()); !made) return nb_core::fail(made.error().message());
    }

    const fs::path tmp = nb_core::fs::tmp_sibling(*target);
    auto file = v.dir.create_temp(target->parent_path(), tmp.filename().string());
    if (!file) return nb_core::fail("write {}: {}", tmp.string(), file.error().message());
    // A save that fails leaves nothing of its own in the vault: the page
    // still holds the text (and its journal a copy) and saves it again.
    auto discard = [&] { (void)v.dir.unlink(file->path()); };
    if (auto w = nb_core::fs::write_all(file->fd(), content); !w) {
      discard();
      return nb_core::fail("write {}: {}", tmp.string(), w.error().message());
    }
    if (auto f = file->flush(); !f) {
      discard();
      return nb_core::fail("write {}: {}", tmp.string(), f.error().message());
    }
    if (after_temp_written) after_temp_written();

    // Writing and flushing a large note takes long enough for another program
    // to change the file meanwhile: look again right before the rename.
    if (auto stale = check_stale(); !stale || *stale) {
      discard();
      if (!stale) return nb_core::fail(stale.error());
      return std::move(**stale);
    }
    auto written = write_own(v, {.abs = *target, .rel = rel, .bytes = content, .write = [&]() -> nb_core::Status {
                                   nb_core::fs::AtomicStep step;
                                   if (auto w = file->commit(v.dir, *target, true, &step); !w) {
                                     // After a rename that went through (only flushing the folder failed)
                                     // the name is free and there is nothing to remove.
                                     discard();
                                     if (step == nb_core::fs::AtomicStep::Write)
                                       return nb_core::fail("write {}: {}", tmp.string(), w.error().message());
                                     return nb_core::fail("rename {} → {}: {}", tmp.string(), target->string(),
                                                          w.error().message());
                                   }
                                   return {};
                                 }});
    if (!written) return nb_core::fail(std::move(written.error()));
    reminders::forget_sync_write(v.root, rel);
    if (!written->indexed) index_behind = indexing::mark_index_behind(v, written->indexed.error().message());
    const uint64_t hash = written->hash;
    logger()->debug("saved file path={} hash={} bytes={}", rel, hash, content.size());
    return SaveResult{rel, content.size(), hash, std::nullopt};
  });
  if (index_behind) app.emit(indexing::kIndexBehindEvent, *index_behind);
  if (!saved) return saved;
  if (!saved->stale)
    app.emit("vault:files-changed",
             nlohmann::ordered_json::array({nb_vault::VaultChange{rel, nb_vault::ChangeKind::Upsert}}));
  return saved;
}

}  // namespace nimbra::vault_ops
