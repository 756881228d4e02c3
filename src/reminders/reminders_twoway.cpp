/*
 * Merges tasks and reminders field by field against the baseline of an earlier run and plans the
 * changes for both sides, carrying none of them out. Exclusions and shadow links prepare the two
 * lists; the planner goes by block ids alone, so the links must be settled before it runs. It
 * first pairs specs with reminders, then judges linked reminders whose task is missing, then drops
 * repeated markers and last captures new reminders. The ids gathered while pairing decide what the
 * later passes may touch.
 */
#include "reminders/reminders_twoway.hpp"

#include <algorithm>
#include <unordered_set>

#include "reminders/reminders_capture.hpp"

namespace nimbra::reminders_twoway {
namespace {

using task_fields::DateChange;

// The vault wins whenever there is no baseline or both sides changed. With base A, vault A and
// remote B the result is B; with vault C and remote B it is C.
template <class T>
T merge(const T& vault, const T& remote, const std::optional<T>& base) {
  if (!base || remote == *base) return vault;
  if (vault == *base) return remote;
  return vault;
}

// Both sides changed the field since the baseline, each to its own value.
template <class T>
bool overruled(const T& vault, const T& remote, const std::optional<T>& base) {
  // Equal new values are agreement, not a conflict. Without a baseline nothing is reported, since
  // it is unknown which side changed.
  return base && remote != *base && vault != *base && vault != remote;
}

template <class T, class F>
std::optional<T> base_of(const std::optional<FieldBaseline>& b, F&& field) {
  // The outer empty value means that no baseline exists. For a day field the inner value may be
  // empty too, which means the baseline had no day.
  if (!b) return std::nullopt;
  return field(*b);
}

// The store's value that stands for a task level.
uint8_t store_priority(uint8_t level) {
  // Each value maps back to its own level through priority_level: 1 to 1, 5 to 2 and 9 to 3.
  // Levels above 3 are treated as 3 to stay inside the table.
  constexpr uint8_t values[] = {0, 1, 5, 9};
  return values[std::min<uint8_t>(level, 3)];
}

// Compares with the day as typed in the task: a resolved day that differs is set, a missing one
// clears what the task has, and two missing ones change nothing.
DateChange date_change(const std::optional<std::string>& resolved, const std::optional<std::string>& task) {
  if (!resolved) return task ? DateChange::clear() : DateChange{};
  if (resolved != task) return DateChange::set(*resolved);
  return DateChange{};
}

}  // namespace

// ASCII letters, digits, underscore and hyphen pass; a list called Büro fails, and so does an
// empty name.
bool is_valid_tag_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// 0 means no priority, 1 to 4 give level 1, 5 gives 2, and everything from 6 up gives 3.
uint8_t priority_level(uint8_t p) {
  if (p == 0) return 0;
  if (p <= 4) return 1;
  if (p == 5) return 2;
  return 3;
}

// An empty outer base means no baseline, so the vault's value stands. A base that holds an empty
// value, with an empty vault and a remote day, yields the remote day.
std::optional<std::string> merge3(const std::optional<std::string>& vault, const std::optional<std::string>& remote,
                                  const std::optional<std::optional<std::string>>& base) {
  return merge(vault, remote, base);
}

// The list name becomes the tag of the new task line, so it has to be a valid tag name as well as
// a synced list.
bool is_capturable(const BridgeReminder& r, const std::set<std::string>& synced_lists) {
  return !r.block_id && !r.completed && !synced_lists.empty() && synced_lists.contains(r.list) &&
         is_valid_tag_name(r.list);
}

// Each side is filtered by its own list. A linked reminder still lying in another list than its
// excluded task therefore stays, and the planner deletes it if the vault still has the task.
void apply_context_exclusions(std::vector<ReminderSpec>& specs, std::vector<BridgeReminder>& reminders,
                              const std::set<std::string>& excluded) {
  if (excluded.empty()) return;
  std::erase_if(specs, [&](const ReminderSpec& s) { return excluded.contains(s.list); });
  std::erase_if(reminders, [&](const BridgeReminder& r) { return excluded.contains(r.list); });
}

// Entries without a block id are never excluded here. Removing an id from both sides keeps the
// planner from reading one side's absence as a deletion.
void apply_block_id_exclusions(std::vector<ReminderSpec>& specs, std::vector<BridgeReminder>& reminders,
                               const std::set<std::string>& excluded) {
  if (excluded.empty()) return;
  std::erase_if(specs, [&](const ReminderSpec& s) { return s.block_id && excluded.contains(*s.block_id); });
  std::erase_if(reminders, [&](const BridgeReminder& r) { return r.block_id && excluded.contains(*r.block_id); });
}

// The shadow decides which reminder a block id belongs to, ahead of the marker found on the
// reminder itself. The lookup table points into the shadow's keys, so the shadow must stay
// unchanged during the call.
std::vector<Relink> apply_shadow_links(std::vector<BridgeReminder>& reminders, const Shadow& shadow) {
  std::unordered_map<std::string_view, const std::string*> known;  // item identity -> block id
  for (const auto& [bid, entry] : shadow) known.try_emplace(reminders_bridge::item_identity(entry.reminder_id), &bid);
  std::vector<Relink> relinks;
  for (auto& r : reminders) {
    if (auto it = known.find(reminders_bridge::item_identity(r.id)); it != known.end()) {
      // A missing marker counts as different too, so the relink covers both a lost and a changed
      // one.
      if (r.block_id != *it->second) relinks.push_back(Relink{r.id, *it->second});
      r.block_id = *it->second;
    } else if (r.block_id && shadow.contains(*r.block_id)) {
      // The marker belongs to another item in the shadow, so this reminder is a copy. Without a
      // block id it can be captured as a task of its own.
      r.block_id.reset();
    }
  }
  return relinks;
}

// The title is sanitised before comparing because baselines hold task text, and priorities are
// compared by level, so a move from 2 to 4 is no edit.
bool edited_since(const BridgeReminder& r, const FieldBaseline& base) {
  return reminders_capture::sanitize_capture_title(r.title) != base.title || r.list != base.list || r.due != base.due ||
         r.remind_on != base.remind_on || priority_level(r.priority) != priority_level(base.priority);
}

TwoWayPlan plan_two_way(const std::vector<ReminderSpec>& specs, const std::vector<BridgeReminder>& reminders,
                        const Shadow& shadow, const std::set<std::string>& synced_lists, const VaultFacts& vault) {
  namespace rc = reminders_capture;
  TwoWayPlan plan;

  // The ids that uncaptured reminders would receive. A task that already carries one of them came
  // from such a reminder, and without this set the spec loop would create a second reminder for
  // it.
  std::unordered_set<std::string> capture_ids;
  for (const auto& r : reminders)
    if (is_capturable(r, synced_lists)) capture_ids.insert(rc::capture_block_id(r.id));

  // The first reminder of a block id supplies the fields, while completed is true as soon as any
  // of its copies is ticked.
  struct Standing {
    const BridgeReminder* reminder;
    bool completed;
  };
  std::unordered_map<std::string, Standing> index;
  std::vector<const BridgeReminder*> repeated;
  for (const auto& r : reminders) {
    if (!r.block_id) continue;
    auto [it, fresh] = index.emplace(*r.block_id, Standing{&r, r.completed});
    if (fresh) continue;
    it->second.completed = it->second.completed || r.completed;
    repeated.push_back(&r);
  }

  // Block ids that some spec holds, completed ones included; the later passes use it to tell a
  // missing task from a present one.
  std::unordered_set<std::string> carried;
  for (const auto& spec : specs) {
    if (!spec.block_id) continue;
    const std::string& bid = *spec.block_id;
    if (!carried.insert(bid).second) {
      ++plan.duplicate_block_ids;
      continue;
    }
    auto match = index.find(bid);
    const auto entry = shadow.find(bid);
    if (match == index.end()) {
      if (spec.completed || capture_ids.contains(bid)) continue;
      // A link without its reminder means that the reminder has gone from the store, so the vault
      // side is asked to confirm instead of the reminder being made anew. Without a link the task
      // is new to the store.
      if (entry != shadow.end()) plan.vault_actions.push_back(ConfirmDeletion{bid, entry->second.reminder_id});
      else plan.mirror_actions.push_back(reminders_sync::Upsert{spec});
      continue;
    }

    const BridgeReminder& r = *match->second.reminder;
    const std::optional<FieldBaseline> base =
        entry != shadow.end() ? entry->second.baseline : std::optional<FieldBaseline>();
    const bool remote_done = match->second.completed;
    const bool mark_done = remote_done && !spec.completed;
    if (mark_done) plan.vault_actions.push_back(MarkDone{bid});
    const bool done = remote_done || spec.completed;
    const std::string remote_title = rc::sanitize_capture_title(r.title);

    // Starts from the task's values; the merges below replace the fields the store may have
    // changed.
    ResolvedBaseline res{
        r.id,         spec.title, spec.list, reminders::storable_day(spec.due), reminders::storable_day(spec.remind_on),
        spec.priority};
    // Priorities are merged by task level: the store keeps ten values and a
    // task three, so a store value within the task's level is no change on
    // either side, and it stays as the user set it.
    const uint8_t task_level = priority_level(spec.priority);
    const uint8_t remote_level = priority_level(r.priority);
    uint8_t level = task_level;
    // Each field takes the side that alone changed it, whether or not the
    // pair was completed on the way: ticking a task is no edit of its title.
    {
      auto lost = [&](Field field, std::optional<std::string> store_value) {
        plan.overruled.push_back(Overruled{bid, spec.title, field, std::move(store_value)});
      };
      // A list whose name cannot be a tag cannot be taken over by the task. The task's list stays
      // in the result, and the difference later causes an upsert that moves the reminder back.
      if (is_valid_tag_name(r.list)) {
        const auto base_list = base_of<std::string>(base, [](auto& b) { return b.list; });
        res.list = merge(spec.list, r.list, base_list);
        if (overruled(spec.list, r.list, base_list)) lost(Field::List, r.list);
      } else if (r.list != spec.list) {
        plan.moved_back.push_back(Overruled{bid, spec.title, Field::List, r.list});
      }
      const auto base_title = base_of<std::string>(base, [](auto& b) { return b.title; });
      // Merging the sanitised title keeps characters that were merely defused from looking like an
      // edit, while the overruled note carries the title as the store has it.
      res.title = merge(spec.title, remote_title, base_title);
      if (overruled(spec.title, remote_title, base_title)) lost(Field::Title, r.title);
      // A day the store cannot hold stands in the task as typed and counts
      // as none on the store's side: it is no change, and only a day set in
      // the task app replaces it.
      const auto base_due = base_of<std::optional<std::string>>(base, [](auto& b) { return b.due; });
      const auto task_due = reminders::storable_day(spec.due);
      res.due = merge(task_due, r.due, base_due);
      if (overruled(task_due, r.due, base_due)) lost(Field::Due, r.due);
      const auto base_remind = base_of<std::optional<std::string>>(base, [](auto& b) { return b.remind_on; });
      const auto task_remind = reminders::storable_day(spec.remind_on);
      res.remind_on = merge(task_remind, r.remind_on, base_remind);
      if (overruled(task_remind, r.remind_on, base_remind)) lost(Field::RemindOn, r.remind_on);
      const auto base_level = base_of<uint8_t>(base, [](auto& b) { return priority_level(b.priority); });
      level = merge(task_level, remote_level, base_level);
      if (overruled(task_level, remote_level, base_level))
        lost(Field::Priority, remote_level == 0 ? std::nullopt : std::optional(std::to_string(remote_level)));
    }
    // With a store value of 3 and a resolved level of 1 the 3 is kept; if the level becomes 2, the
    // store gets 5.
    res.priority = remote_level == level ? r.priority : store_priority(level);

    // Collects only the fields in which the result differs from the task, so the others in the
    // task line are left as they are.
    task_fields::FieldChange change;
    if (res.title != spec.title) change.title = res.title;
    if (res.list != spec.list) change.list = res.list;
    if (res.due != reminders::storable_day(spec.due)) change.due = date_change(res.due, spec.due);
    if (res.remind_on != reminders::storable_day(spec.remind_on))
      change.visible_from = date_change(res.remind_on, spec.remind_on);
    if (level != task_level) change.priority = level;
    const bool pulled = change != task_fields::FieldChange{};
    if (pulled) plan.vault_actions.push_back(PullFields{bid, change});

    // Independent of the pull above: if the title changed in the store and the due day in the
    // task, one pair gets both a pull and an upsert. A title that differs only by sanitising does
    // not cause a write.
    const bool in_step = res.title == remote_title && res.list == r.list && res.due == r.due &&
                         res.remind_on == r.remind_on && level == remote_level && remote_done == done;
    if (in_step) {
      // Counted only if neither side gets an action; a pair that was just pulled or ticked is in
      // step but not unchanged.
      if (!pulled && !mark_done) ++plan.unchanged;
    } else {
      plan.mirror_actions.push_back(reminders_sync::Upsert{
          ReminderSpec{res.list, res.title, res.due, res.remind_on, res.priority, done, spec.block_id}});
    }
    // Moved last, as the comparisons and the upsert above still read it.
    plan.resolved[bid] = std::move(res);
  }

  for (const auto& r : reminders) {
    if (!r.block_id || index.at(*r.block_id).reminder != &r) continue;
    const std::string& bid = *r.block_id;
    const auto entry = shadow.find(bid);
    // A marker the shadow does not know was not linked by an earlier run, so its reminder is left
    // alone.
    if (carried.contains(bid) || entry == shadow.end()) continue;
    const ShadowEntry& link = entry->second;
    // A task moved into an excluded context is still in the vault: its
    // reminder leaves the store at once.
    if (vault.present.contains(bid)) {
      plan.mirror_actions.push_back(reminders_sync::Delete{r.id});
    } else if (vault.in_trash.contains(bid)) {
      // Being in the trash clears the absence, so a task that later vanishes from there too starts
      // a full wait again.
      plan.waiting.emplace_back(bid, ShadowEntry{link.reminder_id, link.baseline, false, std::nullopt});
    } else if (!link.absent || !link.absent_since || *link.absent_since > vault.now) {
      // The first run that misses the task starts the wait; so does one
      // whose clock was set back before the time recorded.
      plan.waiting.emplace_back(bid, ShadowEntry{link.reminder_id, link.baseline, true, vault.now});
    } else if (vault.now - *link.absent_since < std::chrono::seconds(kAbsentGrace).count()) {
      // The entry goes on unchanged, which keeps the original start. With absent_since 1000 and
      // now 1600, 600 seconds are held against the grace period; a renewed start would never let
      // it run out.
      plan.waiting.emplace_back(bid, link);
    } else if (!index.at(bid).completed && link.baseline && edited_since(r, *link.baseline)) {
      // After the wait, an open reminder edited since its baseline comes back as a task under its
      // old block id, so the edit is not lost. A list that cannot be a tag is replaced by the
      // baseline's.
      const std::string list = is_valid_tag_name(r.list) ? r.list : link.baseline->list;
      plan.vault_actions.push_back(Capture{r.id, bid, r.title, list, r.due, r.remind_on, r.priority, true});
    } else {
      // Reached after the wait when the reminder is completed, unedited, or has no baseline to
      // show an edit.
      plan.mirror_actions.push_back(reminders_sync::Delete{r.id});
    }
  }
  // Runs after both passes so that carried is complete. Copies go even while the first reminder is
  // still waiting; copies of an id that neither a task nor the shadow knows stay.
  for (const auto* r : repeated)
    if (carried.contains(*r->block_id) || shadow.contains(*r->block_id))
      plan.mirror_actions.push_back(reminders_sync::Delete{r->id});

  // The block id is computed from the reminder's id, so planning the same capture again in a later
  // run gives the same id.
  for (const auto& r : reminders)
    if (is_capturable(r, synced_lists))
      plan.vault_actions.push_back(
          Capture{r.id, rc::capture_block_id(r.id), r.title, r.list, r.due, r.remind_on, r.priority});
  return plan;
}

}  // namespace nimbra::reminders_twoway
