// The two-way run through the dispatcher over several runs, on a real vault
// and index with the desktop's task store in a private session; the helper
// program plays the person in the task app. After each run the summary, the
// notes byte for byte, the store's items and the shadow file are checked, and
// that the next run has nothing left to do.

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>

#include "nb_core/fs.hpp"
#include "nb_index/lib.hpp"
#include "reminders/reminders_capture.hpp"
#include "reminders/reminders_shadow.hpp"
#include "reminders/reminders_twoway_run.hpp"
#include "reminders/reminders_vault_phases.hpp"
#include "settings/vault_init.hpp"
#include "support/log_capture.hpp"
#include "reminders/sync_world.hpp"
#include "support/reminders_world.hpp"
#include "support/tree_snapshot.hpp"
#include "tasks/today_marker.hpp"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
namespace rb = reminders_bridge;
namespace tw = reminders_twoway;
using reminders_twoway_run::TwoWaySummary;
using testing::Person;
using Json = nlohmann::ordered_json;
using testing::dump;
using testing::sorted_lines;
using testing::SyncWorld;
using testing::today;

// Works through one note in four stages: first link, edits on both sides at once, deletion of a
// task that stays missing, and a late field edit. Each stage starts from the shadow the one before
// left, so the order of the blocks matters and a changed task shifts the later totals.
TEST(TwoWayRun, EditsOnBothSidesMeetAndStayMet) {
  SyncWorld w;
  w.write("Projects/p.md",
          "# Week\n"
          "- [ ] Call Bob #phone ^id-aaaaaaaaaa\n"
          "- [ ] Pay rent #home 📅 2025-03-01 ^id-bbbbbbbbbb\n"
          "- [ ] Water plants #home ^id-cccccccccc\n"
          "- [ ] Buy milk #errands !1 ^id-dddddddddd\n"
          "- [ ] Read book #home ^id-eeeeeeeeee\n"
          "- [ ] Fix bike #home ^id-ffffffffff\n"
          "- [ ] Write letter #home ^id-gggggggggg\n"
          "- [ ] Without id #home\n");
  w.scan();
  // Eight open tasks are written but only seven carry a block id. The eighth cannot be linked to a
  // reminder, so it is only counted, and that count of 1 returns in each later summary of this
  // test.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 7, .open_tasks_without_id = 1}));
  EXPECT_EQ(w.items_with_marker().size(), 7u);
  EXPECT_EQ(w.shadow().size(), 7u) << "new reminders leave the run with their baseline";
  // The baseline holds the bare field values: of the line with its tag, date and block id, only
  // "Pay rent", "home" and the day remain. Later runs compare both sides against these values to
  // tell which one changed.
  EXPECT_EQ(w.shadow().at("id-bbbbbbbbbb"),
            (tw::ShadowEntry{w.must("id-bbbbbbbbbb").id, tw::FieldBaseline{"Pay rent", "home", "2025-03-01", {}, 0}}));
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 7, .open_tasks_without_id = 1}));
  EXPECT_EQ(w.shadow().size(), 7u);
  w.expect_settled(7, 0, 1);

  // In the vault: one task retitled, one ticked, one removed, one added.
  w.write("Projects/p.md",
          "# Week\n"
          "- [ ] Call Alice #phone ^id-aaaaaaaaaa\n"
          "- [ ] Pay rent #home 📅 2025-03-01 ^id-bbbbbbbbbb\n"
          "- [x] Water plants #home ✅ 2025-06-01 ^id-cccccccccc\n"
          "- [ ] Buy milk #errands !1 ^id-dddddddddd\n"
          "- [ ] Fix bike #home ^id-ffffffffff\n"
          "- [ ] Write letter #home ^id-gggggggggg\n"
          "- [ ] New task #home ^id-hhhhhhhhhh\n"
          "- [ ] Without id #home\n");
  // Indexes the vault edits before the run. A run decides from the index, so lines changed on disk
  // without a scan would be missed, as LinesEditedSinceTheIndexAreLeftAsTheyAre shows.
  w.scan();
  // In the task app: one completed, one deleted, one retitled, a due day set
  // on the task retitled in the vault, a priority changed within its level,
  // new reminders in a synchronised list, another list and completed.
  w.person_set("id-bbbbbbbbbb", {"completed=1"});
  w.person_delete("id-ffffffffff");
  w.person_set("id-gggggggggg", {"summary=Write the letter"});
  w.person_set("id-aaaaaaaaaa", {"due=20250501"});
  w.person_set("id-dddddddddd", {"priority=3"});
  // The title carries a line break, a tag sign and a priority sign that would mean something in a
  // task line. The captured line must therefore read "Vacuum the flat now 2", with #home taken
  // from the list and !2 from the stored priority 5.
  const std::string vacuum = w.person_item("home", "Vacuum\\nthe flat #now !2", "", "PRIORITY:5\r\n");
  // Field syntax, a block id and a calendar sign inside a title must not turn into metadata. Only
  // "**Bills** 2025-04-01" survives as text, the task gets no due day, and its block id is the one
  // derived from the reminder.
  const std::string markup = w.person_item("home", "**Bills** [due:: 2025-04-01]  ^id-12345 📅");
  w.person_item("Private", "Not synchronised");
  w.person_item("home", "Already done", "", "STATUS:COMPLETED\r\n");

  // How the totals come about: aaaa counts twice, as updated for its new title and as pulled for
  // the due day; cccc is the other update and gggg the other pull. bbbb is marked done, ffff
  // confirmed deleted, hhhh created, and two reminders are captured. dddd is unchanged, because
  // priority 3 still belongs to !1. eeee, missing from the vault for the first time, appears in no
  // counter.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1,
                                                .updated = 2,
                                                .marked_done = 1,
                                                .confirmed_deleted = 1,
                                                .captured = 2,
                                                .fields_pulled = 2,
                                                .unchanged = 1,
                                                .open_tasks_without_id = 1}));
  const std::string day = today();
  EXPECT_EQ(w.read("Projects/p.md"),
            "# Week\n"
            "- [ ] Call Alice #phone 📅 2025-05-01 ^id-aaaaaaaaaa\n"
            "- [x] Pay rent #home 📅 2025-03-01 ✅ " +
                day +
                " ^id-bbbbbbbbbb\n"
                "- [x] Water plants #home ✅ 2025-06-01 ^id-cccccccccc\n"
                "- [ ] Buy milk #errands !1 ^id-dddddddddd\n"
                "- [x] Fix bike #home ✅ " +
                day +
                " ^id-ffffffffff\n"
                "- [ ] Write the letter #home ^id-gggggggggg\n"
                "- [ ] New task #home ^id-hhhhhhhhhh\n"
                "- [ ] Without id #home\n");
  const std::string vacuum_id = reminders_capture::capture_block_id(vacuum);
  const std::string markup_id = reminders_capture::capture_block_id(markup);
  // Compared as sorted lines, since the test does not rely on the order in which the two reminders
  // are captured.
  EXPECT_EQ(sorted_lines(w.read("00_Inbox.md")),
            sorted_lines("- [ ] Vacuum the flat now 2 #home !2 ^" + vacuum_id + "\n" +
                         "- [ ] **Bills** 2025-04-01 #home ^" + markup_id + "\n"));
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Call Alice");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").due, "2025-05-01");
  EXPECT_TRUE(w.must("id-bbbbbbbbbb").completed);
  EXPECT_TRUE(w.must("id-cccccccccc").completed);
  EXPECT_EQ(w.must("id-dddddddddd").priority, 3) << "the person's priority stays";
  EXPECT_TRUE(w.item("id-eeeeeeeeee")) << "a task missing for one run keeps its reminder";
  EXPECT_EQ(w.must("id-gggggggggg").title, "Write the letter");
  EXPECT_EQ(w.must("id-hhhhhhhhhh").list, "home");
  EXPECT_EQ(w.must(vacuum_id).title, "Vacuum\nthe flat #now !2") << "a captured reminder keeps its title";
  EXPECT_EQ(w.must(markup_id).id, markup);
  const auto shadow = w.shadow();
  // Seven pairs, plus the new task and two captures, less the bike whose deletion was confirmed: 7
  // + 3 - 1 = 9. The missing task eeee is still among them, flagged absent, which is what lets a
  // later run delete its reminder.
  EXPECT_EQ(shadow.size(), 9u);
  EXPECT_TRUE(shadow.at("id-eeeeeeeeee").absent);
  EXPECT_EQ(shadow.at("id-dddddddddd").baseline->priority, 3);
  // The baseline keeps the cleaned title of the note line, while the reminder keeps the person's
  // own text. The two differ for good, and the following runs must still count the pair as
  // unchanged. The priority is kept as the store's 5, not as level 2.
  EXPECT_EQ(shadow.at(vacuum_id),
            (tw::ShadowEntry{vacuum, tw::FieldBaseline{"Vacuum the flat now 2", "home", {}, {}, 5}}));
  EXPECT_FALSE(shadow.contains("id-ffffffffff"));
  EXPECT_TRUE(w.v.changed("upsert:Projects/p.md"));
  EXPECT_TRUE(w.v.changed("upsert:00_Inbox.md"));
  EXPECT_EQ(w.shadow().at("id-hhhhhhhhhh").reminder_id, w.must("id-hhhhhhhhhh").id) << "the new pair is linked";
  w.let_absence_grace_pass();
  // The second miss, after the grace, removes the reminder and its shadow entry, so 9 pairs become
  // 8. One miss alone is not enough, which protects a task that is only briefly gone, for example
  // while it is moved between notes.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.deleted = 1, .unchanged = 8, .open_tasks_without_id = 1}));
  EXPECT_FALSE(w.item("id-eeeeeeeeee")) << "still missing at a later run";
  EXPECT_EQ(w.shadow().size(), 8u);
  w.expect_settled(8, 0, 1);

  // After the priority within its level, a later due day set in the task
  // app reaches the task.
  w.person_set("id-dddddddddd", {"due=20250707"});
  // dddd still has priority 3 against !1 in the note. Only the due day may be pulled; the priority
  // must neither be rewritten in the line nor be counted as a change.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.fields_pulled = 1, .unchanged = 7, .open_tasks_without_id = 1}));
  EXPECT_NE(w.read("Projects/p.md").find("- [ ] Buy milk #errands !1 📅 2025-07-07 ^id-dddddddddd\n"), std::string::npos)
      << w.read("Projects/p.md");
  w.expect_settled(8, 0, 1);
}

// Each refusal is provoked while there is work waiting on both sides, and at the end the store's
// write count, the vault tree and the shadow file must be what they were. Without waiting work an
// unchanged state would prove nothing.
TEST(TwoWayRun, RefusedOrUnreadableBeforeTheVaultIsTouched) {
  SyncWorld w;
  w.write("n.md", "- [ ] Linked #home ^id-aaaaaaaaaa\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 1);
  ASSERT_EQ(w.sync()["unchanged"], 1);
  // A rename and a new task give the run something to push; the reminder added below gives it
  // something to capture.
  w.write("n.md", "- [ ] Linked and renamed #home ^id-aaaaaaaaaa\n- [ ] New #home ^id-bbbbbbbbbb\n");
  w.scan();
  w.person_item("home", "Not yet captured");
  w.person_list("Second");
  w.person_list("Third");
  auto lists = *w.module->lists();
  // The list order is kept because the failing fetch below is expected to name lists[1], so there
  // must be at least a second list, and a third shows that the run stops there.
  ASSERT_GE(lists.size(), 3u);
  const auto shadow = w.shadow_file();
  const auto tree = testing::tree_snapshot(w.root);
  const int writes = w.store->writes();
  const int listed_before = w.store->calls("lists");

  w.store->status_reply("denied");
  EXPECT_EQ(w.sync_error(), "auth:denied");
  // An undecided status makes the run ask for access. The answer is a refusal, which ends in the
  // same error as a status that is denied from the start.
  w.store->status_reply("notDetermined");
  w.store->access_reply(rb::AuthStatus::Denied);
  EXPECT_EQ(w.sync_error(), "auth:denied");
  EXPECT_EQ(w.store->calls("lists"), listed_before) << "refused before the lists are read";
  w.store->status_reply(std::nullopt);

  // The script sees each store call first. A returned text makes that call fail with it as the
  // error; nullopt lets the call go through to the real store. The tests below use the same hook.
  w.store->script([](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "lists") return "the registry is gone";
    return std::nullopt;
  });
  EXPECT_EQ(w.sync_error(), "Erinnerungs-Listen nicht lesbar: the registry is gone");
  int fetches = 0;
  // The first list is read and the second fails. The run must give up altogether, because
  // reminders of an unread list would look like deleted ones and their tasks could be ticked.
  w.store->script([&](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "fetch" && ++fetches == 2) return "unknown list id";
    return std::nullopt;
  });
  EXPECT_EQ(w.sync_error(), "Liste „" + lists[1].title + "“ nicht lesbar: unknown list id");
  w.store->script({});
  EXPECT_EQ(w.store->writes(), writes);
  EXPECT_EQ(testing::tree_snapshot(w.root), tree);
  EXPECT_EQ(w.shadow_file(), shadow);

  // Only now is the vault closed, so the checks above ran with an open one. The extra "lists" call
  // shows that the store is read before the missing vault is noticed.
  w.v.h.state.close_vault();
  const int listed = w.store->calls("lists");
  EXPECT_EQ(w.sync_error(), "no vault open");
  EXPECT_EQ(w.store->calls("lists"), listed + 1) << "the store is read first";
  EXPECT_EQ(w.store->writes(), writes);
  EXPECT_EQ(w.shadow_file(), shadow);
}

// A reminder that is missing from the lists is looked up once more by "get" before its task is
// ticked. When that lookup fails the deletion is neither believed nor undone: the task stays open,
// no new reminder is made, and the link is kept for the next run.
TEST(TwoWayRun, AFailedConfirmationLeavesTheTaskAndAsksAgain) {
  SyncWorld w;
  w.write("n.md", "- [ ] Deleted in the app #home ^id-aaaaaaaaaa\n- [ ] Stays #home ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 2);
  ASSERT_EQ(w.sync()["unchanged"], 2);
  // Kept from before the deletion, because afterwards the store can no longer give the id that the
  // shadow entry is checked against.
  const std::string reminder = w.must("id-aaaaaaaaaa").id;
  w.person_delete("id-aaaaaaaaaa");
  w.store->script([](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "get") return "the store is busy";
    return std::nullopt;
  });
  testing::LogCapture log({"nimbra::reminders"});
  // The unconfirmed pair is counted apart from the unchanged one, so the summary shows that
  // something was left open.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.skipped_unconfirmed = 1, .unchanged = 1}));
  EXPECT_EQ(log.matching("deletion confirm failed").size(), 1u);
  EXPECT_EQ(w.read("n.md"), "- [ ] Deleted in the app #home ^id-aaaaaaaaaa\n- [ ] Stays #home ^id-bbbbbbbbbb\n");
  EXPECT_FALSE(w.item("id-aaaaaaaaaa")) << "not made anew";
  ASSERT_TRUE(w.shadow().contains("id-aaaaaaaaaa")) << "the link stays known";
  EXPECT_EQ(w.shadow().at("id-aaaaaaaaaa").reminder_id, reminder);

  w.store->script({});
  // With the lookup working again, the kept link is what leads the run back to the same question.
  // The reminder is confirmed gone, the task is ticked with today's date, and one live pair
  // remains.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.confirmed_deleted = 1, .unchanged = 1}));
  EXPECT_EQ(w.read("n.md"),
            "- [x] Deleted in the app #home ✅ " + today() + " ^id-aaaaaaaaaa\n- [ ] Stays #home ^id-bbbbbbbbbb\n");
  EXPECT_FALSE(w.item("id-aaaaaaaaaa"));
  w.expect_settled(1);
}

// Covers the two ways to keep tasks out, a note's front matter and a list of excluded contexts,
// and that keeping out works in both directions: no reminder is created, changed or deleted, and
// nothing is captured from an excluded list.
TEST(TwoWayRun, OptedOutNotesAndExcludedContextsAreLeftAlone) {
  SyncWorld w;
  // Extra blanks and a capital letter do not stop "False" from opting the note out. The value "no"
  // in the next note does not count as an opt-out, so its shared task is synchronised.
  w.write("secret.md", "---\nreminders-sync:  False \n---\n- [ ] Secret #home ^id-secret0001\n- [ ] Also #home\n");
  w.write("open.md",
          "---\nreminders-sync: no\n---\n- [ ] Shared #home ^id-shared0001\n- [ ] Private #private ^id-privat0001\n");
  w.settings([](auto& s) { s.ui.reminders_sync_excluded_contexts = {"private"}; });
  w.scan();
  // Stands for a reminder that already carries the marker of a task in the opted-out note. It is
  // renamed, completed and in another list, so a run that took part in either direction would
  // leave a trace on one side.
  w.person_item("work", "Secret changed", "id-secret0001", "STATUS:COMPLETED\r\n");
  w.person_item("private", "New in an excluded list");
  // Only the shared task is created. The task without an id sits in the opted-out note and is
  // counted all the same.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1, .open_tasks_without_id = 1}));
  EXPECT_EQ(w.items_with_marker().size(), 2u);
  EXPECT_EQ(w.must("id-secret0001").title, "Secret changed") << "neither changed nor deleted";
  EXPECT_FALSE(w.item("id-privat0001"));
  EXPECT_EQ(w.read("secret.md"),
            "---\nreminders-sync:  False \n---\n- [ ] Secret #home ^id-secret0001\n- [ ] Also #home\n");
  EXPECT_FALSE(fs::exists(w.root / "00_Inbox.md"));
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1, .open_tasks_without_id = 1}));
  w.expect_settled(1, 0, 1);

  // Unreadable settings: no context is excluded, captures go to the default inbox.
  w.write(".nimbra/settings.json", "{ not json");
  // The settings file no longer parses at this point, so the exclusion of "private" is gone. The
  // private task gets its reminder, and the reminder waiting in that list is captured together
  // with this one, hence two captures.
  w.person_item("home", "Captured now");
  auto s = w.sync();
  EXPECT_EQ(s["created"], 1) << s.dump();
  EXPECT_EQ(s["captured"], 2) << "the excluded list takes part again: " << s.dump();
  EXPECT_TRUE(w.item("id-privat0001"));
  EXPECT_NE(w.read("00_Inbox.md").find("Captured now #home"), std::string::npos);
}

TEST(TwoWayRun, TheInboxPathIsCheckedAndAFailedStampIsFoundAgain) {
  // Pairs an inbox setting with the exact error expected in the summary. The last two show that
  // the program's own folder is refused even when a leading "./" hides it from a plain prefix
  // comparison.
  struct Case {
    const char* inbox;
    std::string error;
  } refused[] = {
      {"/Inbox.md", "absolute paths are not allowed"},
      {"../Inbox.md", "path traversal is not allowed"},
      {".nimbra/x.md", "Eingang nicht lesbar: „.nimbra/x.md“ liegt im Programmordner .nimbra"},
      {"./.nimbra/settings.json", "Eingang nicht lesbar: „./.nimbra/settings.json“ liegt im Programmordner .nimbra"},
  };
  SyncWorld w;
  w.write("n.md", "- [ ] Linked #home ^id-linked0001\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 1);
  ASSERT_EQ(w.sync()["unchanged"], 1);
  const std::string fresh = w.person_item("home", "Fresh one");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.inbox);
    w.settings([&](auto& s) { s.paths.inbox = c.inbox; });
    // Both snapshots are taken after the setting was changed, so that the comparison covers the
    // run alone.
    const auto shadow = w.shadow_file();
    const auto tree = testing::tree_snapshot(w.root);
    // A bad inbox does not end the run: the linked pair is still processed and counted, and the
    // error is listed in the summary. The reminder stays unstamped and is therefore found as new
    // again in the next round of the loop.
    EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1, .errors = {c.error}}));
    EXPECT_EQ(testing::tree_snapshot(w.root), tree);
    EXPECT_FALSE(w.item(reminders_capture::capture_block_id(fresh))) << "not stamped";
    EXPECT_EQ(w.shadow_file(), shadow);
  }

  // A missing inbox is created; a failed stamp leaves the line, and the next
  // run finds it by its capture block id and only stamps.
  w.settings([](auto& s) { s.paths.inbox = "Inbox.md"; });
  // The note line is written before the reminder is stamped. In the reverse order a failure in
  // between would leave a reminder that counts as known but has no task.
  w.store->script([](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "set_block_id") return "the store is busy";
    return std::nullopt;
  });
  // The block id is derived from the reminder's id, so each run arrives at the same one. That lets
  // a later run recognise a line it has already written.
  const std::string id = reminders_capture::capture_block_id(fresh);
  // The line is in the inbox by now, but the capture is not counted until the stamp succeeds as
  // well.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
  const std::string line = "- [ ] Fresh one #home ^" + id + "\n";
  EXPECT_EQ(w.read("Inbox.md"), line);
  EXPECT_FALSE(w.shadow().contains(id));
  w.store->script({});
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.captured = 1, .unchanged = 1}));
  EXPECT_EQ(w.read("Inbox.md"), line) << "no second line";
  EXPECT_EQ(w.must(id).id, fresh);
  EXPECT_TRUE(w.shadow().contains(id));
  w.expect_settled(2);
}

// Before changing a line the run compares it with what the index says. Text typed since the last
// scan is thus never overwritten; the edit is dropped for this run and tried again once the index
// has caught up.
TEST(TwoWayRun, LinesEditedSinceTheIndexAreLeftAsTheyAre) {
  SyncWorld w;
  w.write("t.md", "- [ ] Tick #home ^id-aaaaaaaaaa\n- [ ] Pull #home ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 2);
  ASSERT_EQ(w.sync()["unchanged"], 2);
  const auto shadow = w.shadow_file();
  w.person_set("id-aaaaaaaaaa", {"completed=1"});
  w.person_set("id-bbbbbbbbbb", {"summary=Pull changed"});
  // Edited on disk after the last scan: both edits miss their lines.
  const std::string edited = "- [ ] Tick edited #home ^id-aaaaaaaaaa\n- [ ] Pull edited #home ^id-bbbbbbbbbb\n";
  w.write("t.md", edited);
  testing::LogCapture log({"nimbra::reminders"});
  // Both pairs had something to write, so neither is unchanged, and neither write happened, so all
  // counters stay at zero. The only trace is the single log entry below.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{})) << "a tick that missed its line is not counted";
  EXPECT_EQ(w.read("t.md"), edited);
  EXPECT_EQ(w.shadow_file(), shadow) << "a skipped pull keeps the baselines";
  EXPECT_EQ(log.matching("two-way sync had write errors").size(), 1u);

  // Once indexed, both edits of the vault count: the ticked reminder gets the
  // new title, the title changed on both sides goes to the store, and the
  // store's is named.
  w.scan();
  // The unchanged baselines make this possible. "Tick" was retitled in the vault only, so its new
  // title is pushed without a warning, and its completion is still taken. "Pull" was retitled on
  // both sides, so the vault wins and the store's title is reported.
  EXPECT_EQ(w.sync().dump(),
            dump(TwoWaySummary{.updated = 2,
                               .marked_done = 1,
                               .overruled = 1,
                               .warnings = {"„Pull edited“: Titel „Pull changed“ aus der Aufgabenliste überschrieben "
                                            "– auch in der Notiz geändert, die Notiz gilt"}}));
  EXPECT_EQ(w.read("t.md"),
            "- [x] Tick edited #home ✅ " + today() + " ^id-aaaaaaaaaa\n- [ ] Pull edited #home ^id-bbbbbbbbbb\n");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").title, "Pull edited");
  w.expect_settled(2);
}

// One file that cannot be edited must not hold up the others. a.md vanishes between planning and
// writing: its tick becomes an error in the summary, while b.md is ticked and c.md is ticked for
// its confirmed deletion.
TEST(TwoWayRun, ANoteGoneBetweenThePhasesIsReportedAndTheOthersTicked) {
  SyncWorld w;
  w.write("a.md", "- [ ] Done there #home ^id-aaaaaaaaaa\n");
  w.write("b.md", "- [ ] Also done #home ^id-bbbbbbbbbb\n");
  w.write("c.md", "- [ ] Confirm me #home ^id-cccccccccc\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 3);
  ASSERT_EQ(w.sync()["unchanged"], 3);
  const auto shadow = w.shadow_file();
  w.person_set("id-aaaaaaaaaa", {"completed=1"});
  w.person_set("id-bbbbbbbbbb", {"completed=1"});
  // This deletion is also what makes the run call "get", the moment the script uses to remove
  // a.md.
  w.person_delete("id-cccccccccc");
  // The confirmation lookup comes after the index was read and before any
  // note is edited.
  w.store->script([&](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "get") fs::remove(w.root / "a.md");
    return std::nullopt;
  });
  testing::LogCapture log({"nimbra::reminders"});
  EXPECT_EQ(
      w.sync().dump(),
      dump(TwoWaySummary{.marked_done = 1, .confirmed_deleted = 1, .errors = {"a.md: No such file or directory"}}));
  EXPECT_EQ(w.read("b.md"), "- [x] Also done #home ✅ " + today() + " ^id-bbbbbbbbbb\n");
  EXPECT_EQ(w.read("c.md"), "- [x] Confirm me #home ✅ " + today() + " ^id-cccccccccc\n");
  EXPECT_EQ(log.matching("mark-done skipped file").size(), 1u);
  EXPECT_EQ(w.shadow_file(), shadow);
  // Only notes that were really written are announced; the vanished one must not appear.
  EXPECT_EQ(w.v.changes(), (std::vector<std::string>{"upsert:b.md", "upsert:c.md"}));
  w.store->script({});
  // Once the index knows the note is gone, its reminder goes too, at a
  // later run that misses it.
  w.scan();
  // b.md is the one unchanged pair. The reminder of the vanished note is missed for the first time
  // here and stays, and only the run after the grace deletes it.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
  w.let_absence_grace_pass();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.deleted = 1, .unchanged = 1}));
  w.expect_settled(1);
}

// The store is changed before the notes are written, and a failing note write ends the run without
// undoing the store. The shadow must then stay as it was, so that the next run sees the
// outstanding tick again.
TEST(TwoWayRun, AWriteFailureEndsTheRunAndKeepsTheStoreChanges) {
  SyncWorld w;
  w.write("n.md", "- [ ] Tick me #home ^id-aaaaaaaaaa\n- [ ] Rename me #home ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 2);
  ASSERT_EQ(w.sync()["unchanged"], 2);
  const auto shadow = w.shadow_file();
  w.person_set("id-aaaaaaaaaa", {"completed=1"});
  w.write("n.md", "- [ ] Tick me #home ^id-aaaaaaaaaa\n- [ ] Renamed in the vault #home ^id-bbbbbbbbbb\n");
  w.scan();
  // Notes are written through a temporary file beside them. A directory of that name makes opening
  // it fail on any account, whereas file permissions would not stop a privileged user.
  fs::create_directory(w.root / "n.md.tmp");
  const std::string e = w.sync_error();
  EXPECT_TRUE(e.starts_with("write ") && e.find("n.md.tmp") != std::string::npos) << e;
  EXPECT_EQ(w.must("id-bbbbbbbbbb").title, "Renamed in the vault") << "the store's changes stay";
  EXPECT_EQ(w.read("n.md"), "- [ ] Tick me #home ^id-aaaaaaaaaa\n- [ ] Renamed in the vault #home ^id-bbbbbbbbbb\n");
  EXPECT_EQ(w.shadow_file(), shadow);
  fs::remove(w.root / "n.md.tmp");
  // The rename reached the store in the failed run, while the baseline still has the old title.
  // Both sides now agree, so the pair counts as unchanged and not as a conflict; only the tick is
  // left to do.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.marked_done = 1, .unchanged = 1}));
  w.expect_settled(2);
}

// A fresh index knows no tasks, which looks just like a vault whose tasks were all removed. Both
// the two-way run and the one-way command must refuse until a scan has filled it, or reminders of
// living tasks could be deleted.
TEST(TwoWayRun, ARebuiltIndexDeletesNothingUntilItsScan) {
  SyncWorld w;
  w.write("n.md", "- [ ] Keep me #home ^id-aaaaaaaaaa\n- [ ] And me #home ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 2);
  ASSERT_EQ(w.sync()["unchanged"], 2);
  const auto shadow = w.shadow_file();
  const auto before = w.items();
  const int writes = w.store->writes();

  // The index is rebuilt (a new file, as after a schema change or damage).
  auto fresh = nb_index::open(w.v.h.tmp.path() / "rebuilt.db");
  ASSERT_TRUE(fresh);
  // Opens the same vault folder again with the empty index, so nothing but the index differs from
  // the state before.
  w.v.h.state.set_vault(*nb_core::VaultDir::open(w.root), std::move(*fresh), nullptr, nullptr);
  EXPECT_EQ(w.sync_error(), reminders_vault_phases::kIndexNotReady);
  EXPECT_EQ(w.v.h.error("reminders_mirror_now"), reminders_vault_phases::kIndexNotReady);
  EXPECT_EQ(w.store->writes(), writes);
  EXPECT_EQ(w.items(), before);
  EXPECT_EQ(w.shadow_file(), shadow);

  w.scan();
  // After the scan both pairs are found settled, so the refused runs left no half-done state
  // behind.
  w.expect_settled(2);
}

// Two commands started together must behave as if they ran one after the other. Otherwise both
// would find the same new reminder and the same new task, and each would add its own line and its
// own reminder.
TEST(TwoWayRun, TwoRunsAtOnceCaptureANewReminderOnce) {
  SyncWorld w;
  w.write("n.md", "- [ ] Linked #home ^id-aaaaaaaaaa\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 1);
  ASSERT_EQ(w.sync()["unchanged"], 1);
  const std::string fresh = w.person_item("home", "Only once");
  w.write("n.md", "- [ ] Linked #home ^id-aaaaaaaaaa\n- [ ] New in the vault #home ^id-bbbbbbbbbb\n");
  w.scan();
  // The upsert comes after a run read the index and before it appends: it
  // waits there for the other run (a while at most), so that two runs side by
  // side would both decide from the same index.
  std::atomic<int> upserts{0};
  // The counter is atomic because the script may be entered from two threads. If the runs take
  // turns, the second upsert never comes and the wait simply ends after three seconds; if they
  // overlap, both are held here until each has decided.
  w.store->script([&](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call != "upsert") return std::nullopt;
    ++upserts;
    testing::eventually([&] { return upserts >= 2; }, std::chrono::seconds(3));
    return std::nullopt;
  });
  // The async policy forces a thread for each call. With the default policy the calls could be
  // deferred to get() and run in turn, and the test would pass without testing anything.
  auto first = std::async(std::launch::async, [&] { return w.v.h.call("reminders_sync_now"); });
  auto second = std::async(std::launch::async, [&] { return w.v.h.call("reminders_sync_now"); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().dump();
  ASSERT_TRUE(b) << b.error().dump();
  // Which of the two runs does the work is left open, so only the sums are checked.
  EXPECT_EQ((*a)["captured"].get<int>() + (*b)["captured"].get<int>(), 1) << a->dump() << b->dump();
  EXPECT_EQ((*a)["created"].get<int>() + (*b)["created"].get<int>(), 1) << a->dump() << b->dump();
  const std::string id = reminders_capture::capture_block_id(fresh);
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] Only once #home ^" + id + "\n");
  EXPECT_EQ(w.items_with_marker().size(), 3u);
  // Takes the waiting hook away before further runs, which would otherwise stop at each upsert for
  // up to three seconds.
  w.store->script({});
  w.expect_settled(3);
}

// The vault is exchanged after the run has read it and before it edits notes. The run must notice,
// write to neither vault, and still record the reminder it has made under the vault it began with.
TEST(TwoWayRun, AVaultSwitchDuringTheRunEndsItWritingNothing) {
  SyncWorld w;
  w.write("n.md", "- [ ] Ticked in the app #home ^id-aaaaaaaaaa\n");
  w.scan();
  ASSERT_EQ(w.sync()["created"], 1);
  ASSERT_EQ(w.sync()["unchanged"], 1);
  const auto shadow = w.shadow();
  w.person_set("id-aaaaaaaaaa", {"completed=1"});
  w.write("n.md", "- [ ] Ticked in the app #home ^id-aaaaaaaaaa\n- [ ] New in the vault #home ^id-bbbbbbbbbb\n");
  w.scan();
  w.person_item("home", "New in the app");

  testing::TempDir other;
  // The second vault holds the same path, line and block id on purpose. A run that simply wrote to
  // whichever vault is open would find the line and tick it there.
  testing::write_text(other.path() / "n.md", "- [ ] Ticked in the app #home ^id-aaaaaaaaaa\n");
  const auto a_tree = testing::tree_snapshot(w.root);
  const auto b_tree = testing::tree_snapshot(other.path());
  w.store->script([&](std::string_view call, const std::string&) -> std::optional<std::string> {
    // The first upsert is the switching point: the store is already being changed, but no note has
    // been written yet.
    if (call == "upsert") {
      auto conn = nb_index::open(w.v.h.tmp.path() / "other.db");
      w.v.h.state.set_vault(*nb_core::VaultDir::open(other.path()), std::move(*conn), nullptr, nullptr);
    }
    return std::nullopt;
  });
  EXPECT_EQ(w.sync_error(), reminders_vault_phases::kVaultSwitched);
  EXPECT_TRUE(w.item("id-bbbbbbbbbb")) << "the store's changes stay";
  EXPECT_EQ(testing::tree_snapshot(w.root), a_tree);
  EXPECT_EQ(testing::tree_snapshot(other.path()), b_tree);
  // The first vault's shadow holds what it held, and the pair the run made.
  auto expected = shadow;
  // The created pair has to be remembered, since the run did make that reminder. The entry of the
  // ticked task keeps its old baseline, so its completion is still to be taken later.
  expected["id-bbbbbbbbbb"] =
      tw::ShadowEntry{w.must("id-bbbbbbbbbb").id, tw::FieldBaseline{"New in the vault", "home", {}, {}, 0}};
  EXPECT_EQ(w.shadow(), expected);
  EXPECT_FALSE(fs::exists(*reminders_shadow::shadow_path(other.path())));
}

// Two tasks in the list "calls" and one in "shop", synchronised once.
const std::string kCallsAndShop =
    "- [ ] Call Ann #calls ^id-aaaaaaaaaa\n"
    "- [ ] Call Bob #calls 📅 2025-05-01 ^id-bbbbbbbbbb\n"
    "- [ ] Buy milk #shop ^id-cccccccccc\n";
// A failed ASSERT leaves only this helper, not the test that calls it, so the callers wrap it in
// ASSERT_NO_FATAL_FAILURE. One run is enough, as it already stores the baselines.
void sync_calls_and_shop(SyncWorld& w) {
  w.write("n.md", kCallsAndShop);
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 3}));
}

// When a whole list disappears, its reminders are missing without having been deleted. Its tasks
// are put on hold with a warning instead of being ticked, and the shadow is kept so that work can
// resume when the list returns.
TEST(TwoWayRun, AListGoneFromTheStoreTicksNothingUntilItComesBack) {
  SyncWorld w;
  const std::string& note = kCallsAndShop;
  ASSERT_NO_FATAL_FAILURE(sync_calls_and_shop(w));
  const std::string calls = w.list_id("calls");
  const auto shadow = w.shadow();
  const auto shop = w.must("id-cccccccccc");

  // The person switches the list off (as with an online account removed).
  Person::switch_list(calls, false);
  // The switch reaches the store with a delay; a run started too early would still see the list.
  ASSERT_TRUE(testing::eventually([&] { return w.lists_titled("calls") == 0; }));
  const std::string warning =
      "Liste „calls“ ist nicht mehr unter den Aufgabenlisten: 2 Aufgaben bleiben unverändert, bis sie "
      "zurückkommt oder die Verknüpfung gelöst wird";
  // Two rounds show that the hold lasts: a second run must not take the continued absence as proof
  // of deletion or make the list again.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.skipped_unconfirmed = 2, .unchanged = 1, .warnings = {warning}}));
    EXPECT_EQ(w.notices.dump(), R"([{"kind":"listGone","list":"calls","tasks":2}])");
    EXPECT_EQ(w.read("n.md"), note) << "no task ticked";
    EXPECT_EQ(w.shadow(), shadow) << "their baselines stay";
    EXPECT_EQ(w.lists_titled("calls"), 0u) << "no list made anew";
    EXPECT_EQ(w.items(), std::vector<rb::BridgeReminder>{shop});
  }

  // Back again: the baselines count, so an edit made there is taken.
  Person::switch_list(calls, true);
  ASSERT_TRUE(testing::eventually([&] { return w.lists_titled("calls") == 1; }));
  w.person_set("id-bbbbbbbbbb", {"due=20250601"});
  // One due day is pulled and the other two pairs are unchanged. With the baselines lost during
  // the absence, the run could not tell that the store's day is the newer one.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.fields_pulled = 1, .unchanged = 2}));
  EXPECT_EQ(w.read("n.md"),
            "- [ ] Call Ann #calls ^id-aaaaaaaaaa\n"
            "- [ ] Call Bob #calls 📅 2025-06-01 ^id-bbbbbbbbbb\n"
            "- [ ] Buy milk #shop ^id-cccccccccc\n");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Call Ann");
  EXPECT_FALSE(w.must("id-aaaaaaaaaa").completed);
  EXPECT_EQ(w.must("id-bbbbbbbbbb").due, "2025-06-01");
  EXPECT_EQ(w.items().size(), 3u);
  w.expect_settled(3);
}

// Unlike a list that is switched off, a deleted one is replaced. Losing the list still does not
// tick its tasks: the vault keeps them open and they get new reminders.
TEST(TwoWayRun, AListDeletedInTheAppIsMadeAgainWithItsTasksReminders) {
  SyncWorld w;
  const std::string& note = kCallsAndShop;
  ASSERT_NO_FATAL_FAILURE(sync_calls_and_shop(w));
  Person::remove_list(w.list_id("calls"));
  ASSERT_TRUE(testing::eventually([&] { return w.lists_titled("calls") == 0; }));

  // The first run only holds the two tasks back, and without the warning given for a switched-off
  // list. The next run makes the list and both reminders anew.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.skipped_unconfirmed = 2, .unchanged = 1}));
  EXPECT_EQ(w.read("n.md"), note) << "no task ticked";
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 2, .unchanged = 1}));
  EXPECT_EQ(w.lists_titled("calls"), 1u);
  EXPECT_EQ(w.must("id-bbbbbbbbbb").due, "2025-05-01");
  EXPECT_EQ(w.read("n.md"), note);
  w.expect_settled_twice(3);
}

// Five kinds of edit, one for each task, follow directly on the creating run. They can be told
// from vault edits only because that run already stored a baseline for each new pair.
TEST(TwoWayRun, EditsInTheStoreRightAfterTheFirstRunAreTaken) {
  SyncWorld w;
  w.write("n.md",
          "- [ ] Call Ann #calls ^id-aaaaaaaaaa\n"
          "- [ ] Pay rent #home 📅 2025-03-01 ^id-bbbbbbbbbb\n"
          "- [ ] Water plants #home 📅 2025-03-02 ^id-cccccccccc\n"
          "- [ ] Buy milk #shop !2 ^id-dddddddddd\n"
          "- [ ] Fix bike #home ^id-eeeeeeeeee\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 5}));
  w.person_set("id-aaaaaaaaaa", {"summary=Call Ann and Bob"});
  w.person_set("id-bbbbbbbbbb", {"due=20250315"});
  w.person_set("id-cccccccccc", {"due=none"});
  w.person_set("id-dddddddddd", {"priority=1"});
  w.person_set("id-eeeeeeeeee", {"completed=1"});
  const auto edited = w.items();

  // Title, changed day, removed day and priority make four pulls, and the completion is the one
  // tick. "updated" stays at zero: nothing may be pushed back over the person's edits.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.marked_done = 1, .fields_pulled = 4}));
  EXPECT_EQ(w.read("n.md"),
            "- [ ] Call Ann and Bob #calls ^id-aaaaaaaaaa\n"
            "- [ ] Pay rent #home 📅 2025-03-15 ^id-bbbbbbbbbb\n"
            "- [ ] Water plants #home ^id-cccccccccc\n"
            "- [ ] Buy milk #shop !1 ^id-dddddddddd\n"
            "- [x] Fix bike #home ✅ " +
                today() + " ^id-eeeeeeeeee\n");
  EXPECT_EQ(w.items(), edited) << "the store keeps every edit";
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Call Ann and Bob");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").due, "2025-03-15");
  EXPECT_EQ(w.must("id-cccccccccc").due, std::nullopt);
  EXPECT_EQ(w.must("id-dddddddddd").priority, 1);
  EXPECT_TRUE(w.must("id-eeeeeeeeee").completed);
  w.expect_settled(5);
}

// The marker lives in the reminder's notes, so rewriting them erases it. The pair is then found
// through the reminder id in the shadow; without that the reminder would be captured as new and
// the task would lose its partner.
TEST(TwoWayRun, RewrittenNotesKeepTheLinkAndGetTheirMarkerBack) {
  SyncWorld w;
  const std::string note = "- [ ] Pack the bags #trip ^id-aaaaaaaaaa\n";
  w.write("n.md", note);
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  const std::string id = w.must("id-aaaaaaaaaa").id;
  // Addresses the item by list and uid, since a lookup by block id no longer works once the
  // description is replaced.
  Person::set(testing::list_of(id), testing::item_uid(id),
              {"description=Passport and tickets", "summary=Pack tonight"});
  ASSERT_FALSE(w.item("id-aaaaaaaaaa")) << "the marker went with the notes";

  // Only the pulled title is counted. Putting the marker back is not reported as an update.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.fields_pulled = 1}));
  EXPECT_EQ(w.read("n.md"), "- [ ] Pack tonight #trip ^id-aaaaaaaaaa\n");
  EXPECT_FALSE(fs::exists(w.root / "00_Inbox.md")) << "not captured";
  EXPECT_EQ(w.items().size(), 1u);
  EXPECT_EQ(w.must("id-aaaaaaaaaa").id, id);
  EXPECT_NE(Person::show(testing::list_of(id), testing::item_uid(id))
                .find("DESCRIPTION:Passport and tickets\\n[nimbra-id:id-aaaaaaaaaa]"),
            std::string::npos)
      << "the person's notes stay, the marker below them";
  w.expect_settled(1);
}

// Title and due day are changed on both sides in the same run. The vault wins for each field
// separately, and the store's lost value is reported so that the person can restore it by hand.
TEST(TwoWayRun, ASameFieldConflictKeepsTheVaultAndTellsTheStoreValue) {
  SyncWorld w;
  w.write("n.md", "- [ ] Clear the attic #home 📅 2025-04-01 ^id-aaaaaaaaaa\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  const std::string note = "- [ ] Clear the attic fully #home 📅 2025-04-03 ^id-aaaaaaaaaa\n";
  w.write("n.md", note);
  w.scan();
  w.person_set("id-aaaaaaaaaa", {"summary=Clear the attic and cellar", "due=none"});

  // One reminder is updated but two of its fields are overruled. A removed day has no value to
  // quote, so it gets its own wording.
  EXPECT_EQ(w.sync().dump(),
            dump(TwoWaySummary{.updated = 1,
                               .overruled = 2,
                               .warnings = {"„Clear the attic fully“: Titel „Clear the attic and cellar“ aus der "
                                            "Aufgabenliste überschrieben – auch in der Notiz geändert, die Notiz gilt",
                                            "„Clear the attic fully“: Fälligkeit in der Aufgabenliste entfernt – auch "
                                            "in der Notiz geändert, die Notiz gilt"}}));
  // The same two conflicts as data: the lost title as a string, the removed day as null.
  EXPECT_EQ(
      w.notices.dump(),
      R"([{"kind":"overruled","task":"Clear the attic fully","field":"title","value":"Clear the attic and cellar"},)"
      R"({"kind":"overruled","task":"Clear the attic fully","field":"due","value":null}])");
  EXPECT_EQ(w.read("n.md"), note);
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Clear the attic fully");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").due, "2025-04-03");
  w.expect_settled(1);
}

// A marker is only text that anyone able to write to the list can copy. The pair is tied to the
// reminder id in the shadow, so a copied marker can neither tick the task nor take the place of
// its own reminder.
TEST(TwoWayRun, AForgedMarkerLinksNothing) {
  SyncWorld w;
  const std::string note = "- [ ] Pay the invoice #work ^id-aaaaaaaaaa\n";
  w.write("n.md", note);
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  const auto own = w.must("id-aaaaaaaaaa");
  // Completed and with the task's exact title and marker, this copy would tick the task if the
  // marker alone decided.
  const std::string done = w.person_item("work", "Pay the invoice", "id-aaaaaaaaaa", "STATUS:COMPLETED\r\n");
  const std::string open = w.person_item("work", "Transfer to account 123", "id-aaaaaaaaaa");

  // The open copy is captured under a block id of its own, which replaces the copied marker. The
  // completed copy is left as it is, like other completed reminders that have no link.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.captured = 1, .unchanged = 1}));
  EXPECT_EQ(w.read("n.md"), note) << "not ticked";
  const std::string open_id = reminders_capture::capture_block_id(open);
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] Transfer to account 123 #work ^" + open_id + "\n") << "taken for new";
  EXPECT_EQ(w.must(open_id).id, open);
  const auto all = w.items();
  EXPECT_EQ(all.size(), 3u) << "nothing deleted";
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](auto& r) { return r == own; }))
      << "the task's own reminder is untouched";
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](auto& r) { return r.id == done && r.completed; }));
  w.expect_settled(2);
}

// Runs with the file watcher on. A note written by the run must be announced once, must not come
// back as a change from outside, and must not raise a conflict with the same note open in the
// window.
TEST(TwoWayRun, ItsNoteWritesAreThePrograms) {
  SyncWorld w(/*watch=*/true);
  // Once the watcher reports `marker`, it has seen every write before it.
  auto settle = [&](const std::string& marker) {
    // Used as a barrier in place of a fixed sleep: without it, a count of events could be taken
    // before a late, unwanted one has arrived.
    testing::write_text(w.root / marker, "x\n");
    return w.v.eventually([&] { return w.v.changed("upsert:" + marker); }, std::chrono::seconds(60));
  };
  w.write("n.md", "- [ ] Tick me #home ^id-aaaaaaaaaa\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  ASSERT_TRUE(settle("before.md"));
  // The note is open in the window, typed in and saved.
  const auto opened = w.v.h.ok("read_file_with_hash", Json{{"path", "n.md"}});
  const std::string typed = "- [ ] Tick me #home ^id-aaaaaaaaaa\nMore words\n";
  // Saving against the hash from the read makes the typed text the program's last known state of
  // the note, which the run then has to build on.
  w.v.h.ok("write_file_content", Json{{"path", "n.md"}, {"content", typed}, {"expectedHash", opened["contentHash"]}});
  w.person_set("id-aaaaaaaaaa", {"completed=1"});
  // Drops the events of the setup, so that the count below covers the run alone.
  w.v.clear_events();

  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.marked_done = 1}));
  const std::string ticked = "- [x] Tick me #home ✅ " + today() + " ^id-aaaaaaaaaa\nMore words\n";
  EXPECT_EQ(w.read("n.md"), ticked);
  ASSERT_TRUE(settle("after.md"));
  EXPECT_EQ(w.v.h.app.events_named("vault:file-conflict").size(), 0u);
  const auto changes = w.v.changes();
  EXPECT_EQ(std::count(changes.begin(), changes.end(), "upsert:n.md"), 1)
      << "the run announces its write, the watcher not again: " << ::testing::PrintToString(changes);
  // The known state must move on to the ticked text. Left at the typed text, the run's own write
  // would look like an edit by another program.
  EXPECT_EQ(w.v.baseline("n.md"), nb_core::fs::content_hash(ticked));
}

}  // namespace
}  // namespace nimbra
