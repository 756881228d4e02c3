#pragma once
// The two-way run's tests share this world: a real vault and index with the
// desktop's task store in a private session, the run called through the
// dispatcher, and the checks that another run has nothing left to do.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "reminders/reminders_shadow.hpp"
#include "reminders/reminders_twoway_run.hpp"
#include "settings/vault_init.hpp"
#include "support/reminders_world.hpp"
#include "support/tree_snapshot.hpp"
#include "tasks/today_marker.hpp"

namespace nimbra::testing {

namespace fs = std::filesystem;
namespace tw = reminders_twoway;
using reminders_twoway_run::TwoWaySummary;
using Json = nlohmann::ordered_json;

inline std::string dump(const TwoWaySummary& s) {
  Json j = reminders_twoway_run::to_json(s);
  j.erase("notices");
  return j.dump();
}

inline std::string today() { return today_marker::local_date(std::time(nullptr)); }

struct SyncWorld : RemindersWorld {
  using RemindersWorld::RemindersWorld;
  // The reply without its notices, which `notices` keeps: they say what
  // `warnings` says, for the page.
  Json sync() {
    Json j = v.h.ok("reminders_sync_now");
    notices = j["notices"];
    j.erase("notices");
    return j;
  }
  Json notices;
  std::string sync_error() { return v.h.error("reminders_sync_now"); }
  std::optional<std::string> shadow_file() {
    const auto p = *reminders_shadow::shadow_path(root);
    if (!fs::exists(p)) return std::nullopt;
    return read_text(p);
  }
  tw::Shadow shadow() { return reminders_shadow::load(root); }
  // The time a missing task keeps its reminder passes: every wait the shadow
  // holds began that long ago.
  void let_absence_grace_pass() {
    auto s = shadow();
    for (auto& [bid, entry] : s)
      if (entry.absent_since) *entry.absent_since -= std::chrono::seconds(tw::kAbsentGrace).count();
    reminders_shadow::save(root, s);
  }
  void settings(const std::function<void(vault_init::VaultSettings&)>& change) {
    vault_init::VaultSettings s;
    change(s);
    fs::create_directories(root / ".nimbra");
    ASSERT_TRUE(vault_init::save_settings(root, s));
  }
  // Another run finds nothing to do: no counter moves but the three that
  // count what stays, nothing is written on either side, the shadow holds.
  void expect_settled(uint64_t unchanged, uint64_t untagged = 0, int64_t without_id = 0) {
    const auto tree = tree_snapshot(root);
    const auto before = items();
    const int writes = store->writes();
    const auto shadow_before = shadow();
    const auto events = v.changes().size();
    EXPECT_EQ(
        sync().dump(),
        dump(TwoWaySummary{.unchanged = unchanged, .skipped_untagged = untagged, .open_tasks_without_id = without_id}));
    EXPECT_EQ(tree_snapshot(root), tree);
    EXPECT_EQ(store->writes(), writes);
    EXPECT_EQ(items(), before);
    EXPECT_EQ(shadow(), shadow_before);
    EXPECT_EQ(v.changes().size(), events) << "no event";
  }
  // Two more runs after a scenario change nothing on either side.
  void expect_settled_twice(uint64_t unchanged, uint64_t untagged = 0, int64_t without_id = 0) {
    for (int i = 0; i < 2; ++i) expect_settled(unchanged, untagged, without_id);
  }
  // The lists the bridge reports, by title.
  size_t lists_titled(const std::string& title) {
    auto lists = *module->lists();
    return std::count_if(lists.begin(), lists.end(), [&](auto& l) { return l.title == title; });
  }
  rb::BridgeReminder must(const std::string& block_id) {
    auto r = item(block_id);
    if (!r) throw std::runtime_error("no reminder carries " + block_id);
    return *r;
  }
  void person_set(const std::string& block_id, const std::vector<std::string>& fields) {
    const auto r = must(block_id);
    Person::set(list_of(r.id), item_uid(r.id), fields);
  }
  void person_delete(const std::string& block_id) {
    const auto r = must(block_id);
    Person::remove(list_of(r.id), item_uid(r.id));
  }
};

// The sorted lines of a text that ends with a line feed.
inline std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      out.push_back("<no line feed> " + text.substr(begin));
      break;
    }
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace nimbra::testing
