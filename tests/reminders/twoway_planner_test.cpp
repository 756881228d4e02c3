// The two-way planner: what it plans for each kind of pair, and that carrying
// a plan out leaves nothing to plan on the next run.

#include <gtest/gtest.h>

#include <map>

#include "nb_parser/task_line.hpp"
#include "reminders/reminders_capture.hpp"
#include "reminders/reminders_sync.hpp"
#include "reminders/reminders_twoway.hpp"
#include "tasks/task_done.hpp"
#include "tasks/task_fields.hpp"

namespace nimbra::reminders_twoway {
namespace {

using reminders_sync::Delete;
using reminders_sync::Upsert;
using task_fields::DateChange;
using task_fields::FieldChange;
using Opt = std::optional<std::string>;

// Arguments run title before list, while the struct is filled list first, so the two must not be
// swapped when a parameter is added. A null bid gives a task without block id, and an empty Opt
// for a day means the field is absent.
ReminderSpec spec(const char* bid, const char* title, const char* list = "work", Opt due = {}, Opt remind = {},
                  uint8_t prio = 0, bool done = false) {
  return ReminderSpec{list, title, due, remind, prio, done, bid ? Opt(bid) : Opt()};
}
// Builds the store's side of a pair. The defaults mirror those of spec(), so a pair written with
// only ids and the same title agrees in all fields and a row shows just what differs. A null bid
// stands for a reminder that carries no marker.
BridgeReminder rem(const char* id, const char* bid, const char* title, const char* list = "work", Opt due = {},
                   Opt remind = {}, uint8_t prio = 0, bool done = false) {
  return BridgeReminder{id, list, title, done, due, remind, prio, bid ? Opt(bid) : Opt()};
}
// A shadow entry with a full baseline, naming the reminder the block id was last linked to. The
// members after the baseline keep their defaults; tests about missing tasks build ShadowEntry by
// hand to set them.
ShadowEntry known(const char* id, const char* title, const char* list = "work", Opt due = {}, Opt remind = {},
                  uint8_t prio = 0) {
  return ShadowEntry{id, FieldBaseline{title, list, due, remind, prio}};
}
ResolvedBaseline resolved(const char* id, const char* title, const char* list = "work", Opt due = {}, Opt remind = {},
                          uint8_t prio = 0) {
  return ResolvedBaseline{id, title, list, due, remind, prio};
}
// Sets the title alone. The other members stay unset, so comparing with a planned change also
// proves that the planner left those fields out of it.
FieldChange title_change(const char* t) {
  FieldChange c;
  c.title = t;
  return c;
}

// One input and the whole expected plan. The action lists are vectors, so their order is part of
// what a row demands, while the resolved baselines are looked up by block id.
struct Row {
  const char* name;
  std::vector<ReminderSpec> specs;
  std::vector<BridgeReminder> reminders;
  Shadow shadow;
  std::vector<MirrorAction> mirror;
  std::vector<VaultAction> vault;
  std::map<std::string, ResolvedBaseline> resolved;
  // Counts matched pairs that needed no action. A pair that is pulled, upserted or ticked is not
  // counted, so most rows leave this at 0.
  uint64_t unchanged = 0;
  // Counts the surplus tasks and not the ids: two tasks sharing one block id give 1.
  uint64_t duplicates = 0;
};

// A list counts as synced when a task names it or a marked reminder lies in it. Unmarked reminders
// do not add their list, so in the last row "Private" stays out and its reminder is not captured.
// World::plan() forms the set in the same way.
std::set<std::string> synced_of(const Row& r) {
  std::set<std::string> out;
  for (auto& s : r.specs) out.insert(s.list);
  for (auto& m : r.reminders)
    if (m.block_id) out.insert(m.list);
  return out;
}

TEST(TwoWayPlanner, DecidesEachPairAsTheRowSays) {
  FieldChange clear_due;
  // Clearing a day is a change of its own, distinct from leaving due unset, which would mean that
  // the day is not touched.
  clear_due.due = DateChange::clear();
  FieldChange prio_two;
  // A FieldChange holds the task's level and not the store's number: the row that uses this has 5
  // in the store and expects level 2 on the task, while its resolved baseline keeps the 5.
  prio_two.priority = 2;
  // The capture id is computed from the reminder's id, so the expected value can be worked out
  // here. The same function gives the same id on a later run, which is how the last row's task is
  // recognised as a capture already written whose reminder still lacks its marker.
  const std::string errands_capture = reminders_capture::capture_block_id("r-new");
  // Each row reads specs, reminders, shadow, mirror actions, vault actions, resolved baselines,
  // then the two counts, which are 0 when left off. A resolved baseline describes the pair after
  // the plan is carried out: when a store title is pulled it holds the sanitised form, and a store
  // priority of 3 within the task's level stays 3.
  const Row rows[] = {
      {"first run: the task wins, a completed reminder still ticks the task",
       {spec("id-a", "Call Bob"), spec("id-b", "Water"), spec("id-c", "New")},
       {rem("r-a", "id-a", "Call Bob later"), rem("r-b", "id-b", "Water", "work", {}, {}, 0, true)},
       {},
       {Upsert{spec("id-a", "Call Bob")}, Upsert{spec("id-c", "New")}},
       {MarkDone{"id-b"}},
       {{"id-a", resolved("r-a", "Call Bob")}, {"id-b", resolved("r-b", "Water")}}},
      {"only the reminder's title changed",
       {spec("id-a", "Call Bob")},
       {rem("r-a", "id-a", "Call Bob later")},
       {{"id-a", known("r-a", "Call Bob")}},
       {},
       {PullFields{"id-a", title_change("Call Bob later")}},
       {{"id-a", resolved("r-a", "Call Bob later")}}},
      {"markers in the reminder's title reach the task sanitised; the reminder keeps its title",
       {spec("id-a", "Call Bob")},
       {rem("r-a", "id-a", "Call Bob #work !1")},
       {{"id-a", known("r-a", "Call Bob")}},
       {},
       {PullFields{"id-a", title_change("Call Bob work 1")}},
       {{"id-a", resolved("r-a", "Call Bob work 1")}}},
      {"both titles changed: the task's goes to the reminder",
       {spec("id-a", "Call Bob now")},
       {rem("r-a", "id-a", "Call Bob later")},
       {{"id-a", known("r-a", "Call Bob")}},
       {Upsert{spec("id-a", "Call Bob now")}},
       {},
       {{"id-a", resolved("r-a", "Call Bob now")}}},
      {"a reminder title that sanitises to the task's is in step",
       {spec("id-a", "Call Bob")},
       {rem("r-a", "id-a", " Call\tBob\n")},
       {{"id-a", known("r-a", "Call Bob")}},
       {},
       {},
       {{"id-a", resolved("r-a", "Call Bob")}},
       1},
      {"without a baseline a sanitised title that differs goes back to the reminder",
       {spec("id-a", "Call Bob")},
       {rem("r-a", "id-a", "Call Bob #x")},
       {},
       {Upsert{spec("id-a", "Call Bob")}},
       {},
       {{"id-a", resolved("r-a", "Call Bob")}}},
      {"a list title that is no tag name never reaches the task",
       {spec("id-a", "Milk", "errands")},
       {rem("r-a", "id-a", "Milk", "Shopping List")},
       {{"id-a", known("r-a", "Milk", "errands")}},
       {Upsert{spec("id-a", "Milk", "errands")}},
       {},
       {{"id-a", resolved("r-a", "Milk", "errands")}}},
      {"a list renamed to a tag name in the store is pulled",
       {spec("id-a", "Milk", "errands")},
       {rem("r-a", "id-a", "Milk", "shop")},
       {{"id-a", known("r-a", "Milk", "errands")}},
       {},
       {PullFields{"id-a", [] {
                     FieldChange c;
                     // Only the list is in the change. "shop" can be written as a tag and is
                     // pulled; the row above makes the same kind of move to "Shopping List", whose
                     // space rules it out, and there the task's list goes back to the store
                     // instead.
                     c.list = "shop";
                     return c;
                   }()}},
       {{"id-a", resolved("r-a", "Milk", "shop")}}},
      {"the due day removed in the store is cleared on the task",
       {spec("id-a", "Pay", "work", "2025-03-01")},
       {rem("r-a", "id-a", "Pay")},
       {{"id-a", known("r-a", "Pay", "work", "2025-03-01")}},
       {},
       {PullFields{"id-a", clear_due}},
       {{"id-a", resolved("r-a", "Pay")}}},
      {"task done, reminder open: the reminder is completed with the task's fields",
       {spec("id-a", "Pay", "work", {}, {}, 1, true)},
       {rem("r-a", "id-a", "Pay", "work", {}, {}, 1)},
       {{"id-a", known("r-a", "Pay")}},
       {Upsert{spec("id-a", "Pay", "work", {}, {}, 1, true)}},
       {},
       {{"id-a", resolved("r-a", "Pay", "work", {}, {}, 1)}}},
      {"task done while the reminder was edited: the edits reach the task and the reminder is completed",
       {spec("id-a", "Pay", "work", {}, {}, 1, true)},
       {rem("r-a", "id-a", "Pay later", "work", "2025-01-01", {}, 1)},
       {{"id-a", known("r-a", "Pay", "work", {}, {}, 1)}},
       {Upsert{spec("id-a", "Pay later", "work", "2025-01-01", {}, 1, true)}},
       {PullFields{"id-a", [] {
                     FieldChange c;
                     // The merged title and day show up twice in this row: here for the task, and
                     // in the Upsert that completes the reminder. An Upsert built from the
                     // unmerged task would undo the edits in the store with "Pay" and no day.
                     // Priority is 1 on all sides and so is left out.
                     c.title = "Pay later";
                     c.due = DateChange::set("2025-01-01");
                     return c;
                   }()}},
       {{"id-a", resolved("r-a", "Pay later", "work", "2025-01-01", {}, 1)}}},
      {"reminder completed and edited, task open: the task is ticked and takes the edits",
       {spec("id-a", "Pay", "work", "2025-01-01")},
       {rem("r-a", "id-a", "Pay twice", "work", "2025-02-01", {}, 0, true)},
       {{"id-a", known("r-a", "Pay", "work", "2025-01-01")}},
       {},
       {MarkDone{"id-a"}, PullFields{"id-a", [] {
                            FieldChange c;
                            // The tick stands before the pull in the plan, and the vector
                            // comparison holds the planner to that. It is not the order of
                            // execution: World::run() applies pulls first. No mirror action is
                            // due, since the reminder already has the edits and is completed.
                            c.title = "Pay twice";
                            c.due = DateChange::set("2025-02-01");
                            return c;
                          }()}},
       {{"id-a", resolved("r-a", "Pay twice", "work", "2025-02-01")}}},
      {"reminder completed, task open: the task is ticked, nothing else",
       {spec("id-a", "Pay")},
       {rem("r-a", "id-a", "Pay", "work", {}, {}, 0, true)},
       {{"id-a", known("r-a", "Pay")}},
       {},
       {MarkDone{"id-a"}},
       {{"id-a", resolved("r-a", "Pay")}}},
      {"a store priority within the task's level is no change on either side",
       {spec("id-a", "Pay", "work", {}, {}, 1)},
       {rem("r-a", "id-a", "Pay", "work", {}, {}, 3)},
       {{"id-a", known("r-a", "Pay", "work", {}, {}, 1)}},
       {},
       {},
       {{"id-a", resolved("r-a", "Pay", "work", {}, {}, 3)}},
       1},
      {"a store priority moved to another level is pulled as that level",
       {spec("id-a", "Pay", "work", {}, {}, 1)},
       {rem("r-a", "id-a", "Pay", "work", {}, {}, 5)},
       {{"id-a", known("r-a", "Pay", "work", {}, {}, 3)}},
       {},
       {PullFields{"id-a", prio_two}},
       {{"id-a", resolved("r-a", "Pay", "work", {}, {}, 5)}}},
      {"the task's new level is written as the store value of that level",
       {spec("id-a", "Pay", "work", {}, {}, 9)},
       {rem("r-a", "id-a", "Pay", "work", {}, {}, 3)},
       {{"id-a", known("r-a", "Pay", "work", {}, {}, 3)}},
       {Upsert{spec("id-a", "Pay", "work", {}, {}, 9)}},
       {},
       {{"id-a", resolved("r-a", "Pay", "work", {}, {}, 9)}}},
      {"repeated markers: the first is matched and completed by the second, which is deleted last",
       {spec("id-a", "Pay")},
       {rem("r-1", "id-a", "Pay"), rem("r-stale", "id-z", "Gone"), rem("r-2", "id-a", "Pay", "work", {}, {}, 0, true)},
       {{"id-a", known("r-1", "Pay")}, {"id-z", ShadowEntry{"r-stale", FieldBaseline{"Gone", "work"}, true,
                                              -std::chrono::seconds(kAbsentGrace).count()}}},
       {Delete{"r-stale"}, Delete{"r-2"}},
       {MarkDone{"id-a"}},
       {{"id-a", resolved("r-1", "Pay")}}},
      {"repeated block ids among tasks: the first is planned, the reminder is not stale",
       {spec("id-a", "First"), spec("id-a", "Second")},
       {rem("r-a", "id-a", "First")},
       {{"id-a", known("r-a", "First")}},
       {},
       {},
       {{"id-a", resolved("r-a", "First")}},
       1,
       1},
      {"unmatched tasks: unknown gets a reminder, known asks for confirmation, done gets nothing",
       {spec("id-new", "New"), spec("id-known", "Known"), spec("id-done", "Done", "work", {}, {}, 0, true),
        spec("id-known-done", "Known done", "work", {}, {}, 0, true)},
       {},
       {{"id-known", known("r-gone", "Known")}, {"id-known-done", known("r-gone2", "Known done")}},
       {Upsert{spec("id-new", "New")}},
       {ConfirmDeletion{"id-known", "r-gone"}},
       {}},
      {"a shadow entry without baseline confirms as well and matched lets the task win",
       {spec("id-a", "Task"), spec("id-b", "Other")},
       {rem("r-b", "id-b", "Other changed")},
       {{"id-a", ShadowEntry{"r-a", std::nullopt}}, {"id-b", ShadowEntry{"r-b", std::nullopt}}},
       {Upsert{spec("id-b", "Other")}},
       {ConfirmDeletion{"id-a", "r-a"}},
       {{"id-b", resolved("r-b", "Other")}}},
      {"a marker of a block id neither the vault nor the shadow knows is another vault's, repeated or not",
       {},
       {rem("r-1", "id-x", "Orphan"), rem("r-2", "id-y", "Done orphan", "work", {}, {}, 0, true),
        rem("r-3", "id-y", "Twin")},
       {},
       {},
       {},
       {}},
      {"new reminders: captured in a synced list with a tag name only, and a task with the capture id waits",
       {spec(errands_capture.c_str(), "Buy milk", "Errands"), spec("id-e", "Eggs", "Errands")},
       {rem("r-e", "id-e", "Eggs", "Errands"), rem("r-new", nullptr, "Buy milk", "Errands", "2025-03-01", {}, 5),
        rem("r-done", nullptr, "Done", "Errands", {}, {}, 0, true), rem("r-other", nullptr, "Elsewhere", "Private"),
        rem("r-blank", nullptr, "Blank list", "Errands 2")},
       {},
       {},
       {Capture{"r-new", errands_capture, "Buy milk", "Errands", "2025-03-01", {}, 5}},
       {{"id-e", resolved("r-e", "Eggs", "Errands")}},
       1},
  };
  // The rows run independently, with expectations that do not abort, so one failing row does not
  // hide the others; the trace adds the row's name to a failure.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // No vault facts are passed. The one stale entry that must be deleted here is therefore
    // recorded as missing since minus the grace, which makes its wait over at time 0 or any later
    // time.
    auto plan = plan_two_way(row.specs, row.reminders, row.shadow, synced_of(row));
    EXPECT_EQ(plan.mirror_actions, row.mirror);
    EXPECT_EQ(plan.vault_actions, row.vault);
    // Copied into an ordered map so that it has the type of the expected one and the comparison
    // does not hang on the order in which the plan stores its entries.
    const std::map<std::string, ResolvedBaseline> got(plan.resolved.begin(), plan.resolved.end());
    EXPECT_EQ(got, row.resolved);
    EXPECT_EQ(plan.unchanged, row.unchanged);
    EXPECT_EQ(plan.duplicate_block_ids, row.duplicates);
  }
}

TEST(TwoWayPlanner, MergeOfOneField) {
  // The arguments are the vault's value, the store's value and the baseline. All calls fit one
  // rule: if the vault still equals the baseline, the store's value is taken, otherwise the
  // vault's. With (b, a, base b) the vault is unchanged and a results; with (a, b, base c) it has
  // changed and a stays.
  const Opt a = "a", b = "b", c = "c";
  EXPECT_EQ(merge3(a, b, std::nullopt), a);                // no baseline: the vault
  EXPECT_EQ(merge3(a, b, Opt(b)), a);                      // only the vault changed
  EXPECT_EQ(merge3(b, a, Opt(b)), a);                      // only the remote changed
  EXPECT_EQ(merge3(a, b, Opt(c)), a);                      // both changed: the vault
  EXPECT_EQ(merge3(a, Opt(), Opt(a)), Opt());              // the remote cleared it
  EXPECT_EQ(merge3(Opt(), a, Opt(Opt())), a);              // the remote set it
  // Were "" treated as absent, the vault would look unchanged against the absent baseline and the
  // store's missing value would replace it.
  EXPECT_EQ(merge3(Opt(""), Opt(), Opt(Opt())), Opt(""));  // empty differs from absent
}

TEST(TwoWayPlanner, CapturableAndExclusions) {
  // Both lists are synced, but the second has a space and so is no tag name. That makes the
  // refusal of "Errands 2" below depend on the name alone and not on membership.
  const std::set<std::string> synced{"Errands", "Errands 2"};
  EXPECT_TRUE(is_capturable(rem("r", nullptr, "x", "Errands"), synced));
  EXPECT_FALSE(is_capturable(rem("r", nullptr, "x", "Errands 2"), synced));
  EXPECT_FALSE(is_capturable(rem("r", "id-a", "x", "Errands"), synced));
  EXPECT_FALSE(is_capturable(rem("r", nullptr, "x", "Errands", {}, {}, 0, true), synced));
  // List names are compared with their case: "errands" is a valid tag name but not the synced
  // "Errands".
  EXPECT_FALSE(is_capturable(rem("r", nullptr, "x", "errands"), synced));
  EXPECT_FALSE(is_capturable(rem("r", nullptr, "x", "Errands"), {}));
  // The refused names cover an empty name, a space, a letter outside ASCII and a dot. The accepted
  // ones show letters of both cases, digits, hyphen and underscore.
  for (const char* bad : {"", "a b", "Büro", "a.b"}) EXPECT_FALSE(is_valid_tag_name(bad)) << bad;
  for (const char* good : {"a", "A-1_z"}) EXPECT_TRUE(is_valid_tag_name(good)) << good;

  std::vector<ReminderSpec> specs{spec("id-a", "A", "home"), spec("id-b", "B", "work"), spec(nullptr, "C", "home")};
  std::vector<BridgeReminder> reminders{rem("r-a", "id-a", "A", "home"), rem("r-n", nullptr, "N", "work")};
  // An empty exclusion set removes nothing, so a vault without exclusions plans with its full
  // input.
  apply_context_exclusions(specs, reminders, {});
  EXPECT_EQ(specs.size(), 3u);
  // Filters both sides by their own list. The two "home" tasks go, including the one without block
  // id, and so does r-a; "B" and r-n, both in "work", remain.
  apply_context_exclusions(specs, reminders, {"home"});
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].title, "B");
  ASSERT_EQ(reminders.size(), 1u);
  apply_block_id_exclusions(specs, reminders, {"id-b"});
  EXPECT_TRUE(specs.empty());
  EXPECT_EQ(reminders.size(), 1u) << "a reminder without block id stays";

  // A task moved to an excluded context leaves the run; its reminder, still
  // in the old list, is stale.
  std::vector<ReminderSpec> moved{spec("id-a", "A", "private")};
  std::vector<BridgeReminder> old_list{rem("r-a", "id-a", "A", "work")};
  // The filter looks at the reminder's list, "work", and not at where its task now lives, so only
  // the task is dropped and the reminder reaches the planner unmatched.
  apply_context_exclusions(moved, old_list, {"private"});
  // Naming id-a as present tells the planner that the task exists in the vault though it is not
  // among the specs. That is why the reminder is deleted in this run, without the grace that a
  // missing task gets.
  auto plan = plan_two_way(moved, old_list, {{"id-a", known("r-a", "A")}}, {"work"}, {.present = {"id-a"}});
  EXPECT_EQ(plan.mirror_actions, (std::vector<MirrorAction>{Delete{"r-a"}}));
  EXPECT_TRUE(plan.vault_actions.empty());
}

TEST(TwoWayPlanner, ALinkedReminderOfAMissingTaskGoesOnlyAtALaterRunOnceItsGraceIsOver) {
  // Equal in all fields to the reminder `pay` below, so that reminder counts as unedited. Rows
  // that change a field of the reminder get their task back as a Capture and not a Delete.
  const FieldBaseline base{"Pay", "work", "2025-03-01", {}, 0};
  const int64_t missed = 1'800'000'000;  // the run that first missed the task
  const int64_t grace = std::chrono::seconds(kAbsentGrace).count();
  // The first moment at which the wait is over. The limit is inclusive: the rows expect waiting at
  // after - 1 and deletion at after.
  const int64_t after = missed + grace;
  auto present = [&] { return ShadowEntry{"r-a", base, false, std::nullopt}; };
  // An entry whose task was already missed by an earlier run. Without a time the length of the
  // wait is unknown, so the planner is expected to start it at now and not to delete.
  auto away = [&](std::optional<int64_t> since) { return ShadowEntry{"r-a", base, true, since}; };
  const auto pay = rem("r-a", "id-a", "Pay", "work", "2025-03-01");
  struct Case {
    const char* name;
    BridgeReminder reminder;
    ShadowEntry before;
    VaultFacts facts;
    // When the grace is over, an unedited or completed reminder gives a Delete here, and an open
    // one that was edited gives a Capture in vault. That Capture reuses the old block id and ends
    // in true, unlike a capture of a new reminder, and it is expected even from "home", a list
    // outside the synced set.
    std::vector<MirrorAction> mirror;
    std::vector<VaultAction> vault;
    // The shadow entries to carry into the next run, with the time the wait began. An empty list
    // means that the wait has ended, by deletion, by capture or because the task is known to be in
    // the vault. For a task in the trash the entry goes back to its present state, so the full
    // grace runs again from when it leaves the trash.
    std::vector<std::pair<std::string, ShadowEntry>> waiting;
  } cases[] = {
      {"first run that misses the task: the reminder waits from now",
       pay,
       present(),
       {.now = missed},
       {},
       {},
       {{"id-a", away(missed)}}},
      {"a later run seconds after: still waits, the first time kept",
       pay,
       away(missed),
       {.now = missed + 3},
       {},
       {},
       {{"id-a", away(missed)}}},
      {"a later run just inside the grace: waits",
       pay,
       away(missed),
       {.now = after - 1},
       {},
       {},
       {{"id-a", away(missed)}}},
      {"a later run once the grace is over: deleted", pay, away(missed), {.now = after}, {Delete{"r-a"}}, {}, {}},
      {"missing in an older file without its time: the wait starts now",
       pay,
       away(std::nullopt),
       {.now = after},
       {},
       {},
       {{"id-a", away(after)}}},
      {"the clock set back before the recorded time: the wait starts again",
       pay,
       away(missed),
       {.now = missed - 60},
       {},
       {},
       {{"id-a", away(missed - 60)}}},
      {"completed in the app meanwhile: deleted",
       rem("r-a", "id-a", "Pay", "work", "2025-03-01", {}, 0, true),
       away(missed),
       {.now = after},
       {Delete{"r-a"}},
       {},
       {}},
      {"in the vault's trash: waits, however long, and starts again when it leaves it",
       pay,
       away(missed),
       {.in_trash = {"id-a"}, .now = after + grace},
       {},
       {},
       {{"id-a", present()}}},
      {"edited in the app since the baseline: its task comes back into the inbox",
       rem("r-a", "id-a", "Pay #now", "home", "2025-03-04", {}, 5),
       away(missed),
       {.now = after},
       {},
       {Capture{"r-a", "id-a", "Pay #now", "home", "2025-03-04", {}, 5, true}},
       {}},
      {"moved to a list that is no tag name: it comes back under its old tag",
       rem("r-a", "id-a", "Pay", "Shopping List", "2025-03-01"),
       away(missed),
       {.now = after},
       {},
       {Capture{"r-a", "id-a", "Pay", "work", "2025-03-01", {}, 0, true}},
       {}},
      {"the task is in the vault, in an excluded context: deleted at once",
       pay,
       present(),
       {.present = {"id-a"}, .now = missed},
       {Delete{"r-a"}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No specs are passed, so the shadow and the facts alone decide what becomes of the reminder.
    auto plan = plan_two_way({}, {c.reminder}, {{"id-a", c.before}}, {"work"}, c.facts);
    EXPECT_EQ(plan.mirror_actions, c.mirror);
    EXPECT_EQ(plan.vault_actions, c.vault);
    EXPECT_EQ(plan.waiting, c.waiting);
  }

  // Back within the grace: the line is linked to the same reminder as before,
  // nothing made, nothing deleted, and the wait is over.
  auto back = plan_two_way({spec("id-a", "Pay", "work", "2025-03-01")}, {pay}, {{"id-a", away(missed)}}, {"work"},
                           {.present = {"id-a"}, .now = after - 1});
  // One second before the limit the task is a spec again, so the pair is matched as usual and the
  // recorded absence has no effect on it.
  EXPECT_TRUE(back.mirror_actions.empty());
  EXPECT_TRUE(back.vault_actions.empty());
  EXPECT_TRUE(back.waiting.empty());
  EXPECT_EQ(back.unchanged, 1u);
  EXPECT_EQ(back.resolved.at("id-a").reminder_id, "r-a");
}

// ---- convergence: a small world that carries plans out ----

struct World {
  std::string note;  // the one note holding every task line
  std::vector<BridgeReminder> store;
  Shadow shadow;
  // Raised before use, so reminders made here are called r1, r2 and so on, which cannot clash with
  // ids such as "r-1" or "r-new" that the tests put in by hand.
  int next_id = 0;

  // Splits the note at its newlines and expects the last line to end in one too, as the notes
  // written in this file do. For "a\nb\n" begin goes 0, 2, 4 and stops at the size, giving two
  // lines and no empty third. An empty note gives no lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin < note.size()) {
      size_t end = note.find('\n', begin);
      out.push_back(note.substr(begin, end - begin));
      begin = end + 1;
    }
    return out;
  }
  // Block id -> (raw line, 1-based number), the first line of each.
  std::map<std::string, std::pair<std::string, uint32_t>> linked() const {
    std::map<std::string, std::pair<std::string, uint32_t>> out;
    auto ls = lines();
    // emplace leaves an existing key alone, so a repeated block id keeps its first line, the same
    // one the planner plans for. Lines that are no task or have no block id are passed over but
    // still counted in the line number.
    for (uint32_t i = 0; i < ls.size(); ++i)
      if (auto t = nb_parser::task_line::parse_task_line(ls[i]); t && t->block_id)
        out.emplace(*t->block_id, std::pair{ls[i], i + 1});
    return out;
  }

  // Reads the tasks anew from the note's text, so whatever a run wrote must survive being parsed
  // again. It changes nothing in the world, which lets expect_settled() use it as a dry run.
  TwoWayPlan plan() const {
    auto desired = reminders_sync::desired_from_raw_lines(lines());
    std::set<std::string> synced;
    for (auto& s : desired.specs) synced.insert(s.list);
    for (auto& r : store)
      if (r.block_id) synced.insert(r.list);
    return plan_two_way(desired.specs, store, shadow, synced);
  }

  // Carries out one plan: the store first, then the note, then the shadow. The plan is made once
  // at the start, so later steps act on decisions taken before anything was changed.
  void run() {
    auto p = plan();
    for (auto& a : p.mirror_actions) {
      if (auto* up = std::get_if<Upsert>(&a)) {
        // Looks for the pair by block id, so an existing reminder keeps its own id and is
        // overwritten in place. If none has it, a new one is added and the lines below fill in its
        // other fields.
        auto it = std::find_if(store.begin(), store.end(), [&](auto& r) { return r.block_id == up->spec.block_id; });
        if (it == store.end()) it = store.insert(store.end(), BridgeReminder{"r" + std::to_string(++next_id)});
        const auto& s = up->spec;
        it->list = s.list, it->title = s.title, it->due = s.due, it->remind_on = s.remind_on;
        it->priority = s.priority, it->completed = s.completed, it->block_id = s.block_id;
      } else {
        // Deletes by the reminder's id, because reminders with a repeated marker share a block id
        // and removing by that would take the matched one as well.
        std::erase_if(store, [&](auto& r) { return r.id == std::get<Delete>(a).id; });
      }
    }
    // As the run does: the pulls first, then the ticks on the lines as pulled.
    auto links = linked();
    // A target holds the line's text as it stands together with its number. All are gathered
    // before the note is patched, so they describe the same state of it. at() throws on a block id
    // that the note lacks, which fails the test instead of skipping the action.
    std::vector<task_fields::FieldTarget> pulls;
    for (auto& a : p.vault_actions)
      if (auto* f = std::get_if<PullFields>(&a))
        pulls.push_back({links.at(f->block_id).first, f->change, links.at(f->block_id).second});
    note = task_fields::patch_fields_in_content(note, pulls).content;
    // The pulls may have rewritten the lines, so the text in the old map can be out of date. A
    // task that is both retitled and ticked in one run needs its new text here for the tick to
    // find it.
    links = linked();
    std::vector<task_done::DoneTarget> done;
    for (auto& a : p.vault_actions) {
      if (auto* m = std::get_if<MarkDone>(&a))
        done.push_back({links.at(m->block_id).first, links.at(m->block_id).second});
      // The world plays a person who confirms the deletion, and the answer is carried out by
      // ticking the task.
      if (auto* c = std::get_if<ConfirmDeletion>(&a))
        done.push_back({links.at(c->block_id).first, links.at(c->block_id).second});
    }
    // A fixed day keeps the resulting note the same whenever the tests run.
    note = task_done::mark_done_in_content(note, done, "2025-01-15").content;
    // Built from empty, so the next run knows only the pairs that were resolved or captured in
    // this one. A task ticked after a confirmed deletion thereby loses its link to the reminder
    // that is gone.
    Shadow next;
    for (auto& [bid, r] : p.resolved)
      next[bid] = ShadowEntry{r.reminder_id, FieldBaseline{r.title, r.list, r.due, r.remind_on, r.priority}};
    for (auto& a : p.vault_actions)
      if (auto* c = std::get_if<Capture>(&a)) {
        // The new line carries the block id from the plan, and the reminder gets the same id just
        // below. Both halves are needed: with only one of them the next plan would not see a
        // matched pair.
        note +=
            reminders_capture::build_capture_line(c->title, c->list, c->due, c->remind_on, c->priority, c->block_id) +
            "\n";
        for (auto& r : store)
          if (r.id == c->reminder_id) r.block_id = c->block_id;
        // The baseline takes the sanitised title, since that is what the captured line can hold.
        // The reminder keeps its own title, markers included, and the next plan has to find the
        // two in step.
        next[c->block_id] =
            ShadowEntry{c->reminder_id, FieldBaseline{reminders_capture::sanitize_capture_title(c->title), c->list,
                                                      c->due, c->remind_on, c->priority}};
      }
    shadow = std::move(next);
  }
};

// A world after one clean run of `line` against a reminder made from it.
World synced_world(const std::string& line) {
  World w;
  w.note = line + "\n";
  // The store and shadow are still empty, so the task is unknown and an Upsert makes its reminder.
  // It becomes store[0], which is the element the edits below change.
  w.run();
  return w;
}

void expect_settled(const World& w, const std::string& name) {
  auto p = w.plan();
  EXPECT_TRUE(p.mirror_actions.empty()) << name << "\n" << w.note;
  EXPECT_TRUE(p.vault_actions.empty()) << name << "\n" << w.note;
  // Empty action lists alone would not show that the pairs were looked at and found equal; this
  // asks that all resolved pairs were counted as in step.
  EXPECT_EQ(p.unchanged, p.resolved.size()) << name;
}

TEST(TwoWayPlanner, EveryEditSettlesAfterOneRun) {
  struct Edit {
    const char* name;
    const char* line;  // the task as the last run left it
    // Edits the note, the store or both, as a person would between two runs. The shadow is left
    // alone, since it stands for what the last run knew.
    std::function<void(World&)> change;
  } edits[] = {
      {"reminder retitled", "- [ ] Call Bob #work ^id-aaaaaaaaaa",
       [](World& w) { w.store[0].title = "Call Bob later"; }},
      {"reminder retitled with markers and a line break", "- [ ] Call Bob #work ^id-aaaaaaaaaa",
       [](World& w) { w.store[0].title = "Call #Bob !2 [due::2025-05-05]\nlater 📅"; }},
      {"task retitled", "- [ ] Call Bob #work ^id-aaaaaaaaaa",
       [](World& w) { w.note = "- [ ] Call Alice #work ^id-aaaaaaaaaa\n"; }},
      {"both retitled, due moved in the store", "- [ ] Pay #work 📅 2025-03-01 ^id-aaaaaaaaaa",
       [](World& w) {
         // The two fields settle in opposite directions in one run. The title was changed on both
         // sides, so "Pay rent" goes to the store; the day was changed only in the store, so
         // 2025-03-05 goes to the task.
         w.note = "- [ ] Pay rent #work 📅 2025-03-01 ^id-aaaaaaaaaa\n";
         w.store[0].title = "Pay the rent";
         w.store[0].due = "2025-03-05";
       }},
      {"reminder completed", "- [ ] Pay #work ^id-aaaaaaaaaa", [](World& w) { w.store[0].completed = true; }},
      {"task ticked", "- [ ] Pay #work ^id-aaaaaaaaaa", [](World& w) { w.note = "- [x] Pay #work ^id-aaaaaaaaaa\n"; }},
      {"reminder retitled, due moved and completed in one visit", "- [ ] Pay #work 📅 2025-03-01 ^id-aaaaaaaaaa",
       [](World& w) {
         w.store[0].title = "Pay rent";
         w.store[0].due = "2025-03-09";
         w.store[0].completed = true;
       }},
      {"task ticked while the reminder was retitled", "- [ ] Pay #work ^id-aaaaaaaaaa",
       [](World& w) {
         // Both directions again: the new title must reach a line that is already ticked, and the
         // tick must reach the reminder without putting the old title back.
         w.note = "- [x] Pay #work ^id-aaaaaaaaaa\n";
         w.store[0].title = "Pay rent";
       }},
      {"reminder moved to a list with a tag name", "- [ ] Milk #errands ^id-aaaaaaaaaa",
       [](World& w) { w.store[0].list = "shop"; }},
      {"reminder moved to a list without one", "- [ ] Milk #errands ^id-aaaaaaaaaa",
       [](World& w) { w.store[0].list = "Shopping List"; }},
      {"new reminder in a synced list", "- [ ] Milk #errands ^id-aaaaaaaaaa",
       [](World& w) {
         // It has no block id and lies in "errands", which the Milk task makes a synced list, so
         // it is captured. Its title holds markers to check that they do not turn into a second
         // tag or priority on the new line.
         w.store.push_back(BridgeReminder{"r-new", "errands", "Eggs #x !1", false, "2025-02-02", {}, 7, {}});
       }},
      {"alarm day set in the store", "- [ ] Milk #errands ^id-aaaaaaaaaa",
       [](World& w) { w.store[0].remind_on = "2025-02-01"; }},
  };
  for (const auto& e : edits) {
    World w = synced_world(e.line);
    // Checks the starting state first, so a failure after the edit can be put down to the edit and
    // not to the setup.
    expect_settled(w, std::string(e.name) + " (before)");
    e.change(w);
    w.run();
    expect_settled(w, e.name);
  }

  // Every store priority against every task level, first without and then
  // with a baseline.
  const char* levels[] = {"", " !1", " !2", " !3"};
  for (const char* level : levels)
    for (uint8_t p = 0; p <= 9; ++p) {
      const std::string name = std::string("level '") + level + "' against store priority " + std::to_string(p);
      World w;
      w.note = std::string("- [ ] Pay #work") + level + " ^id-aaaaaaaaaa\n";
      // The reminder is already marked but the shadow is empty, so the first run has no baseline
      // and the task's level wins wherever the two levels differ.
      w.store.push_back(BridgeReminder{"r-1", "work", "Pay", false, {}, {}, p, "id-aaaaaaaaaa"});
      w.run();
      expect_settled(w, name + ", first run");
      // Starts from p and not from what the first run left in the store, and 9 wraps to 0, which
      // removes the priority. With no level on the task and p at 5, the first run writes 0 to the
      // store, and the 6 set here then counts as a change made in the store.
      w.store[0].priority = p == 9 ? 0 : static_cast<uint8_t>(p + 1);
      w.run();
      expect_settled(w, name + ", store priority changed after");
      // Changes an unrelated field to show that the baseline priority left by the runs before does
      // not cause a priority change now.
      w.store[0].due = "2025-04-04";
      w.run();
      expect_settled(w, name + ", a later due day");
      // A plan that put the store's day back to none would settle just as well, so the note itself
      // is checked for the day.
      EXPECT_NE(w.note.find("📅 2025-04-04"), std::string::npos) << name << ": " << w.note;
    }
}

}  // namespace
}  // namespace nimbra::reminders_twoway

namespace nimbra::reminders_twoway {
namespace {

TEST(TwoWayPlanner, ASameFieldChangedOnBothSidesKeepsTheStoreValueInThePlan) {
  // The vault wins a field changed on both sides, and the plan reports the store's value that
  // lost. An entry holds the block id, the task's title, the field and the lost value, which is
  // absent when the store had cleared the field.
  struct Case {
    const char* name;
    ReminderSpec task;
    BridgeReminder reminder;
    // The values both sides last agreed on. A field is overruled only if both differ from it and
    // from each other. Priorities are compared by level: base 5, task 1 and store 9 are three
    // different levels, and the loss is reported as level "3", not as 9.
    FieldBaseline base;
    std::vector<Overruled> overruled;
  } cases[] = {
      {"title",
       spec("id-a", "Clear the attic fully"),
       rem("r-a", "id-a", "Clear the attic and cellar"),
       {"Clear the attic", "work"},
       {{"id-a", "Clear the attic fully", Field::Title, "Clear the attic and cellar"}}},
      {"the store's title as the person wrote it, not sanitised",
       spec("id-a", "Call Ann"),
       rem("r-a", "id-a", "Call  Bob #now"),
       {"Call", "work"},
       {{"id-a", "Call Ann", Field::Title, "Call  Bob #now"}}},
      {"list",
       spec("id-a", "Milk", "shop"),
       rem("r-a", "id-a", "Milk", "market"),
       {"Milk", "errands"},
       {{"id-a", "Milk", Field::List, "market"}}},
      {"due set to another day",
       spec("id-a", "Pay", "work", "2025-03-02"),
       rem("r-a", "id-a", "Pay", "work", "2025-03-09"),
       {"Pay", "work", "2025-03-01"},
       {{"id-a", "Pay", Field::Due, "2025-03-09"}}},
      {"due cleared in the store, moved in the vault",
       spec("id-a", "Pay", "work", "2025-03-02"),
       rem("r-a", "id-a", "Pay"),
       {"Pay", "work", "2025-03-01"},
       {{"id-a", "Pay", Field::Due, std::nullopt}}},
      {"remind-on",
       spec("id-a", "Pay", "work", {}, "2025-04-02"),
       rem("r-a", "id-a", "Pay", "work", {}, "2025-04-03"),
       {"Pay", "work", {}, "2025-04-01"},
       {{"id-a", "Pay", Field::RemindOn, "2025-04-03"}}},
      {"priority by level",
       spec("id-a", "Pay", "work", {}, {}, 1),
       rem("r-a", "id-a", "Pay", "work", {}, {}, 9),
       {"Pay", "work", {}, {}, 5},
       {{"id-a", "Pay", Field::Priority, "3"}}},
      {"priority removed in the store",
       spec("id-a", "Pay", "work", {}, {}, 1),
       rem("r-a", "id-a", "Pay"),
       {"Pay", "work", {}, {}, 5},
       {{"id-a", "Pay", Field::Priority, std::nullopt}}},
      {"both sides to the same value lose nothing",
       spec("id-a", "Same"),
       rem("r-a", "id-a", "Same"),
       {"Old", "work"},
       {}},
      {"only the store changed: pulled, nothing overruled",
       spec("id-a", "Old"),
       rem("r-a", "id-a", "New"),
       {"Old", "work"},
       {}},
      {"a done pair is merged as an open one",
       spec("id-a", "Mine", "work", {}, {}, 0, true),
       rem("r-a", "id-a", "Theirs"),
       {"Old", "work"},
       {{"id-a", "Mine", Field::Title, "Theirs"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Shadow shadow{{"id-a", ShadowEntry{"r-a", c.base}}};
    // All lists used by the rows are given as synced, so the result depends on the merge alone.
    auto plan = plan_two_way({c.task}, {c.reminder}, shadow, {"work", "shop", "market", "errands"});
    EXPECT_EQ(plan.overruled, c.overruled);
    if (!c.overruled.empty()) {
      // The task's value goes to the store.
      ASSERT_EQ(plan.mirror_actions.size(), 1u);
      // std::get throws if the action is a Delete. The title tells the two sides apart only in the
      // rows where titles differ; in the others this shows that an Upsert was planned.
      EXPECT_EQ(std::get<Upsert>(plan.mirror_actions[0]).spec.title, c.task.title);
    }
  }
}

TEST(TwoWayPlanner, TheShadowSaysWhichBlockIdAReminderStandsFor) {
  struct Case {
    const char* name;
    std::vector<BridgeReminder> reminders;
    // Maps a block id to the reminder it belongs to, and outranks the marker found in the store.
    // The ids here have a list part and an item part: "M/own" is still accepted for "L/own", while
    // "L/forged" is not.
    Shadow shadow;
    std::vector<Opt> block_ids;  // after, in reminder order
    // The reminders whose marker in the store has to be written again. Taking a link away, as from
    // the forged one, asks for no write.
    std::vector<Relink> relinks;
  } cases[] = {
      {"a marker forged onto another reminder links nothing",
       {rem("L/own", "id-a", "Pay"), rem("L/forged", "id-a", "Pay", "work", {}, {}, 0, true)},
       {{"id-a", known("L/own", "Pay")}},
       {"id-a", std::nullopt},
       {}},
      {"notes rewritten in the task app: the marker comes back",
       {rem("L/own", nullptr, "Pay")},
       {{"id-a", known("L/own", "Pay")}},
       {"id-a"},
       {{"L/own", "id-a"}}},
      {"a marker changed to another task's block id is set back",
       {rem("L/own", "id-b", "Pay")},
       {{"id-a", known("L/own", "Pay")}, {"id-b", known("L/other", "Other")}},
       {"id-a"},
       {{"L/own", "id-a"}}},
      {"an item moved to another list keeps its link",
       {rem("M/own", "id-a", "Pay")},
       {{"id-a", known("L/own", "Pay")}},
       {"id-a"},
       {}},
      {"a marker the shadow does not know links as it stands; a plain reminder stays new",
       {rem("L/x", "id-new", "Made by the mirror"), rem("L/y", nullptr, "New")},
       {{"id-a", known("L/own", "Pay")}},
       {"id-new", std::nullopt},
       {}},
  };
  // Not const, because apply_shadow_links() corrects the block ids inside the given reminders and
  // returns only the markers to be restored.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto relinks = apply_shadow_links(c.reminders, c.shadow);
    std::vector<Opt> got;
    for (auto& r : c.reminders) got.push_back(r.block_id);
    EXPECT_EQ(got, c.block_ids);
    EXPECT_EQ(relinks, c.relinks);
  }

  // The forged reminder is captured as new; the task's own pair stays open.
  std::vector<BridgeReminder> reminders{rem("L/own", "id-a", "Pay"),
                                        rem("L/forged", "id-a", "Pay", "work", {}, {}, 0, true),
                                        rem("L/forged2", "id-a", "Forged open")};
  const Shadow shadow{{"id-a", known("L/own", "Pay")}};
  // Must come before planning. It takes id-a off both forged reminders; left on, they would count
  // as repeated markers, and the completed one would tick the task, as in the repeated markers row
  // of the first test.
  apply_shadow_links(reminders, shadow);
  auto plan = plan_two_way({spec("id-a", "Pay")}, reminders, shadow, {"work"});
  EXPECT_EQ(plan.mirror_actions, std::vector<MirrorAction>{});
  // Only the open one is captured, under an id made from its own reminder id and not under id-a.
  // The completed one is now just a finished reminder without block id, which is not capturable.
  const std::vector<VaultAction> capture{
      Capture{"L/forged2", reminders_capture::capture_block_id("L/forged2"), "Forged open", "work", {}, {}, 0}};
  EXPECT_EQ(plan.vault_actions, capture);
  EXPECT_EQ(plan.unchanged, 1u);
}

}  // namespace
}  // namespace nimbra::reminders_twoway
