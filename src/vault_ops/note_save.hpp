#pragma once
// Reading and saving the notes the page edits, with content-hash conflict
// detection.
//
// The page sends the content hash it saw with its last read or save; a save
// whose expected hash no longer matches the disk writes nothing and replies
// with the disk content instead. Saves are atomic (a flushed temporary sibling
// renamed over the note) and the program's own writes (own_write.hpp): the
// watcher's registration comes right before the rename, so that only the
// rename's event is dropped as echo.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "nb_core/error.hpp"

namespace nimbra::vault_ops {

struct StaleConflict {
  std::string external_content;
  uint64_t external_hash = 0;
  // The note is no longer at its path ("missing": true; no text, hash 0).
  bool missing = false;
  // The disk text is the Reminders synchronisation's own write.
  bool by_sync = false;
};

struct SaveResult {
  std::string path;
  uint64_t bytes_written = 0;
  uint64_t content_hash = 0;
  std::optional<StaleConflict> stale;
};

// Nothing when `target` is not an existing regular file or holds bytes with
// the expected hash; the disk content when it differs. Error: "conflict-check
// read {target}: {why}"; a target that leads out of the vault is refused.
nb_core::Result<std::optional<StaleConflict>> detect_stale_overwrite(const nb_core::VaultDir& vault,
                                                                     const std::filesystem::path& target,
                                                                     uint64_t expected);

// The whole note as UTF-8 text and its content hash, under the vault lock;
// `set_baseline` records the hash for `rel`. Errors: the path checks, "reading {}: {}".
struct ReadNote {
  std::string content;
  uint64_t hash = 0;
};
nb_core::Result<ReadNote> read_note(AppState& state, const std::string& rel, bool set_baseline);

// Saves `content` to `rel` (see the header comment); emits `vault:files-changed`
// after the vault lock is released. The expected hash is checked before the
// temporary file is written and again right before it is renamed over the
// note, so an outside edit made while a large note is written is kept and
// answered as stale. A save with an expected hash, or with `must_exist` (an
// unguarded save of a note the page read), is refused as stale and missing
// when the note is no longer at its path; only other saves create missing
// folders. `after_temp_written` runs between the write and that second check
// (tests edit the note there).
nb_core::Result<SaveResult> write_note(AppHandle& app, AppState& state, const std::string& rel,
                                       const std::string& content, std::optional<uint64_t> expected_hash,
                                       bool must_exist = false, const std::function<void()>& after_temp_written = {});

}  // namespace nimbra::vault_ops
