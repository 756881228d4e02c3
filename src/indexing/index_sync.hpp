#pragma once
// Keeping the index in step with the notes: the re-index after the program's
// own writes, and the watcher's application of outside changes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "nb_core/error.hpp"
#include "nb_vault/watcher.hpp"

namespace nimbra::indexing {

// Re-indexes one note after an own write (rows replaced, or deleted when the
// file is gone); with `sync_baseline` its hash baseline follows the disk. The
// caller holds the vault lock.
nb_core::Status reindex_note(OpenVault& v, const std::filesystem::path& root, const std::string& rel,
                             bool sync_baseline);

// Applies a batch of outside changes to the index of the vault at `root`:
// baselines copied under the lock, the notes read and scanned without it, the
// index written under it again (a note whose baseline changed in between is
// read once more). Returns the notes whose disk content no longer matches their
// baseline. A batch whose vault is no longer the open one changes nothing.
nb_core::Result<std::vector<nb_vault::FileConflict>> apply_changes(AppState& state, const std::filesystem::path& root,
                                                                   const std::vector<nb_vault::VaultChange>& changes);

// The batch with, for every removed path, a removal of each indexed note below
// it (a folder deleted or moved away), coalesced.
nb_core::Result<std::vector<nb_vault::VaultChange>> expand_removed_folders(AppState& state,
                                                                           const std::filesystem::path& root,
                                                                           std::vector<nb_vault::VaultChange> changes);

// The notes that differ between the vault and its index (new or changed by
// modification time and size: upsert; indexed but gone: remove). Used when the
// watcher lost events.
nb_core::Result<std::vector<nb_vault::VaultChange>> rescan_changes(AppState& state, const std::filesystem::path& root);

// One watcher batch: applied, then `vault:file-conflict` per conflict and
// `vault:files-changed` with the batch. Dropped when another vault is open.
void handle_watch_batch(AppHandle& app, AppState& state, const std::filesystem::path& root, nb_vault::WatchBatch batch);

// Starts the watcher of the vault at `root`, its batches handled as above.
// Errors: "creating debouncer", "watching {root}".
nb_core::Result<std::unique_ptr<nb_vault::Watcher>> start_watcher(AppHandle& app, AppState& state,
                                                                  const std::filesystem::path& root,
                                                                  std::shared_ptr<nb_vault::InFlight> in_flight);

}  // namespace nimbra::indexing
