// The page's one-way mirror and block-id backfill commands.

#include <map>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_core/log.hpp"
#include "nb_index/queries.hpp"
#include "nb_vault/path_safety.hpp"
#include "reminders/reminders_run_lock.hpp"
#include "reminders/reminders_sync.hpp"
#include "reminders/reminders_vault_phases.hpp"
#include "reminders/vault_notes.hpp"
#include "tasks/block_ids.hpp"

namespace nimbra::commands {
namespace {

namespace rb = reminders_bridge;
namespace rs = reminders_sync;
using Json = nlohmann::ordered_json;

auto logger() { return nb_core::log::get("nimbra::reminders"); }

// What the mirror needs from the index, copied out so that the work on the task store runs after
// with_vault has returned.
struct MirrorIndex {
  std::vector<std::string> raw_lines;
  int64_t open_without_id = 0;
};

Reply mirror_now(const Call& c) {
  // Held until the function returns, so a mirror run and a backfill cannot overlap. Both commands
  // take it before the vault; keep that order in new code.
  const auto held = reminders::hold_run_lock();
  auto store = rb::store();
  if (auto a = rs::ensure_full_access(*store); !a) return std::unexpected(Json(a.error()));

  auto index = c.state.with_vault([](OpenVault& v) -> nb_core::Result<MirrorIndex> {
    // The plan is built from the indexed lines, so an index that has not been scanned is refused
    // rather than mirrored as a short list.
    if (auto ready = reminders_vault_phases::require_scanned_index(v.conn); !ready)
      return std::unexpected(ready.error());
    MirrorIndex out;
    auto rows = nb_index::queries::tasks_with_block_ids(v.conn);
    if (!rows) return std::unexpected(rows.error());
    for (auto& r : *rows) out.raw_lines.push_back(std::move(r.raw));
    auto count = nb_index::queries::count_tagged_tasks_without_block_id(v.conn);
    if (!count) return std::unexpected(count.error());
    out.open_without_id = *count;
    return out;
  });
  if (!index) return std::unexpected(err(index.error()));

  auto desired = rs::desired_from_raw_lines(index->raw_lines);
  // The two functions shape the errors of fetch_all; both pass the error text on unchanged.
  auto found = rs::fetch_all(
      *store, [](const std::string& e) { return e; }, [](const std::string&, const std::string& e) { return e; });
  if (!found) return std::unexpected(Json(found.error()));

  auto summary = rs::execute_plan(rs::plan_mirror_actions(desired.specs, *found), *store, *found);
  // These two counts come from the parsing and the index, so they are filled in after the plan has
  // run.
  summary.skipped_untagged = desired.untagged;
  summary.open_tasks_without_id = index->open_without_id;
  return rs::to_json(summary);
}

struct Backfill {
  uint64_t assigned = 0;
  uint64_t skipped = 0;
  std::vector<std::string> touched;
};

Reply assign_block_ids(const Call& c) {
  const auto held = reminders::hold_run_lock();
  auto done = c.state.with_vault([](OpenVault& v) -> nb_core::Result<Backfill> {
    auto rows = nb_index::queries::tagged_tasks_without_block_id(v.conn);
    if (!rows) return std::unexpected(rows.error());
    // Grouping by file means one read and at most one write per note: three tasks in one note
    // become three targets of a single pass.
    std::map<std::string, std::vector<block_ids::BackfillTarget>> work;
    // A line number below 1 becomes 0 before the cast; -1 would otherwise wrap to 4294967295.
    for (auto& r : *rows) work[r.file].push_back({std::move(r.raw), static_cast<uint32_t>(r.line > 0 ? r.line : 0)});

    Backfill out;
    for (const auto& [rel, targets] : work) {
      // Wrapped in a function so that an error ends the work on this file alone; the loop logs it
      // and goes on.
      auto assigned = [&]() -> nb_core::Result<uint32_t> {
        auto abs = nb_vault::path_safety::sanitize_relative(v.root, rel);
        if (!abs) return std::unexpected(abs.error());
        auto text = reminders::read_note_text(v.dir, *abs);
        if (!text) return std::unexpected(text.error());
        auto result = block_ids::assign_ids_in_content(*text, targets);
        if (result.assigned > 0)
          if (auto w = reminders::write_and_reindex(v, *abs, rel, result.content, "post-backfill reindex failed"); !w)
            return std::unexpected(w.error());
        // Reached only after a successful write, so a failed file is counted once, below. With 3
        // targets, 2 assigned and a failed write, skipped grows by 3, not by 4.
        out.skipped += result.skipped;
        return result.assigned;
      }();
      if (!assigned) {
        logger()->warn("block-id backfill skipped file path={} error={}", nb_core::log::clip(rel),
                       assigned.error().chain());
        out.skipped += targets.size();
        continue;
      }
      if (*assigned == 0) continue;
      out.assigned += *assigned;
      out.touched.push_back(rel);
    }
    return out;
  });
  if (!done) return std::unexpected(err(done.error()));

  // Sent after with_vault has returned, and only for files that were given ids.
  if (!done->touched.empty()) {
    Json changes = Json::array();
    for (const auto& p : done->touched) changes.push_back(Json{{"path", p}, {"kind", "upsert"}});
    c.app.emit("vault:files-changed", changes);
  }
  return Json{{"assigned", done->assigned}, {"skipped", done->skipped}, {"filesTouched", done->touched.size()}};
}

}  // namespace

void register_reminders_sync_commands(Table& t) {
  t.add("reminders_mirror_now", mirror_now);
  t.add("reminders_assign_block_ids", assign_block_ids);
}

}  // namespace nimbra::commands
