/*
 * Turns task lines into wanted reminders, works out which store changes bring the reminders in
 * line with them, and carries such changes out. Planning compares lists in memory and does not
 * touch the store. Execution takes the plan together with the reminders it was made from, so that
 * each write can be checked against the state the plan assumed. Access and the flat list of
 * reminders have to be obtained before planning, and two helpers here supply them.
 */
#include "reminders/reminders_sync.hpp"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "nb_parser/task_line.hpp"

namespace nimbra::reminders_sync {

namespace rb = reminders_bridge;

DesiredState desired_from_raw_lines(const std::vector<std::string>& raw_lines) {
  DesiredState out;
  for (const auto& line : raw_lines) {
    auto task = nb_parser::task_line::parse_task_line(line);
    if (!task) continue;
    if (task->tags.empty()) {
      ++out.untagged;
      continue;
    }
    if (auto spec = reminders::task_to_reminder(*task, "Inbox")) out.specs.push_back(std::move(*spec));
  }
  return out;
}

nlohmann::ordered_json to_json(const MirrorSummary& s) {
  return nlohmann::ordered_json{{"created", s.created},
                                {"updated", s.updated},
                                {"deleted", s.deleted},
                                {"unchanged", s.unchanged},
                                {"duplicateBlockIds", s.duplicate_block_ids},
                                {"skippedUntagged", s.skipped_untagged},
                                {"openTasksWithoutId", s.open_tasks_without_id},
                                {"errors", s.errors}};
}

// Matches by block id alone. Example: reminders A1 and A2 both carry id a, and one spec has id a
// with A1's values; the plan counts one unchanged and deletes A2.
MirrorPlan plan_mirror_actions(const std::vector<ReminderSpec>& specs, const std::vector<BridgeReminder>& reminders) {
  MirrorPlan plan;
  std::unordered_map<std::string, const BridgeReminder*> standing;
  std::vector<MirrorAction> duplicate_deletes;
  for (const auto& r : reminders) {
    if (!r.block_id) continue;
    // emplace does not replace, so the first reminder of a block id stays the match and each later
    // one is queued for deletion.
    if (!standing.emplace(*r.block_id, &r).second) duplicate_deletes.push_back(Delete{r.id});
  }

  std::unordered_set<std::string> seen;
  for (const auto& spec : specs) {
    if (!spec.block_id) continue;
    // The id is noted before any other test, so a completed spec also protects its reminder from
    // the deletion pass below.
    if (!seen.insert(*spec.block_id).second) {
      ++plan.duplicate_block_ids;
      continue;
    }
    auto it = standing.find(*spec.block_id);
    if (it == standing.end()) {
      // A task that is already done and has no reminder gets none; one that has a reminder is
      // still compared, so that its tick reaches the store.
      if (!spec.completed) plan.actions.push_back(Upsert{spec});
      continue;
    }
    const BridgeReminder& r = *it->second;
    if (spec.list == r.list && spec.title == r.title && spec.due == r.due && spec.remind_on == r.remind_on &&
        spec.priority == r.priority && spec.completed == r.completed)
      ++plan.unchanged;
    else plan.actions.push_back(Upsert{spec});
  }

  for (const auto& r : reminders) {
    // Repeats are skipped by comparing addresses, as their deletions are already queued. at()
    // cannot throw here because the first loop entered every block id.
    if (!r.block_id || standing.at(*r.block_id) != &r) continue;
    if (!seen.contains(*r.block_id)) plan.actions.push_back(Delete{r.id});
  }
  for (auto& d : duplicate_deletes) plan.actions.push_back(std::move(d));
  return plan;
}

MirrorSummary execute_plan(MirrorPlan plan, rb::Store& store, const std::vector<BridgeReminder>& read,
                           const UpsertSaved& saved) {
  // Filled in read order with emplace, so the first reminder of a block id wins, the same choice
  // the planner makes.
  std::unordered_map<std::string, const BridgeReminder*> standing, by_id;
  for (const auto& r : read) {
    if (r.block_id) standing.emplace(*r.block_id, &r);
    by_id.emplace(r.id, &r);
  }
  MirrorSummary s;
  s.unchanged = plan.unchanged;
  s.duplicate_block_ids = plan.duplicate_block_ids;
  uint64_t overflow = 0;
  // Failures past the limit are only counted. With 27 failures the list ends up with 25 texts and
  // a closing line that speaks of 2 more.
  auto failed = [&](std::string text) {
    if (s.errors.size() < kMaxErrors) s.errors.push_back(std::move(text));
    else ++overflow;
  };
  for (auto& action : plan.actions) {
    if (auto* up = std::get_if<Upsert>(&action)) {
      // With read set and no reminder filled in, the store learns that the read found nothing
      // under this block id.
      rb::Seen seen{.read = true};
      if (up->spec.block_id)
        if (auto it = standing.find(*up->spec.block_id); it != standing.end()) seen.reminder = *it->second;
      auto r = store.upsert(up->spec, seen);
      if (!r) {
        failed(fmt::format("\u201E{}\u201C: {}", up->spec.title, r.error()));
        // The timeout is listed as an error first and then ends the loop, so the summary holds
        // both the text and the stop.
        if (rb::is_timeout(r.error())) {
          s.stopped = r.error();
          break;
        }
        continue;
      }
      // A stale upsert is neither an error nor a success: no count changes and saved is not
      // called, so a caller does not record it as written.
      if (r->stale) {
        if (up->spec.block_id) s.stale.push_back(*up->spec.block_id);
        continue;
      }
      ++(r->created ? s.created : s.updated);
      if (saved) saved(up->spec, *r);
    } else {
      const auto& id = std::get<Delete>(action).id;
      const auto seen = by_id.find(id);
      const BridgeReminder* as_read = seen != by_id.end() ? seen->second : nullptr;
      // Three outcomes: an error is listed, false means nothing was removed and the block id is
      // noted as stale, and true counts as a deletion.
      if (auto r = store.remove(id, as_read); !r) {
        failed(fmt::format("delete {}: {}", id, r.error()));
        if (rb::is_timeout(r.error())) {
          s.stopped = r.error();
          break;
        }
      } else if (!*r) {
        if (as_read && as_read->block_id) s.stale.push_back(*as_read->block_id);
      } else {
        ++s.deleted;
      }
    }
  }
  if (overflow > 0) s.errors.push_back(fmt::format("\u2026 und {} weitere Fehler", overflow));
  return s;
}

rb::BridgeResult<std::vector<BridgeReminder>> fetch_all(
    rb::Store& store, const std::function<std::string(const std::string&)>& lists_error,
    const std::function<std::string(const std::string&, const std::string&)>& list_error) {
  auto lists = store.lists();
  if (!lists) return std::unexpected(lists_error(lists.error()));
  std::vector<BridgeReminder> all;
  for (const auto& l : *lists) {
    auto items = store.fetch(l.id);
    // One failing list gives up the whole read. With a partial result the planner would take the
    // missing reminders for absent and create them again.
    if (!items) return std::unexpected(list_error(l.title, items.error()));
    all.insert(all.end(), std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
  }
  return all;
}

rb::BridgeResult<void> ensure_full_access(rb::Store& store) {
  auto status = rb::read_status(store);
  if (status == rb::AuthStatus::NotDetermined) {
    auto asked = store.request_access();
    if (!asked) return std::unexpected(asked.error());
    // The answer to the request replaces the status and passes the same test as one that was
    // settled before; anything short of full access is an error.
    status = *asked;
  }
  if (status != rb::AuthStatus::Full) return std::unexpected("auth:" + std::string(rb::status_word(status)));
  return {};
}

}  // namespace nimbra::reminders_sync
