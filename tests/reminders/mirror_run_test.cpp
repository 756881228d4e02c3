// The one-way mirror through the dispatcher, on a real vault and index with
// the desktop's task store in a private session.

#include <gtest/gtest.h>

#include <fstream>

#include "support/reminders_world.hpp"

namespace nimbra {
namespace {

namespace rb = reminders_bridge;
using rb::BridgeReminder;
using testing::Person;
using testing::RemindersWorld;
using Json = nlohmann::ordered_json;

// The ordered JSON type keeps the keys in the order given here, so comparing the dumps checks the
// order of the reply's keys as well as the numbers.
std::string summary(uint64_t created, uint64_t updated, uint64_t deleted, uint64_t unchanged, uint64_t duplicates,
                    uint64_t untagged, int64_t without_id, std::vector<std::string> errors = {}) {
  return Json{{"created", created},
              {"updated", updated},
              {"deleted", deleted},
              {"unchanged", unchanged},
              {"duplicateBlockIds", duplicates},
              {"skippedUntagged", untagged},
              {"openTasksWithoutId", without_id},
              {"errors", errors}}
      .dump();
}

// The result points into the vector passed in, so that vector has to be a named one that outlives
// the pointer. With several matches the first is returned.
const BridgeReminder* find(const std::vector<BridgeReminder>& all, const std::string& block_id) {
  for (auto& r : all)
    if (r.block_id == block_id) return &r;
  return nullptr;
}

TEST(MirrorRun, EmptyVaultAndStoreWriteNothing) {
  RemindersWorld w;
  // This item carries no block id, so the run must neither count nor delete it.
  w.person_item("Private", "Not ours");
  w.scan();
  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(w.store->writes(), 0);
}

TEST(MirrorRun, ShowsTheTaggedTasksAndOnlyThemThenWritesNothingMore) {
  RemindersWorld w;
  // The lines cover an open task with every field, a done task, one without a tag, one without an
  // id, one with nothing but tokens and so no title, and the first holder of an id that b.md
  // repeats.
  w.write("a.md",
          "- [ ] Call the plumber #phone 📅 2024-05-03 👁️ 2024-05-01 !2 ^id-0a1b2c3d4e\n"
          "- [x] Report #work #urgent !1 ^id-1111111111\n"
          "- [ ] No tag here ^id-2222222222\n"
          "- [ ] Tagged without id #work\n"
          "- [ ] #work ^id-3333333333\n"
          "- [ ] Duplicate first #work ^id-4444444444\n");
  w.write("b.md", "- [ ] Duplicate second #home ^id-4444444444\n");
  // The items differ in what the run may do with them. The first has no block id and is the
  // person's own; the next three have ids that no longer stand for a task to show; the last two
  // share one id, of which one item may stay.
  const std::string untouched = w.person_item("phone", "A note of the person's");
  w.person_item("phone", "Untagged task's", "id-2222222222");
  w.person_item("phone", "Tokens only", "id-3333333333");
  w.person_item("phone", "No task has it", "id-9999999999");
  const std::string kept = w.person_item("alpha", "Kept duplicate", "id-4444444444");
  const std::string dropped = w.person_item("zeta", "Later duplicate", "id-4444444444");
  const auto before = w.items();
  const BridgeReminder untouched_before =
      *std::find_if(before.begin(), before.end(), [&](auto& r) { return r.id == untouched; });
  w.scan();

  // Created is the plumber; updated is the kept duplicate. Deleted are the items for the untagged
  // task, the tokens-only task and the unknown id, plus the later duplicate. The last three
  // numbers count tasks in the vault: the repeat in b.md, the untagged task and the tagged one
  // without an id.
  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(1, 1, 4, 0, 1, 1, 1));
  const auto after = w.items();
  const auto marked = w.items_with_marker();
  ASSERT_EQ(marked.size(), 2u);
  const BridgeReminder* plumber = find(after, "id-0a1b2c3d4e");
  ASSERT_TRUE(plumber);
  // The id is copied from the result because the store assigns it. The mark !2 becomes priority 5.
  EXPECT_EQ(*plumber, (BridgeReminder{plumber->id, "phone", "Call the plumber", false, "2024-05-03", "2024-05-01", 5,
                                      "id-0a1b2c3d4e"}));
  const BridgeReminder* dup = find(after, "id-4444444444");
  ASSERT_TRUE(dup);
  // Only the uid part is compared, because the full id also names the list and the item has moved
  // from alpha to work.
  EXPECT_EQ(testing::item_uid(dup->id), testing::item_uid(kept)) << "the first one fetched is kept";
  EXPECT_EQ(dup->list, "work") << "and moved into the list of the first task's tag";
  EXPECT_EQ(dup->title, "Duplicate first");
  EXPECT_FALSE(find(after, "id-1111111111")) << "a done task without reminder gets none";
  auto untouched_after = std::find_if(after.begin(), after.end(), [&](auto& r) { return r.id == untouched; });
  ASSERT_NE(untouched_after, after.end());
  EXPECT_EQ(*untouched_after, untouched_before);
  for (auto& r : after) EXPECT_NE(testing::item_uid(r.id), testing::item_uid(dropped));

  const int writes = w.store->writes();
  // The two mirrored reminders now count as unchanged. The vault's own counts stay at 1 each,
  // since the notes still hold those lines.
  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(0, 0, 0, 2, 1, 1, 1));
  EXPECT_EQ(w.store->writes(), writes) << "a second run writes nothing";
  EXPECT_EQ(w.items(), after);
}

TEST(MirrorRun, TheVaultWinsEveryComparedField) {
  RemindersWorld w;
  w.write("n.md", "- [ ] Pay rent #home 📅 2025-03-01 !1 ^id-aaaaaaaaaa\n- [ ] Water #home ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.v.h.ok("reminders_mirror_now")["created"], 2);
  // A copy from before the person's edits; its id is needed later to prove that the same reminder
  // was updated, not replaced.
  const auto pay = *w.item("id-aaaaaaaaaa");
  Person::set(testing::list_of(pay.id), testing::item_uid(pay.id),
              {"summary=Pay the rent", "due=20250305", "priority=9", "completed=1"});
  const auto water = *w.item("id-bbbbbbbbbb");
  Person::set(testing::list_of(water.id), testing::item_uid(water.id), {"completed=1"});
  // Makes sure the person's change has arrived; otherwise the check for reopening below could pass
  // without anything having been reopened.
  ASSERT_TRUE(w.item("id-bbbbbbbbbb")->completed);

  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(0, 2, 0, 0, 0, 0, 0));
  // Title, due date, priority and completion all go back to the note's values: 2025-03-05 becomes
  // 2025-03-01 again, and priority 9 becomes 1, from the mark !1.
  EXPECT_EQ(*w.item("id-aaaaaaaaaa"),
            (BridgeReminder{pay.id, "home", "Pay rent", false, "2025-03-01", {}, 1, "id-aaaaaaaaaa"}));
  EXPECT_FALSE(w.item("id-bbbbbbbbbb")->completed) << "a reminder completed in the store is reopened";

  // Ticked in the vault: the reminder is completed; once the person deletes
  // it, the done task gets no new one.
  w.write("n.md",
          "- [x] Pay rent #home 📅 2025-03-01 !1 ✅ 2025-03-02 ^id-aaaaaaaaaa\n- [ ] Water #home ^id-bbbbbbbbbb\n");
  w.scan();
  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(0, 1, 0, 1, 0, 0, 0));
  EXPECT_TRUE(w.item("id-aaaaaaaaaa")->completed);
  Person::remove(testing::list_of(pay.id), testing::item_uid(pay.id));
  // The one unchanged reminder is Water's. The done task without a reminder shows up in no count
  // and is not an error.
  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(0, 0, 0, 1, 0, 0, 0));
  EXPECT_FALSE(w.item("id-aaaaaaaaaa"));

  // A task that loses its tag takes its reminder with it.
  w.write("n.md", "- [x] Pay rent #home 📅 2025-03-01 !1 ✅ 2025-03-02 ^id-aaaaaaaaaa\n- [ ] Water ^id-bbbbbbbbbb\n");
  w.scan();
  EXPECT_EQ(w.v.h.ok("reminders_mirror_now").dump(), summary(0, 0, 1, 0, 0, 1, 0));
  EXPECT_TRUE(w.items_with_marker().empty());
}

TEST(MirrorRun, FailedActionsAreListedUpToTheCap) {
  struct Case {
    // At most 25 error texts are listed, then one line with the number left over. With 25 failures
    // no such line appears; with 30 there are 26 texts, the last of them for the remaining 5.
    int failing;
    size_t texts;
    const char* last;
  } cases[] = {{25, 25, "„Fail 25“: the store says no"}, {30, 26, "… und 5 weitere Fehler"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // A new world for each case, so that neither reminders nor the script carry over.
    RemindersWorld w;
    std::string note;
    for (int i = 1; i <= c.failing; ++i)
      note += "- [ ] Fail " + std::to_string(i) + " #work ^id-fail" + std::to_string(100000 + i) + "\n";
    note += "- [ ] Fine #work ^id-fine000001\n";
    w.write("n.md", note);
    w.scan();
    // A returned text makes the call fail with it, and nullopt lets the call go through. For an
    // upsert the argument starts with the title, so the task named Fine is not caught.
    w.store->script([](std::string_view call, const std::string& arg) -> std::optional<std::string> {
      if (call == "upsert" && arg.starts_with("Fail")) return "the store says no";
      return std::nullopt;
    });
    auto s = w.v.h.ok("reminders_mirror_now");
    // The task that works is the last in the note, so the run must carry on after all the failures
    // before it.
    EXPECT_EQ(s["created"], 1);
    ASSERT_EQ(s["errors"].size(), c.texts);
    EXPECT_EQ(s["errors"][0], "„Fail 1“: the store says no");
    EXPECT_EQ(s["errors"][24], "„Fail 25“: the store says no");
    EXPECT_EQ(s["errors"].back(), c.last);
  }
}

TEST(MirrorRun, ReadOnlyListFailuresAreReported) {
  RemindersWorld w;
  testing::TempDir dir;
  const auto ics = dir.path() / "shared.ics";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the store is told to read it.
  std::ofstream(ics)
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n"
         "BEGIN:VTODO\r\nUID:fixed-1\r\nSUMMARY:Shared\r\nDESCRIPTION:[nimbra-id:id-shared0001]\r\nEND:VTODO\r\n"
         "BEGIN:VTODO\r\nUID:fixed-2\r\nSUMMARY:Orphan\r\nDESCRIPTION:[nimbra-id:id-orphan0001]\r\nEND:VTODO\r\n"
         "END:VCALENDAR\r\n";
  const std::string ro = Person::add_read_only_list("Subscribed", ics);
  ASSERT_EQ(w.list_id("Subscribed"), ro);
  w.write("n.md", "- [ ] Changed #Subscribed ^id-shared0001\n- [ ] Elsewhere #work ^id-fine000001\n");
  w.scan();
  auto s = w.v.h.ok("reminders_mirror_now");
  // One item in the read-only list needs a new title and the other has no task, so an update and a
  // deletion both fail. The first text quotes the task's title; the second has no task to quote
  // and names the reminder's id. The task for the other list is still created.
  EXPECT_EQ(s.dump(), summary(1, 0, 0, 0, 0, 0, 0,
                              {"„Changed“: list 'Subscribed' is read-only",
                               "delete " + ro + "/fixed-2: list 'Subscribed' is read-only"}));
  Person::remove_list(ro);
}

TEST(MirrorRun, RefusedOrUnreadableBeforeAnyChange) {
  RemindersWorld w;
  w.write("n.md", "- [ ] New #work ^id-aaaaaaaaaa\n");
  w.scan();
  // An access value is set only where the run is expected to ask the person, which it does for
  // notDetermined alone. A wrongly cased word or an error reply ends as auth:unknown without
  // asking.
  struct Case {
    const char* status;
    std::optional<rb::BridgeResult<rb::AuthStatus>> access;
    std::string error;
  } cases[] = {
      {"denied", {}, "auth:denied"},
      {"restricted", {}, "auth:restricted"},
      {"Full", {}, "auth:unknown"},
      {"ERROR:no service", {}, "auth:unknown"},
      {"notDetermined", rb::AuthStatus::Denied, "auth:denied"},
      {"notDetermined", std::unexpected(std::string("the person closed the dialog")), "the person closed the dialog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    w.store->status_reply(c.status);
    w.store->access_reply(c.access);
    // The counter runs on through all the cases, so only the difference belongs to this one.
    const int asked = w.store->calls("request_access");
    EXPECT_EQ(w.v.h.error("reminders_mirror_now"), c.error);
    EXPECT_EQ(w.store->calls("lists"), 0);
    EXPECT_EQ(w.store->calls("request_access") - asked, c.access ? 1 : 0);
  }
  w.store->status_reply(std::nullopt);

  // The third of five lists cannot be read: nothing is written.
  for (int i = 0; i < 5; ++i) w.person_list("List " + std::to_string(i));
  int fetches = 0;
  w.store->script([&](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "fetch" && ++fetches == 3) return "unknown list id";
    return std::nullopt;
  });
  // The run has to read every list before its first write: a reminder in the unread list would
  // look missing, and a second one would be created for its task.
  EXPECT_EQ(w.v.h.error("reminders_mirror_now"), "unknown list id");
  EXPECT_EQ(w.store->writes(), 0);
  EXPECT_TRUE(w.items_with_marker().empty());

  w.store->script({});
  w.v.h.state.close_vault();
  EXPECT_EQ(w.v.h.error("reminders_mirror_now"), "no vault open");
  // The counter covers the whole test, so none of the refused runs above wrote anything either.
  EXPECT_EQ(w.store->writes(), 0);
}

}  // namespace
}  // namespace nimbra
