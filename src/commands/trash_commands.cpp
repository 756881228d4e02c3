// The vault trash as the page reaches it. Unlike the other file operations,
// these commands announce their changes themselves, so the page's lists follow
// a delete or an undo at once.

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "indexing/reindex.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/watcher.hpp"
#include "vault_ops/operation_lock.hpp"
#include "vault_ops/trash_entries.hpp"

namespace nimbra::commands {
namespace {

namespace ps = nb_vault::path_safety;

auto logger() { return nb_core::log::get("nimbra::trash"); }

// The key under which the index and the hash baselines know `rel`: normalised
// and in NFC, as the scan writes it.
nb_core::Result<std::string> index_key(const std::filesystem::path& root, std::string_view rel) {
  // Trimmed before it is resolved, so " Notes/a.md " and "Notes/a.md" lead to the same key.
  auto abs = ps::sanitize_relative(root, nb_core::unicode::trim_white(rel));
  if (!abs) return nb_core::fail(abs.error());
  return ps::vault_relative(root, *abs);
}

// Callers use this after the change on disk is done. An exception from the event is therefore
// logged, with the caller's text in front, and does not turn a completed command into a failed
// one.
void announce(AppHandle& app, const std::string& path, nb_vault::ChangeKind kind, const char* failure) {
  try {
    app.emit("vault:files-changed", nlohmann::ordered_json::array({nb_vault::VaultChange{path, kind}}));
  } catch (const std::exception& e) { logger()->warn("{} error={}", failure, e.what()); }
}

// Re-reads a note whose task line was trashed or restored; its new content
// becomes the baseline, since the page asked for this change.
void reindex_after(OpenVault& v, const std::string& key, const char* failure) {
  // The call needs a list for conflicts, but with the conflict check off its content is of no
  // interest. A failed reindex is only logged, since the note itself is already written.
  std::vector<nb_vault::FileConflict> ignored;
  if (auto r =
          indexing::reindex_upsert_path_ext(v, v.root, key, /*check_conflict=*/false, /*sync_baseline=*/true, ignored);
      !r) {
    logger()->warn("{} path={} error={}", failure, key, r.error().chain());
  }
}

// Forgets the content hashes of a trashed folder. The hashes have a mutex of their own, so it is
// taken here although the caller already holds the vault lock.
void drop_baselines_under(OpenVault& v, const std::string& folder) {
  std::lock_guard lock(v.content_hashes_mu);
  // The slash keeps neighbours with a similar name: for "Work" the entries "Work" and "Work/a.md"
  // go, while "Workshop/b.md" stays.
  const std::string prefix = folder + "/";
  std::erase_if(v.content_hashes, [&](const auto& kv) { return kv.first == folder || kv.first.starts_with(prefix); });
}

}  // namespace

void register_trash_commands(Table& t) {
  t.add("delete_to_trash", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    // Carries the entry and the key out of the locked part, so the event and the JSON are made
    // after both locks are released.
    struct Done {
      trash::TrashEntry entry;
      std::string key;
    };
    // A folder trashed while a rename runs would take linking notes out of
    // its reach: trashing waits for any vault-wide operation.
    auto done = vault_ops::with_operation([&] {
      // The operation lock is taken first and the vault lock inside it, as in the other vault-wide
      // commands. Taking them the other way round could leave two commands waiting for each other.
      return c.state.with_vault([&](OpenVault& v) -> nb_core::Result<Done> {
        auto entry = trash::move_to_trash(v.dir, path, trash::now_seconds());
        if (!entry) return nb_core::fail(entry.error());
        auto key = index_key(v.root, path);
        if (!key) return nb_core::fail(key.error());
        if (entry->is_folder) {
          // One trashed folder can stand for many indexed notes, so the rows are deleted by
          // prefix, and the hashes of the same notes are dropped with them.
          auto removed = nb_index::writer::delete_files_under(v.conn, *key);
          if (!removed) return nb_core::fail(removed.error());
          drop_baselines_under(v, *key);
          logger()->info("trashed folder — purged index rows under prefix folder={} removed={}", *key, *removed);
        }
        return Done{std::move(*entry), std::move(*key)};
      });
    });
    if (!done) return std::unexpected(err(done.error()));
    announce(c.app, done->key, nb_vault::ChangeKind::Remove, "emit vault:files-changed after trash failed");
    return trash::to_json(done->entry);
  });

  t.add("delete_task_to_trash", [](const Call& c) -> Reply {
    auto file = c.args.get<std::string>("file");
    auto line = u32_arg(c.args, "line");
    // Optional here, unlike in move_task_line: without it, nullopt is passed on as the expected
    // text.
    auto expected = c.args.opt<std::string>("expectedRaw");
    struct Done {
      trash::TrashEntry entry;
      std::string key;
    };
    auto done = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<Done> {
      auto entry = trash::move_task_to_trash(v.dir, file, line, expected, trash::now_seconds());
      if (!entry) return nb_core::fail(entry.error());
      auto key = index_key(v.root, file);
      if (!key) return nb_core::fail(key.error());
      reindex_after(v, *key, "post-task-delete reindex failed");
      return Done{std::move(*entry), std::move(*key)};
    });
    if (!done) return std::unexpected(err(done.error()));
    // An upsert, not a removal: the note is still there and has only lost a line.
    announce(c.app, done->key, nb_vault::ChangeKind::Upsert, "emit vault:files-changed after task delete failed");
    return trash::to_json(done->entry);
  });

  t.add("restore_from_trash", [](const Call& c) -> Reply {
    auto id = c.args.get<std::string>("id");
    struct Done {
      trash::TrashMeta meta;
      std::string key;
    };
    auto done = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<Done> {
      auto meta = trash::restore_from_trash(v.dir, id);
      if (!meta) return nb_core::fail(meta.error());
      // The key stays empty unless a task was restored. The check of the kind after the lock
      // relies on this, so an empty path is not announced.
      Done d{std::move(*meta), {}};
      if (d.meta.kind == "task") {
        // The line is already back in its note at this point, so a path that can't be turned into
        // a key doesn't fail the command; the recorded path is used as it is.
        d.key = index_key(v.root, d.meta.original_path).value_or(d.meta.original_path);
        reindex_after(v, d.key, "post-task-restore reindex failed");
      }
      return d;
    });
    if (!done) return std::unexpected(err(done.error()));
    if (done->meta.kind == "task")
      announce(c.app, done->key, nb_vault::ChangeKind::Upsert, "emit vault:files-changed after task restore failed");
    return trash::to_json(done->meta);
  });

  t.add("list_trash", [](const Call& c) -> Reply {
    // Only the listing needs the vault lock; the JSON is built from the returned entries after it
    // is released.
    auto entries = c.state.with_vault([](OpenVault& v) { return trash::list(v.dir); });
    if (!entries) return std::unexpected(err(entries.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : *entries) out.push_back(trash::to_json(e));
    return out;
  });
}

}  // namespace nimbra::commands
