#include "indexing/index_sync.hpp"

#include <map>
#include <optional>
#include <set>
#include <variant>

#include "indexing/index_lag.hpp"
#include "indexing/note_readers.hpp"
#include "indexing/reindex.hpp"
#include "indexing/vault_scan.hpp"
#include "nb_core/log.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/note_names.hpp"
#include "nb_vault/scan.hpp"

namespace fs = std::filesystem;
using nb_vault::ChangeKind;
using nb_vault::FileConflict;
using nb_vault::VaultChange;

namespace nimbra::indexing {
namespace {

auto logger() { return nb_core::log::get("nimbra::commands"); }

struct PreparedRemove {
  std::string path;
};
struct PreparedUpsert {
  std::string path;
  nb_vault::scan::FileSnapshot snapshot;
  uint64_t hash = 0;
};
using PreparedChange = std::variant<PreparedRemove, PreparedUpsert>;

nb_core::Error other_vault(const fs::path& root) {
  return nb_core::Error(fmt::format("watcher batch of {} dropped: another vault is open", root.string()));
}

std::optional<uint64_t> baseline_of(OpenVault& v, const std::string& path) {
  std::lock_guard lock(v.content_hashes_mu);
  auto it = v.content_hashes.find(path);
  if (it == v.content_hashes.end()) return std::nullopt;
  return it->second;
}

void forget_baseline(OpenVault& v, const std::string& path) {
  std::lock_guard lock(v.content_hashes_mu);
  v.content_hashes.erase(path);
}

// A run of notes written at once: as the scan's runs.
constexpr size_t kRunNotes = ReadAhead{}.run_notes;
constexpr uint64_t kRunBytes = ReadAhead{}.run_bytes;

// The locked third phase.
nb_core::Result<std::vector<FileConflict>> apply_prepared(OpenVault& v, const fs::path& root,
                                                          std::vector<PreparedChange>& prepared,
                                                          const std::map<std::string, uint64_t>& seen_baselines) {
  auto paths = load_settings_paths_or_default(root);
  std::vector<FileConflict> conflicts;
  // One commit for the whole batch (each note is still a savepoint of its own);
  // on an error the notes applied before it are committed and stay applied.
  auto tx = nb_index::Transaction::begin(v.conn);
  if (!tx) return nb_core::fail(tx.error());
  auto failed = [&](nb_core::Error e) -> nb_core::Result<std::vector<FileConflict>> {
    if (auto c = tx->commit(); !c)
      logger()->warn("committing a partly applied watcher batch failed error={}", c.error().chain());
    return nb_core::fail(std::move(e));
  };
  // The notes to write are gathered into runs, as the scan writes them: one
  // pass over a run's rows, and a run of new notes counted at once. A run is
  // written before a removal, which may be of one of its notes.
  std::vector<nb_index::writer::FileSnapshot> run;
  uint64_t run_bytes = 0;
  auto write_run = [&]() -> nb_core::Status {
    if (run.empty()) return {};
    if (auto r = nb_index::writer::upsert_files(v.conn, run); !r) return nb_core::fail(r.error());
    for (const auto& record : run)
      logger()->debug("index: upserted path={} tasks={}", record.path, record.tasks.size());
    run.clear();
    run_bytes = 0;
    return {};
  };
  auto remove = [&](const std::string& path) -> nb_core::Status {
    if (auto r = write_run(); !r) return r;
    if (auto r = nb_index::writer::delete_file(v.conn, path); !r) return nb_core::fail(r.error());
    forget_baseline(v, path);
    return {};
  };
  for (auto& change : prepared) {
    if (auto* rm = std::get_if<PreparedRemove>(&change)) {
      if (auto r = remove(rm->path); !r) return failed(r.error());
      logger()->debug("index: removed path={}", rm->path);
      continue;
    }
    auto& up = std::get<PreparedUpsert>(change);
    auto current = baseline_of(v, up.path);
    auto seen = seen_baselines.find(up.path);
    std::optional<uint64_t> at_start =
        seen == seen_baselines.end() ? std::nullopt : std::optional<uint64_t>(seen->second);
    if (current != at_start) {
      // The page read or saved the note while it was being scanned: scan again.
      auto fresh = read_and_scan_lockfree(v.dir, up.path, paths);
      if (!fresh) {
        if (auto r = remove(up.path); !r) return failed(r.error());
        continue;
      }
      up.hash = fresh->first;
      up.snapshot = std::move(fresh->second);
    }
    if (current && *current != up.hash) {
      logger()->info("watcher: baseline/disk divergence → conflict emitted path={} expected={} disk={}", up.path,
                     *current, up.hash);
      conflicts.push_back(FileConflict{up.path, up.snapshot.content, up.hash});
    }
    run_bytes += up.snapshot.content.size();
    run.push_back(index_snapshot_from_vault(std::move(up.snapshot)));
    if (run.size() >= kRunNotes || run_bytes >= kRunBytes)
      if (auto r = write_run(); !r) return failed(r.error());
  }
  if (auto r = write_run(); !r) return failed(r.error());
  if (auto c = tx->commit(); !c) return nb_core::fail(c.error());
  return conflicts;
}

}  // namespace

nb_core::Status reindex_note(OpenVault& v, const fs::path& root, const std::string& rel, bool sync_baseline) {
  std::vector<FileConflict> ignored;
  return reindex_upsert_path_ext(v, root, rel, /*check_conflict=*/false, sync_baseline, ignored);
}

nb_core::Result<std::vector<FileConflict>> apply_changes(AppState& state, const fs::path& root,
                                                         const std::vector<VaultChange>& changes) {
  // Phase 1: the baselines as they are now.
  auto seen = state.with_vault([&](OpenVault& v) -> nb_core::Result<std::map<std::string, uint64_t>> {
    if (v.root != root) return nb_core::fail(other_vault(root));
    std::map<std::string, uint64_t> out;
    std::lock_guard lock(v.content_hashes_mu);
    for (auto& c : changes) {
      if (c.kind != ChangeKind::Upsert || !nb_vault::scan::is_scanned_note(c.path)) continue;
      auto it = v.content_hashes.find(c.path);
      if (it != v.content_hashes.end()) out.emplace(c.path, it->second);
    }
    return out;
  });
  if (!seen) return nb_core::fail(seen.error());

  // Phase 2: read and scan without the lock.
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail(std::move(vault.error()).context(fmt::format("opening {}", root.string())));
  auto paths = load_settings_paths_or_default(root);
  std::vector<PreparedChange> prepared;
  for (auto& c : changes) {
    if (!nb_vault::scan::is_scanned_note(c.path)) continue;
    if (c.kind == ChangeKind::Remove) {
      prepared.emplace_back(PreparedRemove{c.path});
      continue;
    }
    auto scanned = read_and_scan_lockfree(*vault, c.path, paths);
    if (!scanned) {
      prepared.emplace_back(PreparedRemove{c.path});
    } else {
      prepared.emplace_back(PreparedUpsert{c.path, std::move(scanned->second), scanned->first});
    }
  }

  // Phase 3: write the index for the vault that is open now, if it is still ours.
  return state.with_vault([&](OpenVault& v) -> nb_core::Result<std::vector<FileConflict>> {
    if (v.root != root) return nb_core::fail(other_vault(root));
    return apply_prepared(v, root, prepared, *seen);
  });
}

nb_core::Result<std::vector<VaultChange>> expand_removed_folders(AppState& state, const fs::path& root,
                                                                 std::vector<VaultChange> changes) {
  std::vector<std::string> removed;
  for (auto& c : changes)
    if (c.kind == ChangeKind::Remove && !c.path.empty()) removed.push_back(c.path);
  if (removed.empty()) return changes;
  // Each removed path is looked up as a folder in the path index: every save
  // removes its temporary file, and a list of all notes under the lock for
  // each would hold the next save up in a large vault.
  auto below = state.with_vault([&](OpenVault& v) -> nb_core::Result<std::vector<std::string>> {
    if (v.root != root) return nb_core::fail(other_vault(root));
    std::vector<std::string> out;
    for (auto& folder : removed) {
      auto paths = nb_index::queries::list_paths_under(v.conn, folder);
      if (!paths) return nb_core::fail(paths.error());
      out.insert(out.end(), std::make_move_iterator(paths->begin()), std::make_move_iterator(paths->end()));
    }
    return out;
  });
  if (!below) return nb_core::fail(below.error());
  for (auto& p : *below) changes.push_back({p, ChangeKind::Remove});
  return nb_vault::watcher::coalesce_batch(std::move(changes));
}

nb_core::Result<std::vector<VaultChange>> rescan_changes(AppState& state, const fs::path& root) {
  // A scan of a vault folder moved away (or unmounted) would find no note at
  // its path and take every note for removed: the rescan waits until the
  // folder is back.
  auto away = [&]() -> nb_core::Status {
    return state.with_vault([&](OpenVault& v) -> nb_core::Status {
      if (v.root != root) return nb_core::fail(other_vault(root));
      if (!v.dir.at_its_path()) return nb_core::fail("the vault folder {} is no longer at its path", root.string());
      return {};
    });
  };
  if (auto st = away(); !st) return std::unexpected(std::move(st.error()));
  auto known = state.with_vault([&](OpenVault& v) -> nb_core::Result<nb_vault::scan::KnownFiles> {
    if (v.root != root) return nb_core::fail(other_vault(root));
    auto rows = nb_index::queries::list_files(v.conn);
    if (!rows) return nb_core::fail(rows.error());
    nb_vault::scan::KnownFiles out;
    for (auto& row : *rows) out.emplace(row.path, std::pair{row.mtime, row.size});
    return out;
  });
  if (!known) return nb_core::fail(known.error());
  auto paths = load_settings_paths_or_default(root);
  auto scan = nb_vault::scan::scan_vault_incremental(root, paths, *known, [](size_t, const std::string&) {});
  if (auto st = away(); !st) return std::unexpected(std::move(st.error()));
  std::vector<VaultChange> out;
  for (auto& snap : scan.changed) out.push_back({snap.path, ChangeKind::Upsert});
  std::set<std::string> seen(scan.seen.begin(), scan.seen.end());
  for (auto& [path, meta] : *known)
    if (!seen.contains(path)) out.push_back({path, ChangeKind::Remove});
  return out;
}

void handle_watch_batch(AppHandle& app, AppState& state, const fs::path& root, nb_vault::WatchBatch batch) {
  auto is_ours = [&] { return state.vault_root() == root; };
  if (!is_ours()) {
    logger()->info("watcher batch dropped: another vault is open root={}", root.string());
    return;
  }
  std::vector<VaultChange> changes = std::move(batch.changes);
  // Whether this batch brings the index in step with the notes: only a
  // rescan applied in full does.
  bool complete = batch.rescan;
  if (batch.rescan) {
    if (auto found = rescan_changes(state, root)) {
      changes.insert(changes.end(), found->begin(), found->end());
      changes = nb_vault::watcher::coalesce_batch(std::move(changes));
    } else {
      logger()->warn("rescan after lost watcher events failed error={}", found.error().chain());
      index_fell_behind(app, state, root, found.error().message());
      complete = false;
    }
  }
  if (auto expanded = expand_removed_folders(state, root, changes)) {
    changes = std::move(*expanded);
  } else {
    logger()->warn("applying changes from watcher failed error={}", expanded.error().chain());
    index_fell_behind(app, state, root, expanded.error().message());
    complete = false;
  }
  if (changes.empty()) {
    if (complete) index_caught_up(app, state, root);
    return;
  }

  auto conflicts = apply_changes(state, root, changes);
  if (!is_ours()) return;  // another vault was opened meanwhile: nothing of this batch concerns it
  if (!conflicts) {
    logger()->warn("applying changes from watcher failed error={}", conflicts.error().chain());
    index_fell_behind(app, state, root, conflicts.error().message());
  } else {
    if (complete) index_caught_up(app, state, root);
    for (auto& c : *conflicts) app.emit("vault:file-conflict", nlohmann::ordered_json(c));
  }
  app.emit("vault:files-changed", nlohmann::ordered_json(changes));
}

nb_core::Result<std::unique_ptr<nb_vault::Watcher>> start_watcher(AppHandle& app, AppState& state, const fs::path& root,
                                                                  std::shared_ptr<nb_vault::InFlight> in_flight) {
  return nb_vault::Watcher::start(root, std::move(in_flight), [&app, &state, root](nb_vault::WatchBatch batch) {
    handle_watch_batch(app, state, root, std::move(batch));
  });
}

}  // namespace nimbra::indexing
