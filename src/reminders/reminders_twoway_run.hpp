#pragma once
// The two-way synchronisation run: both sides read anew, the user's
// exclusions applied, the planner's decisions carried out in the store and in
// the vault, new reminders captured into the inbox, and the baselines saved
// only after a run without errors.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"

namespace nimbra::reminders_twoway_run {

struct TwoWaySummary {
  uint64_t created = 0;
  uint64_t updated = 0;
  uint64_t deleted = 0;
  uint64_t marked_done = 0;
  uint64_t confirmed_deleted = 0;
  uint64_t captured = 0;
  uint64_t fields_pulled = 0;
  uint64_t skipped_unconfirmed = 0;
  uint64_t unchanged = 0;
  uint64_t duplicate_block_ids = 0;
  uint64_t skipped_untagged = 0;
  int64_t open_tasks_without_id = 0;
  std::vector<std::string> errors;
  // Fields changed in the store that the vault's own change of the same
  // field overruled; each has a text in `warnings`.
  uint64_t overruled = 0;
  // What the user should know of a run that went through: overruled values,
  // lists that are gone. They do not hold the baselines back.
  std::vector<std::string> warnings;
  // Reminders edited in the task app whose task had gone from the vault:
  // their task came back into the inbox.
  uint64_t recaptured = 0;
  // The warnings for the page, one object each, by kind: "overruled" (task,
  // field, value), "movedBack" (task, list), "listGone" (list, tasks),
  // "repeating" (count); the page words them in its language.
  std::vector<nlohmann::ordered_json> notices;
};

// created, updated, deleted, markedDone, confirmedDeleted, captured,
// fieldsPulled, skippedUnconfirmed, unchanged, duplicateBlockIds,
// skippedUntagged, openTasksWithoutId, errors, overruled, warnings, recaptured, notices.
nlohmann::ordered_json to_json(const TwoWaySummary& s);

// One run against the open vault and the current store; what it did, or the
// message of the failure that stopped it (nothing is saved then).
std::expected<TwoWaySummary, std::string> run(AppState& state, AppHandle& app);

}  // namespace nimbra::reminders_twoway_run
