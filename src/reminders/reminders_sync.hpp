#pragma once
// The one-way mirror of the vault's tagged tasks into the store: the desired
// reminders made from the index's task lines, the planner that compares them
// with the reminders found, and the execution of a plan through the store,
// which the two-way run shares.

#include <cstdint>
#include <string>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "reminders/reminders.hpp"
#include "reminders/reminders_bridge.hpp"

namespace nimbra::reminders_sync {

using reminders::ReminderSpec;
using reminders_bridge::BridgeReminder;

struct DesiredState {
  std::vector<ReminderSpec> specs;  // in line order, repeats and done tasks kept
  uint64_t untagged = 0;            // task lines left out for having no tag
};

// The specs of the tagged task lines among `raw_lines`; a line that is no
// task, or whose title is empty, counts nowhere.
DesiredState desired_from_raw_lines(const std::vector<std::string>& raw_lines);

struct Upsert {
  ReminderSpec spec;
  bool operator==(const Upsert&) const = default;
};
struct Delete {
  std::string id;
  bool operator==(const Delete&) const = default;
};
using MirrorAction = std::variant<Upsert, Delete>;

struct MirrorPlan {
  std::vector<MirrorAction> actions;  // in execution order
  uint64_t duplicate_block_ids = 0;
  uint64_t unchanged = 0;
};

struct MirrorSummary {
  uint64_t created = 0;
  uint64_t updated = 0;
  uint64_t deleted = 0;
  uint64_t unchanged = 0;
  uint64_t duplicate_block_ids = 0;
  uint64_t skipped_untagged = 0;
  int64_t open_tasks_without_id = 0;
  std::vector<std::string> errors;
  // Set when the store stopped answering: the actions after it were not
  // tried, and the run ends with this message.
  std::optional<std::string> stopped;
  // The block ids of upserts and deletions left undone because their
  // reminder changed in the store after the read the plan was made from.
  std::vector<std::string> stale;
};

// created, updated, deleted, unchanged, duplicateBlockIds, skippedUntagged,
// openTasksWithoutId, errors.
nlohmann::ordered_json to_json(const MirrorSummary& s);

// What the store must do so that it shows the specs and nothing else with a
// marker: upserts of new and changed specs (the first spec of a block id
// decides), deletions of reminders whose block id no spec has, and last the
// deletions of repeated markers. Reminders without a marker are never planned.
MirrorPlan plan_mirror_actions(const std::vector<ReminderSpec>& specs, const std::vector<BridgeReminder>& reminders);

// At most this many error texts, then one closing line.
inline constexpr size_t kMaxErrors = 25;

// Carries out the plan made from `read`, the reminders as the store was read
// for it, in order; a failed action is an error text and the others go on,
// unless the store did not answer in time: then it stops. Each upsert writes
// over the reminder `read` holds under its block id (the first), only while
// it stands as read, or makes a new one: the store is not searched again.
// A deletion, too, removes a reminder only while it stands as read.
// The untagged and without-id counts are left 0. `saved`, when given, hears
// of every upsert that went through, with the store's answer.
using UpsertSaved = std::function<void(const ReminderSpec&, const reminders_bridge::UpsertResult&)>;
MirrorSummary execute_plan(MirrorPlan plan, reminders_bridge::Store& store, const std::vector<BridgeReminder>& read,
                           const UpsertSaved& saved = {});

// Every reminder of every list, list after list; an error names the store's
// message (`list_error` formats a failing list's message from its title).
reminders_bridge::BridgeResult<std::vector<BridgeReminder>> fetch_all(
    reminders_bridge::Store& store, const std::function<std::string(const std::string&)>& lists_error,
    const std::function<std::string(const std::string& title, const std::string&)>& list_error);

// Reads the authorisation, asking once when it is undetermined; the error is
// the store's message or "auth:{status}".
reminders_bridge::BridgeResult<void> ensure_full_access(reminders_bridge::Store& store);

}  // namespace nimbra::reminders_sync
