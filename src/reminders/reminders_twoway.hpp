#pragma once
// The two-way planner: given the specs of the vault's tagged tasks, the
// reminders of the store, the baselines of the last clean run and the lists
// that take part, it decides per linked pair and per field which side wins
// (a three-way merge against the baseline), and what to write on each side.
// Pure; it touches neither the vault nor the store.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "reminders/reminders_sync.hpp"
#include "tasks/task_fields.hpp"

namespace nimbra::reminders_twoway {

using reminders::ReminderSpec;
using reminders_bridge::BridgeReminder;
using reminders_sync::MirrorAction;

// The agreed values of one linked pair at the end of the last clean run.
struct FieldBaseline {
  std::string title;
  std::string list;
  std::optional<std::string> due;
  std::optional<std::string> remind_on;
  uint8_t priority = 0;
  bool operator==(const FieldBaseline&) const = default;
};

struct ShadowEntry {
  std::string reminder_id;
  std::optional<FieldBaseline> baseline;
  // The pair's task was missing from the vault at the end of the last run:
  // its reminder goes only when the task is still missing at a later one,
  // `kAbsentGrace` after the run that first missed it (seconds since the
  // epoch; none in files of older versions, and then from the next run on).
  bool absent = false;
  std::optional<int64_t> absent_since;
  bool operator==(const ShadowEntry&) const = default;
};

// How long a missing task keeps its reminder at least. Runs follow every
// save, so two runs in a row can be seconds apart: a line cut in one note
// and pasted into another after typing there must find its reminder still.
inline constexpr std::chrono::minutes kAbsentGrace{10};

// Block id -> what the last run knew of its pair.
using Shadow = std::unordered_map<std::string, ShadowEntry>;

struct MarkDone {
  std::string block_id;
  bool operator==(const MarkDone&) const = default;
};
struct ConfirmDeletion {
  std::string block_id;
  std::string reminder_id;
  bool operator==(const ConfirmDeletion&) const = default;
};
// The reminder side's merged values for the task line; a field left as
// "keep" (or absent) does not change. The priority is a level: 0 none, 1 to 3
// for "!1" to "!3".
struct PullFields {
  std::string block_id;
  task_fields::FieldChange change;
  bool operator==(const PullFields&) const = default;
};
struct Capture {
  std::string reminder_id;
  std::string block_id;
  std::string title;  // as fetched, not sanitised
  std::string list;
  std::optional<std::string> due;
  std::optional<std::string> remind_on;
  uint8_t priority = 0;
  // A linked reminder whose task is gone from the vault while the reminder
  // was edited in the task app: its line comes back under its own block id,
  // which the reminder already carries.
  bool recapture = false;
  bool operator==(const Capture&) const = default;
};
using VaultAction = std::variant<MarkDone, ConfirmDeletion, PullFields, Capture>;

struct ResolvedBaseline {
  std::string reminder_id;
  std::string title;
  std::string list;
  std::optional<std::string> due;
  std::optional<std::string> remind_on;
  uint8_t priority = 0;
  bool operator==(const ResolvedBaseline&) const = default;
};

enum class Field { Title, List, Due, RemindOn, Priority };

// A field that both sides changed since the baseline, to different values:
// the task's value wins, and the store's is kept here so the user can see
// what was overruled. Dates are "YYYY-MM-DD" or none (cleared in the store);
// the priority is a task level, "1" to "3", or none.
struct Overruled {
  std::string block_id;
  std::string task;  // the task's title
  Field field = Field::Title;
  std::optional<std::string> store_value;
  bool operator==(const Overruled&) const = default;
};

struct TwoWayPlan {
  std::vector<MirrorAction> mirror_actions;
  std::vector<VaultAction> vault_actions;
  std::unordered_map<std::string, ResolvedBaseline> resolved;
  uint64_t unchanged = 0;
  uint64_t duplicate_block_ids = 0;
  std::vector<Overruled> overruled;  // in spec order
  // Reminders moved in the task app to a list whose title is no tag name:
  // they go back to their task's list. (Block id, task title, that list.)
  std::vector<Overruled> moved_back;
  // Links whose task is missing from the vault and whose reminder stays for
  // now; they go into the next shadow as they are here.
  std::vector<std::pair<std::string, ShadowEntry>> waiting;
};

// What the planner knows of the vault beyond the specs, and when it looks.
struct VaultFacts {
  // Block ids of every task line in the vault, excluded ones included.
  std::set<std::string> present;
  // Block ids found in the vault's trash.
  std::set<std::string> in_trash;
  // The time of the run, in seconds since the epoch.
  int64_t now = 0;
};

// A reminder the shadow knows by its store identity whose notes no longer
// carry its marker (rewritten in the task app): it is linked again, and its
// marker is to be written back.
struct Relink {
  std::string reminder_id;
  std::string block_id;
  bool operator==(const Relink&) const = default;
};

// Settles which block id each reminder stands for before planning, from the
// shadow's links: a reminder the shadow knows by its store identity stands
// for the block id the shadow has for it, whatever its notes say; a marker of
// a block id the shadow knows with another reminder links nothing, and that
// reminder counts as new; a marker of a block id the shadow does not know
// links as it is. Changes the reminders' block ids in place and returns those
// whose marker must be written back, in reminder order.
std::vector<Relink> apply_shadow_links(std::vector<BridgeReminder>& reminders, const Shadow& shadow);

// A text of ASCII letters, digits, '_' and '-' only, not empty: only a list
// with such a title can become a task's tag.
bool is_valid_tag_name(std::string_view s);

// The task level (0 none, 1 to 3) of a store priority: 0; 1 to 4; 5; 6 and up.
uint8_t priority_level(uint8_t priority);

// The three-way merge of one field: without a baseline, or when only the
// vault changed or both did, the vault's value; when only the remote changed,
// the remote's.
std::optional<std::string> merge3(const std::optional<std::string>& vault, const std::optional<std::string>& remote,
                                  const std::optional<std::optional<std::string>>& base);

// An open reminder without a marker in a synchronised list whose title is a
// valid tag name.
bool is_capturable(const BridgeReminder& r, const std::set<std::string>& synced_lists);

// Specs and reminders whose list is one of `excluded` leave the run.
void apply_context_exclusions(std::vector<ReminderSpec>& specs, std::vector<BridgeReminder>& reminders,
                              const std::set<std::string>& excluded);
// Specs and reminders carrying one of `excluded` as block id leave the run.
void apply_block_id_exclusions(std::vector<ReminderSpec>& specs, std::vector<BridgeReminder>& reminders,
                               const std::set<std::string>& excluded);

// The plan of one run. Mirror actions: the upserts of the task pass in spec
// order, then the deletions of stale reminders, then those of repeated
// markers. Vault actions: mark-done, field pulls and confirmations in spec
// order, then the captures in reminder order.
//
// Only what the shadow links is the vault's to delete: a reminder whose
// marker names a block id that no spec carries and the shadow does not know
// belongs to another vault on the same store and is left alone. A linked
// reminder whose task is missing goes at a later run that misses it too, once
// `kAbsentGrace` has passed since the first, never while the task sits in the
// vault's trash, and when it was edited
// in the task app since the baseline its task comes back into the inbox
// instead.
TwoWayPlan plan_two_way(const std::vector<ReminderSpec>& specs, const std::vector<BridgeReminder>& reminders,
                        const Shadow& shadow, const std::set<std::string>& synced_lists, const VaultFacts& vault = {});

// Whether one of the five fields of the reminder differs from the baseline.
bool edited_since(const BridgeReminder& r, const FieldBaseline& base);

}  // namespace nimbra::reminders_twoway
