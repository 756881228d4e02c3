// What the person set in the task app and what the store cannot hold, across
// runs: days the store has no room for, time zones, alarms, repeating
// reminders, start days, CR LF notes and lists that are no tag. On a real
// vault and index with the desktop's task store in a private session; after
// each scenario two more runs change nothing on either side.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "reminders/reminders_capture.hpp"
#include "reminders/sync_world.hpp"

namespace nimbra {
namespace {

using reminders_twoway_run::TwoWaySummary;
using testing::dump;
using testing::Person;
using testing::SyncWorld;

// The process's time zone for its lifetime.
struct InZone {
  // Copied into a string because setenv may invalidate the pointer getenv returned. Both members
  // are initialised before the constructor's body changes TZ, so they hold the state from before.
  std::string before = std::getenv("TZ") ? std::getenv("TZ") : "";
  // Tells an unset TZ from an empty one, so that the destructor can remove the variable again
  // instead of leaving it set.
  bool had = std::getenv("TZ") != nullptr;
  explicit InZone(const char* zone) { set(zone); }
  ~InZone() {
    if (had) set(before.c_str());
    else {
      ::unsetenv("TZ");
      ::tzset();
    }
  }
  // The C library's conversions may go on using the old zone until tzset reads the variable again.
  static void set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
};

// All seven tasks get a reminder, and a day the store cannot hold is left out of it. The following
// runs must not take that missing day for one the person removed in the app, or they would strip
// the token from the note.
TEST(TwoWayFields, DaysTheStoreCannotHoldStayInTheTaskAsTyped) {
  SyncWorld w;
  const std::string note =
      "- [ ] Month thirteen #dates 📅 2026-13-01 ^id-aaaaaaaaa1\n"
      "- [ ] Month zero #dates 👁️ 2026-00-10 ^id-aaaaaaaaa2\n"
      "- [ ] Day zero #dates 📅 2026-05-00 ^id-aaaaaaaaa3\n"
      "- [ ] Day past the month #dates 📅 2026-05-32 👁️ 2026-02-30 ^id-aaaaaaaaa4\n"
      "- [ ] Last day #dates 📅 3000-12-31 👁️ 3000-12-31 ^id-aaaaaaaaa5\n"
      "- [ ] Year zero #dates 👁️ 0000-01-01 ^id-aaaaaaaaa6\n"
      "- [ ] Past the store's years #dates 📅 3001-01-01 ^id-aaaaaaaaa7\n";
  w.write("n.md", note);
  w.scan();
  ASSERT_EQ(w.sync()["created"], 7);
  w.expect_settled_twice(7);
  EXPECT_EQ(w.read("n.md"), note) << "no token the person typed disappears";
  // The last day that fits, on both fields; one day later, in the seventh task, nothing is stored.
  const auto last = w.must("id-aaaaaaaaa5");
  EXPECT_EQ(last.due, "3000-12-31");
  EXPECT_EQ(last.remind_on, "3000-12-31");
  EXPECT_EQ(w.must("id-aaaaaaaaa1").due, std::nullopt);
  EXPECT_EQ(w.must("id-aaaaaaaaa6").remind_on, std::nullopt);
  EXPECT_EQ(w.must("id-aaaaaaaaa7").due, std::nullopt);
}

// An alarm at 09:00 in Berlin on 31 January is 22:00 on 30 January in Honolulu. A day worked out
// from the instant alone would therefore move with the zone, and the run would write the wrong day
// into the note.
TEST(TwoWayFields, DaysStayPutWhenTheProgramRestartsInAnotherZone) {
  SyncWorld w;
  const std::string note = "- [ ] Pack #trip 📅 2026-02-01 👁️ 2026-01-31 ^id-aaaaaaaaaa\n";
  {
    InZone berlin("Europe/Berlin");
    w.write("n.md", note);
    w.scan();
    ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  }
  // Honolulu is ten hours behind UTC and Kiritimati fourteen ahead, so a shift in either direction
  // would show.
  for (const char* zone : {"Pacific/Honolulu", "Pacific/Kiritimati", "Europe/Berlin"}) {
    SCOPED_TRACE(zone);
    InZone there(zone);
    w.expect_settled_twice(1);
    EXPECT_EQ(w.must("id-aaaaaaaaaa").remind_on, "2026-01-31");
    EXPECT_EQ(w.read("n.md"), note);
  }

  // A due with a time, set in another zone, is that zone's day, and keeps
  // its time when the vault changes something else.
  InZone berlin("Europe/Berlin");
  // 20:00 on 31 January in Los Angeles is already 05:00 on 1 February in Berlin, yet the captured
  // line has to say 2026-01-31.
  const std::string flight = w.person_item("trip", "Flight", "", "DUE;TZID=America/Los_Angeles:20260131T200000\r\n");
  const std::string id = reminders_capture::capture_block_id(flight);
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.captured = 1, .unchanged = 1}));
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] Flight #trip 📅 2026-01-31 ^" + id + "\n");
  w.write("00_Inbox.md", "- [ ] Flight to LA #trip 📅 2026-01-31 ^" + id + "\n");
  w.scan();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 1, .unchanged = 1}));
  // Reads the stored entry itself, because the task line holds only the day and could not show a
  // lost time or zone.
  const std::string shown = Person::show(testing::list_of(flight), testing::item_uid(flight));
  EXPECT_NE(shown.find("DUE;TZID=America/Los_Angeles:20260131T200000"), std::string::npos) << shown;
  EXPECT_NE(shown.find("SUMMARY:Flight to LA"), std::string::npos) << shown;
  w.expect_settled_twice(2);
}

// The zone is fixed to UTC so that the alarm the program sets for a day, at 09:00 local time, can
// be looked up as 090000Z.
TEST(TwoWayFields, AlarmsThePersonSetSurviveAndTheProgramsOwnMovesWithItsDay) {
  InZone utc("UTC");
  SyncWorld w;
  w.write("n.md", "- [ ] Dentist #health 👁️ 2026-03-10 ^id-aaaaaaaaaa\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  // The person moves the alarm to the evening and adds one before the due time.
  w.person_set("id-aaaaaaaaaa", {"trigger=20260310T180000Z", "add-alarm=-PT15M"});
  const auto r = w.must("id-aaaaaaaaaa");
  // Fetches the entry anew at each call, so every check sees what the last run left behind.
  auto shown = [&] { return Person::show(testing::list_of(r.id), testing::item_uid(r.id)); };
  // 18:00 is still on 10 March, the day in the task, so the moved alarm is no difference to carry
  // over.
  w.expect_settled_twice(1);

  w.write("n.md", "- [ ] Dentist at ten #health 👁️ 2026-03-10 ^id-aaaaaaaaaa\n");
  w.scan();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 1}));
  EXPECT_NE(shown().find("20260310T180000Z"), std::string::npos) << "the moved alarm stays: " << shown();
  EXPECT_NE(shown().find("-PT15M"), std::string::npos) << "the person's own alarm stays: " << shown();
  w.expect_settled_twice(1);

  // A new visible-from day moves the alarm that stands for it, nothing else.
  w.write("n.md", "- [ ] Dentist at ten #health 👁️ 2026-03-12 ^id-aaaaaaaaaa\n");
  w.scan();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 1}));
  // The new day brings the alarm back to 09:00; the evening time the person chose belonged to the
  // old day.
  EXPECT_EQ(shown().find("20260310T180000Z"), std::string::npos) << shown();
  EXPECT_NE(shown().find("20260312T090000Z"), std::string::npos) << shown();
  EXPECT_NE(shown().find("-PT15M"), std::string::npos) << shown();
  w.expect_settled_twice(1);
}

// One series carries the block id of a task ticked in the vault, the other has no task. The first
// must not be completed by that tick, nor the second captured into the inbox.
TEST(TwoWayFields, RepeatingRemindersStayOutOfTheSynchronisation) {
  SyncWorld w;
  const std::string weekly =
      w.person_item("home", "Take out the bins", "id-aaaaaaaaaa", "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n");
  w.person_item("home", "Water the garden", "", "RRULE:FREQ=DAILY\r\n");
  const std::string note =
      "- [x] Take out the bins #home ✅ 2026-03-02 ^id-aaaaaaaaaa\n- [ ] Other #home ^id-bbbbbbbbbb\n";
  w.write("n.md", note);
  w.scan();
  const std::string warning = "2 sich wiederholende Erinnerungen bleiben außerhalb des Abgleichs";
  // The one created reminder is for "Other". The ticked task gets no second reminder beside its
  // series, and both series are counted in the warning.
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1, .warnings = {warning}}));
  EXPECT_EQ(w.notices.dump(), R"([{"kind":"repeating","count":2}])");
  // expect_settled compares with a summary that has no warnings, and this one comes back on each
  // run, so the store's writes are counted here by hand.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const int writes = w.store->writes();
    EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1, .warnings = {warning}}));
    EXPECT_EQ(w.store->writes(), writes);
  }
  const std::string shown = Person::show(testing::list_of(weekly), testing::item_uid(weekly));
  EXPECT_EQ(shown.find("STATUS:COMPLETED"), std::string::npos) << "the series goes on: " << shown;
  EXPECT_EQ(w.read("n.md"), note);
  EXPECT_FALSE(std::filesystem::exists(w.root / "00_Inbox.md")) << "not captured";
}

TEST(TwoWayFields, StartDaysCrLfInboxesAndListsThatAreNoTag) {
  SyncWorld w;
  w.write("n.md", "- [ ] Milk #shop ^id-aaaaaaaaaa\n");
  w.write("00_Inbox.md", "# Inbox\r\n- [ ] Old #shop\r\n");
  w.scan();
  // "Old" has no block id: it is counted, but gets neither a reminder nor an id.
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1, .open_tasks_without_id = 1}));
  const std::string started = w.person_item("shop", "Plant seeds", "", "DTSTART;VALUE=DATE:20260401\r\n");
  const std::string id = reminders_capture::capture_block_id(started);
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.captured = 1, .unchanged = 1, .open_tasks_without_id = 1}));
  // The start day becomes the 👁️ day, and the added line ends in CR LF like the others in that
  // note.
  EXPECT_EQ(w.read("00_Inbox.md"),
            "# Inbox\r\n- [ ] Old #shop\r\n- [ ] Plant seeds #shop 👁️ 2026-04-01 ^" + id + "\r\n");
  for (int i = 0; i < 2; ++i) w.expect_settled(2, 0, 1);

  // Moved in the app to a list whose title is no tag: back, and said so.
  const auto milk = w.must("id-aaaaaaaaaa");
  // The text has to be read before the entry is removed, since the same text, block id included,
  // is then added to the other list.
  const std::string text = Person::show(testing::list_of(milk.id), testing::item_uid(milk.id));
  Person::remove(testing::list_of(milk.id), testing::item_uid(milk.id));
  Person::add(w.person_list("Shopping List"), text);
  // The run finds the reminder by its block id in the new list, so the move does not count as a
  // deletion, which would tick the task. "Shopping List" has a space and cannot be a tag, so the
  // reminder goes back and the note stays as it is.
  EXPECT_EQ(w.sync().dump(),
            dump(TwoWaySummary{.updated = 1,
                               .unchanged = 1,
                               .open_tasks_without_id = 1,
                               .warnings = {"„Milk“: Liste „Shopping List“ ergibt keinen Tag – zurück in die Liste "
                                            "der Aufgabe verschoben"}}));
  EXPECT_EQ(w.notices.dump(), R"([{"kind":"movedBack","task":"Milk","list":"Shopping List"}])");
  // Looked up by block id again, because the id in milk is from before the move.
  EXPECT_EQ(w.must("id-aaaaaaaaaa").list, "shop");
  for (int i = 0; i < 2; ++i) w.expect_settled(2, 0, 1);
}

}  // namespace
}  // namespace nimbra
