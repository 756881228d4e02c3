#include "reminders/reminders_twoway_run.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "nb_core/log.hpp"
#include "nb_core/vault.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/frontmatter.hpp"
#include "nb_vault/path_safety.hpp"
#include "reminders/reminders_capture.hpp"
#include "reminders/reminders_run_lock.hpp"
#include "reminders/reminders_shadow.hpp"
#include "reminders/reminders_twoway.hpp"
#include "reminders/reminders_vault_phases.hpp"
#include "reminders/trash_block_ids.hpp"
#include "settings/vault_init.hpp"
#include "tasks/today_marker.hpp"

namespace nimbra::reminders_twoway_run {

nlohmann::ordered_json to_json(const TwoWaySummary& s) {
  return nlohmann::ordered_json{{"created", s.created},
                                {"updated", s.updated},
                                {"deleted", s.deleted},
                                {"markedDone", s.marked_done},
                                {"confirmedDeleted", s.confirmed_deleted},
                                {"captured", s.captured},
                                {"fieldsPulled", s.fields_pulled},
                                {"skippedUnconfirmed", s.skipped_unconfirmed},
                                {"unchanged", s.unchanged},
                                {"duplicateBlockIds", s.duplicate_block_ids},
                                {"skippedUntagged", s.skipped_untagged},
                                {"openTasksWithoutId", s.open_tasks_without_id},
                                {"errors", s.errors},
                                {"overruled", s.overruled},
                                {"warnings", s.warnings},
                                {"recaptured", s.recaptured},
                                {"notices", s.notices}};
}

namespace {

namespace fs = std::filesystem;
namespace rb = reminders_bridge;
namespace rs = reminders_sync;
namespace tw = reminders_twoway;
namespace vp = reminders_vault_phases;
using Json = nlohmann::ordered_json;

auto logger() { return nb_core::log::get("nimbra::reminders"); }

// The block ids of the tasks in notes whose front matter says
// "reminders-sync: false" (any letter case, blanks around it). A note whose
// front matter cannot be read is not opted out.
std::set<std::string> opted_out_block_ids(const fs::path& root,
                                          const std::unordered_map<std::string, vp::LinkedTask>& linked) {
  std::set<std::string> out;
  auto dir = nb_core::VaultDir::open(root);
  if (!dir) return out;
  std::map<std::string, bool> opted_out;  // per note, read once
  for (const auto& [bid, task] : linked) {
    auto [it, fresh] = opted_out.try_emplace(task.file, false);
    if (fresh) {
      auto abs = nb_vault::path_safety::sanitize_relative(root, task.file);
      if (!abs) continue;
      auto value = nb_vault::frontmatter::read_frontmatter_field(*dir, *abs, "reminders-sync");
      if (!value || !*value) continue;
      std::string v(nb_core::unicode::trim_white(**value));
      for (auto& ch : v) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
      it->second = v == "false";
    }
    if (it->second) out.insert(bid);
  }
  return out;
}

void announce(AppHandle& app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  Json changes = Json::array();
  for (const auto& p : paths) changes.push_back(Json{{"path", p}, {"kind", "upsert"}});
  app.emit("vault:files-changed", changes);
}

struct Stamp {
  std::string reminder_id;
  std::string block_id;
  tw::FieldBaseline baseline;
};

bool vault_switched(const nb_core::Error& e) { return e.message() == vp::kVaultSwitched; }

// The page's name of a field.
std::string_view field_key(tw::Field f) {
  switch (f) {
    case tw::Field::Title:
      return "title";
    case tw::Field::List:
      return "list";
    case tw::Field::Due:
      return "due";
    case tw::Field::RemindOn:
      return "remindOn";
    case tw::Field::Priority:
      return "priority";
  }
  return "";
}

std::string_view field_name(tw::Field f) {
  switch (f) {
    case tw::Field::Title:
      return "Titel";
    case tw::Field::List:
      return "Liste";
    case tw::Field::Due:
      return "F\u00e4lligkeit";
    case tw::Field::RemindOn:
      return "Erinnerung";
    case tw::Field::Priority:
      return "Priorit\u00e4t";
  }
  return "";
}

// „Task“: Titel „Store's title“ aus der Aufgabenliste überschrieben – …
std::string overruled_text(const tw::Overruled& o) {
  constexpr std::string_view why = "auch in der Notiz ge\u00e4ndert, die Notiz gilt";
  if (!o.store_value)
    return fmt::format("\u201E{}\u201C: {} in der Aufgabenliste entfernt \u2013 {}", o.task, field_name(o.field), why);
  const std::string value =
      o.field == tw::Field::Priority ? "!" + *o.store_value : fmt::format("\u201E{}\u201C", *o.store_value);
  return fmt::format("\u201E{}\u201C: {} {} aus der Aufgabenliste \u00fcberschrieben \u2013 {}", o.task,
                     field_name(o.field), value, why);
}

std::string list_gone_text(const std::string& list, size_t tasks) {
  return fmt::format(
      "Liste \u201E{}\u201C ist nicht mehr unter den Aufgabenlisten: {} bis sie zur\u00fcckkommt "
      "oder die Verkn\u00fcpfung gel\u00f6st wird",
      list,
      tasks == 1 ? std::string("1 Aufgabe bleibt unver\u00e4ndert,")
                 : fmt::format("{} Aufgaben bleiben unver\u00e4ndert,", tasks));
}

std::string moved_back_text(const tw::Overruled& m) {
  return fmt::format(
      "\u201E{}\u201C: Liste \u201E{}\u201C ergibt keinen Tag \u2013 zur\u00fcck in die Liste der "
      "Aufgabe verschoben",
      m.task, m.store_value.value_or(""));
}

std::string repeating_text(size_t count) {
  return count == 1 ? std::string("1 sich wiederholende Erinnerung bleibt au\u00dferhalb des Abgleichs")
                    : fmt::format("{} sich wiederholende Erinnerungen bleiben au\u00dferhalb des Abgleichs", count);
}

}  // namespace

std::expected<TwoWaySummary, std::string> run(AppState& state, AppHandle& app) {
  const auto held = reminders::hold_run_lock();
  auto store = rb::store();

  if (auto a = rs::ensure_full_access(*store); !a) return std::unexpected(a.error());
  auto fetched = rs::fetch_all(
      *store, [](const std::string& e) { return "Erinnerungs-Listen nicht lesbar: " + e; },
      [](const std::string& title, const std::string& e) {
        return fmt::format("Liste \u201E{}\u201C nicht lesbar: {}", title, e);
      });
  if (!fetched) return std::unexpected(fetched.error());
  std::vector<rb::BridgeReminder> reminders = std::move(*fetched);

  auto snapshot = vp::read_task_index(state);
  if (!snapshot) return std::unexpected(snapshot.error().message());
  const fs::path& root = snapshot->root;
  auto desired = rs::desired_from_raw_lines(snapshot->raw_lines);
  const tw::Shadow shadow = reminders_shadow::load(root);

  // Which block id each reminder stands for is the shadow's to say, before
  // the exclusions look at the block ids.
  std::vector<tw::Relink> relinks = tw::apply_shadow_links(reminders, shadow);

  // Repeating reminders stay out: ticking their task would complete the
  // whole series, and a capture could not say when it repeats.
  std::set<std::string> repeating;
  size_t repeating_count = 0;
  for (const auto& r : reminders) {
    if (!r.repeats) continue;
    ++repeating_count;
    if (r.block_id) repeating.insert(*r.block_id);
  }
  std::erase_if(reminders, [](const rb::BridgeReminder& r) { return r.repeats; });
  tw::apply_block_id_exclusions(desired.specs, reminders, repeating);

  std::set<std::string> excluded;
  if (auto settings = vault_init::load_settings(root))
    excluded.insert(settings->ui.reminders_sync_excluded_contexts.begin(),
                    settings->ui.reminders_sync_excluded_contexts.end());
  tw::apply_context_exclusions(desired.specs, reminders, excluded);
  tw::apply_block_id_exclusions(desired.specs, reminders, opted_out_block_ids(root, snapshot->linked));

  // Markers lost from rewritten notes go back before any upsert looks for
  // them. A reminder that cannot be stamped sits this run out: it is neither
  // new nor safely linked.
  std::vector<std::string> relink_errors;
  for (const auto& link : relinks) {
    auto at = std::find_if(reminders.begin(), reminders.end(), [&](const auto& r) { return r.id == link.reminder_id; });
    if (at == reminders.end()) continue;  // excluded
    if (auto r = store->set_block_id(link.reminder_id, link.block_id); !r) {
      if (rb::is_timeout(r.error())) return std::unexpected(r.error());
      relink_errors.push_back(fmt::format("\u201E{}\u201C: {}", at->title, r.error()));
      reminders.erase(at);
    }
  }

  // Only this vault's reminders make a list take part: a marker of another
  // vault on the same store says nothing of this one.
  std::set<std::string> synced;
  std::set<std::string> carried;
  for (const auto& s : desired.specs) {
    synced.insert(s.list);
    if (s.block_id) carried.insert(*s.block_id);
  }
  for (const auto& r : reminders)
    if (r.block_id && (carried.contains(*r.block_id) || shadow.contains(*r.block_id))) synced.insert(r.list);
  tw::VaultFacts facts;
  facts.now = std::time(nullptr);
  for (const auto& [bid, task] : snapshot->linked) facts.present.insert(bid);
  std::set<std::string> missing;
  for (const auto& [bid, entry] : shadow)
    if (!facts.present.contains(bid)) missing.insert(bid);
  if (!missing.empty())
    if (auto dir = nb_core::VaultDir::open(root)) facts.in_trash = reminders::block_ids_in_trash(*dir, missing);
  tw::TwoWayPlan plan = tw::plan_two_way(desired.specs, reminders, shadow, synced, facts);

  // A pair the run makes leaves it with its baseline, and a reminder that
  // an upsert moved keeps its link under its new id.
  std::vector<std::pair<std::string, tw::ShadowEntry>> made;
  auto saved = [&](const reminders::ReminderSpec& spec, const rb::UpsertResult& result) {
    if (!spec.block_id) return;
    if (auto it = plan.resolved.find(*spec.block_id); it != plan.resolved.end()) {
      if (!result.created) it->second.reminder_id = result.id;
      return;
    }
    // What the store holds after the write: a day it cannot hold is none.
    if (result.created)
      made.emplace_back(
          *spec.block_id,
          tw::ShadowEntry{result.id, tw::FieldBaseline{spec.title, spec.list, reminders::storable_day(spec.due),
                                                       reminders::storable_day(spec.remind_on), spec.priority}});
  };
  std::vector<std::pair<std::string, tw::ShadowEntry>> captured;
  std::vector<std::pair<std::string, tw::ShadowEntry>> recaptured;
  // Pairs the run made are linked however it ends: they had no entry, and
  // without one the next run would take the vault's values over any edit
  // made in the store meanwhile.
  auto keep_pairs_made = [&] {
    if (made.empty() && captured.empty() && recaptured.empty()) return;
    tw::Shadow next = shadow;
    for (const auto& [bid, entry] : made) next.try_emplace(bid, entry);
    for (const auto& [bid, entry] : captured) next.try_emplace(bid, entry);
    for (const auto& [bid, entry] : recaptured) next[bid] = entry;
    reminders_shadow::save(root, next);
  };
  auto stop = [&](std::string error) {
    keep_pairs_made();
    return std::unexpected(std::move(error));
  };
  auto mirrored =
      rs::execute_plan(rs::MirrorPlan{std::move(plan.mirror_actions), plan.duplicate_block_ids, plan.unchanged}, *store,
                       reminders, saved);
  // A store that stopped answering ends the run before the vault is touched.
  if (mirrored.stopped) return stop(*mirrored.stopped);
  // A pair whose reminder was edited in the task app after the read is left
  // whole to the next run, which reads the edit: none of the read's values
  // reaches its task, and its baseline stays.
  const std::set<std::string> stale(mirrored.stale.begin(), mirrored.stale.end());
  for (const auto& bid : stale) {
    logger()->info("reminder changed during the run \u2192 its pair waits for the next run block={}", bid);
    plan.resolved.erase(bid);
  }
  auto stale_pair = [&](const tw::Overruled& o) { return stale.contains(o.block_id); };
  std::erase_if(plan.overruled, stale_pair);
  std::erase_if(plan.moved_back, stale_pair);
  std::erase_if(plan.vault_actions, [&](const tw::VaultAction& a) {
    if (auto* m = std::get_if<tw::MarkDone>(&a)) return stale.contains(m->block_id);
    if (auto* p = std::get_if<tw::PullFields>(&a)) return stale.contains(p->block_id);
    return false;
  });
  TwoWaySummary sum;
  sum.errors = std::move(mirrored.errors);
  sum.errors.insert(sum.errors.end(), relink_errors.begin(), relink_errors.end());
  sum.overruled = plan.overruled.size();
  for (const auto& o : plan.overruled) {
    sum.warnings.push_back(overruled_text(o));
    sum.notices.push_back(Json{{"kind", "overruled"},
                               {"task", o.task},
                               {"field", field_key(o.field)},
                               {"value", o.store_value ? Json(*o.store_value) : Json(nullptr)}});
  }
  for (const auto& m : plan.moved_back) {
    sum.warnings.push_back(moved_back_text(m));
    sum.notices.push_back(Json{{"kind", "movedBack"}, {"task", m.task}, {"list", m.store_value.value_or("")}});
  }
  if (repeating_count > 0) {
    sum.warnings.push_back(repeating_text(repeating_count));
    sum.notices.push_back(Json{{"kind", "repeating"}, {"count", repeating_count}});
  }
  sum.created = mirrored.created;
  sum.updated = mirrored.updated;
  sum.deleted = mirrored.deleted;
  sum.unchanged = mirrored.unchanged;
  sum.duplicate_block_ids = mirrored.duplicate_block_ids;
  sum.skipped_untagged = desired.untagged;
  sum.open_tasks_without_id = snapshot->open_tagged_without_id;

  // The vault actions, sorted; every confirmation asks the store before any
  // note is edited.
  std::vector<std::pair<std::string, bool>> done_list;  // (block id, confirmed)
  std::vector<std::pair<std::string, task_fields::FieldChange>> pull_list;
  std::vector<tw::Capture> captures;
  std::vector<std::string> unconfirmed;      // block ids whose reminder may still exist
  std::map<std::string, size_t> gone_lists;  // list title -> its tasks left alone
  auto list_of = [&](const std::string& bid) {
    if (auto it = shadow.find(bid); it != shadow.end() && it->second.baseline) return it->second.baseline->list;
    for (const auto& spec : desired.specs)
      if (spec.block_id == bid) return spec.list;
    return std::string();
  };
  for (auto& action : plan.vault_actions) {
    if (auto* m = std::get_if<tw::MarkDone>(&action)) {
      done_list.emplace_back(m->block_id, false);
    } else if (auto* cd = std::get_if<tw::ConfirmDeletion>(&action)) {
      auto found = store->get(cd->reminder_id);
      if (!found && rb::is_timeout(found.error())) return stop(found.error());
      if (!found) {
        ++sum.skipped_unconfirmed;
        unconfirmed.push_back(cd->block_id);
        logger()->warn("deletion confirm failed \u2192 task left untouched reminder={} error={}", cd->reminder_id,
                       found.error());
      } else if (found->list_removed) {
        // A deleted list took its reminders with it, not their tasks: the
        // link goes, and the next run makes the list and the reminder anew
        // as for any new tag.
        ++sum.skipped_unconfirmed;
      } else if (found->list_gone) {
        // A list gone from the store (an account removed, lists switched
        // off) is no deletion of its reminders: their tasks wait for it.
        ++sum.skipped_unconfirmed;
        unconfirmed.push_back(cd->block_id);
        ++gone_lists[list_of(cd->block_id)];
      } else if (!found->reminder || found->reminder->completed) {
        done_list.emplace_back(cd->block_id, true);
      } else {
        ++sum.skipped_unconfirmed;
        unconfirmed.push_back(cd->block_id);
      }
    } else if (auto* p = std::get_if<tw::PullFields>(&action)) {
      pull_list.emplace_back(p->block_id, p->change);
    } else {
      captures.push_back(std::move(std::get<tw::Capture>(action)));
    }
  }
  for (const auto& [list, tasks] : gone_lists) {
    logger()->warn("reminder list gone \u2192 its tasks left untouched list={} tasks={}", nb_core::log::clip(list),
                   tasks);
    sum.warnings.push_back(list_gone_text(list, tasks));
    sum.notices.push_back(Json{{"kind", "listGone"}, {"list", list}, {"tasks", tasks}});
  }
  const std::string today = today_marker::local_date(std::time(nullptr));

  // The field pull, then the ticking: a task completed in the task app with
  // other edits gets both, its tick addressed to the line as the pull left it.
  vp::FieldGroups pull_groups;
  std::unordered_map<std::string, std::string> pulled_raw;  // block id -> its line if the pull rewrites it
  for (auto& [bid, change] : pull_list) {
    auto it = snapshot->linked.find(bid);
    if (it == snapshot->linked.end()) continue;
    task_fields::FieldTarget target{it->second.raw, std::move(change), it->second.line};
    pulled_raw[bid] = task_fields::patch_fields_in_content(it->second.raw, {{target.raw, target.change, 1}}).content;
    pull_groups[it->second.file].push_back(std::move(target));
  }
  uint64_t skipped_pulls = 0;
  vp::Written pulled_lines;
  if (!pull_groups.empty()) {
    auto pulled = vp::pull_fields(state, root, pull_groups, sum.errors, sum.fields_pulled);
    if (!pulled) return stop(pulled.error().message());
    skipped_pulls = pulled->skipped;
    pulled_lines = std::move(pulled->written);
    announce(app, pulled_lines.notes);
  }

  vp::DoneGroups done_groups;
  std::vector<std::pair<const vp::LinkedTask*, bool>> ticking;  // (task, confirmed)
  for (const auto& [bid, confirmed] : done_list) {
    auto it = snapshot->linked.find(bid);
    if (it == snapshot->linked.end() || it->second.done) continue;
    const vp::LinkedTask& task = it->second;
    auto raw = pulled_raw.find(bid);
    const bool pulled = raw != pulled_raw.end() && pulled_lines.lines.contains({task.file, task.line});
    done_groups[task.file].push_back({pulled ? raw->second : task.raw, task.line});
    ticking.emplace_back(&task, confirmed);
  }
  if (!done_groups.empty()) {
    auto written = vp::mark_done(state, root, done_groups, today, sum.errors);
    if (!written) return stop(written.error().message());
    announce(app, written->notes);
    // Only a task really ticked counts: its line may have changed since the
    // index was read, or its note may be gone.
    for (const auto& [task, confirmed] : ticking)
      if (written->lines.contains({task->file, task->line})) ++(confirmed ? sum.confirmed_deleted : sum.marked_done);
  }

  // The capture of new reminders.
  std::vector<Stamp> stamps;
  if (!captures.empty()) {
    std::string inbox = nb_core::vault::VaultPaths{}.inbox;
    if (auto settings = vault_init::load_settings(root)) inbox = settings->paths.inbox;
    std::vector<std::string> new_lines;
    std::vector<Stamp> pending;
    for (const auto& cap : captures) {
      Stamp stamp{cap.reminder_id, cap.block_id,
                  tw::FieldBaseline{reminders_capture::sanitize_capture_title(cap.title), cap.list, cap.due,
                                    cap.remind_on, cap.priority}};
      if (!cap.recapture && snapshot->linked.contains(cap.block_id)) {
        // Its line reached the vault in an earlier run whose stamp failed.
        stamps.push_back(std::move(stamp));
        continue;
      }
      new_lines.push_back(reminders_capture::build_capture_line(cap.title, cap.list, cap.due, cap.remind_on,
                                                                cap.priority, cap.block_id));
      if (cap.recapture) {
        // It carries its marker already.
        ++sum.recaptured;
        recaptured.emplace_back(stamp.block_id, tw::ShadowEntry{stamp.reminder_id, std::move(stamp.baseline)});
        continue;
      }
      pending.push_back(std::move(stamp));
    }
    if (!new_lines.empty()) {
      auto appended = vp::append_to_inbox(state, root, inbox, new_lines);
      if (!appended && vault_switched(appended.error())) return stop(appended.error().message());
      if (!appended) {
        logger()->warn("capture append failed \u2192 not stamping error={}", appended.error().chain());
        sum.errors.push_back(appended.error().message());
        sum.recaptured = 0;
        recaptured.clear();
      } else {
        for (auto& s : pending) stamps.push_back(std::move(s));
        announce(app, {*appended});
      }
    }
  }
  for (auto& s : stamps) {
    if (auto r = store->set_block_id(s.reminder_id, s.block_id); !r) {
      logger()->warn("capture stamp failed reminder={} error={}", s.reminder_id, r.error());
      // Its line is in the vault: the next run finds it and stamps.
      if (rb::is_timeout(r.error())) {
        sum.errors.push_back(r.error());
        break;
      }
      continue;
    }
    ++sum.captured;
    captured.emplace_back(s.block_id, tw::ShadowEntry{s.reminder_id, std::move(s.baseline)});
  }

  // The baselines advance only after a run that did everything it planned.
  if (sum.errors.empty() && skipped_pulls == 0) {
    tw::Shadow next;
    for (auto& [bid, r] : plan.resolved)
      next[bid] = tw::ShadowEntry{r.reminder_id, tw::FieldBaseline{r.title, r.list, r.due, r.remind_on, r.priority}};
    for (auto& [bid, entry] : made) next.try_emplace(bid, std::move(entry));
    for (auto& [bid, entry] : captured) next[bid] = std::move(entry);
    for (auto& [bid, entry] : recaptured) next[bid] = std::move(entry);
    for (auto& [bid, entry] : plan.waiting) next.try_emplace(bid, std::move(entry));
    // A link whose reminder could not be confirmed gone stays known, so that
    // the next run asks again instead of making the reminder anew.
    for (const auto& bid : unconfirmed)
      if (auto it = shadow.find(bid); it != shadow.end()) next.try_emplace(bid, it->second);
    for (const auto& bid : stale)
      if (auto it = shadow.find(bid); it != shadow.end()) next.try_emplace(bid, it->second);
    reminders_shadow::save(root, next);
  } else {
    logger()->info("two-way sync had write errors \u2192 shadow baseline not advanced this run");
    keep_pairs_made();
  }
  return sum;
}

}  // namespace nimbra::reminders_twoway_run
