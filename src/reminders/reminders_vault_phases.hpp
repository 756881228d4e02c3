#pragma once
// The four times the two-way run touches the vault, each one hold of the
// vault lock: it reads the task index, ticks tasks, pulls changed fields into
// task lines and appends the lines of new reminders to the inbox. Every note
// is read and written through the vault directory layer. The phases after
// the first work only on the vault the first one read: when another vault is
// open by then they write nothing and fail with `kVaultSwitched`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_state.hpp"
#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"
#include "tasks/task_done.hpp"
#include "tasks/task_fields.hpp"

namespace nimbra::reminders_vault_phases {

inline constexpr const char* kIndexNotReady =
    "Vault-Index noch nicht eingelesen \u2013 Synchronisierung nicht gestartet";
inline constexpr const char* kVaultSwitched =
    "Vault w\u00e4hrend der Synchronisierung gewechselt \u2013 Abgleich abgebrochen";

// Fails with `kIndexNotReady` until a scan of the whole vault has completed
// into this index: a new, wiped or rebuilt index lacks tasks that exist, and
// a run would take their reminders for stale.
nb_core::Status require_scanned_index(nb_index::Connection& conn);

// The task that carries one block id, from its index row.
struct LinkedTask {
  std::string file;
  std::string raw;
  uint32_t line = 0;  // 1-based; 0 matches no line
  bool done = false;
};

struct TaskIndexSnapshot {
  std::filesystem::path root;
  std::vector<std::string> raw_lines;                  // of every task with a block id, in index order
  std::unordered_map<std::string, LinkedTask> linked;  // the first row of each block id
  int64_t open_tagged_without_id = 0;
};

using DoneGroups = std::map<std::string, std::vector<task_done::DoneTarget>>;
using FieldGroups = std::map<std::string, std::vector<task_fields::FieldTarget>>;

// Phase 1. Fails with the index error, "no vault open" or `kIndexNotReady`.
nb_core::Result<TaskIndexSnapshot> read_task_index(AppState& state);

// What a phase wrote: the notes, in order, and the target lines it rewrote,
// as (note, 1-based line).
struct Written {
  std::vector<std::string> notes;
  std::set<std::pair<std::string, uint32_t>> lines;
};

// Phase 2: ticks the targets, note by note in path order. A note that cannot
// be resolved or read adds "{path}: {why}" to `errors` and is passed over; a
// failed write ends the phase with its error.
nb_core::Result<Written> mark_done(AppState& state, const std::filesystem::path& root, const DoneGroups& groups,
                                   std::string_view today, std::vector<std::string>& errors);

struct PullResult {
  Written written;
  uint64_t skipped = 0;  // targets whose line had changed or would not change
};

// Phase 3: patches the targets' fields as phase 2 ticks, adding the lines
// changed to `fields_pulled`.
nb_core::Result<PullResult> pull_fields(AppState& state, const std::filesystem::path& root, const FieldGroups& groups,
                                        std::vector<std::string>& errors, uint64_t& fields_pulled);

// Phase 4: appends each line and a line end to the inbox note, created when
// missing; a note whose first line ends with CR LF gets CR LF. The inbox path comes from the settings: one into the
// program's own folder ".nimbra" is refused like an unreadable inbox. The inbox's key.
nb_core::Result<std::string> append_to_inbox(AppState& state, const std::filesystem::path& root, std::string_view inbox,
                                             const std::vector<std::string>& lines);

}  // namespace nimbra::reminders_vault_phases
