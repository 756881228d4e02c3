// The bridge's C functions against the desktop's task store in a private
// session; another process plays the person at the task app.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "nimbra_reminders.h"
#include "support/eds_session.hpp"
#include "support/private_bus.hpp"

namespace nimbra {
namespace {

using json = nlohmann::json;
using testing::eventually;
using testing::Person;

// Copies the answer and gives the C string back to the library that made it. A null answer becomes
// a visible "<null>", so a comparison fails with a readable message.
std::string take(char* r) {
  std::string s = r ? r : "<null>";
  nimbra_reminders_free(r);
  return s;
}

// Parses without exceptions: text that is not JSON marks the test as failed but lets it run on
// with a discarded value.
json parsed(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) ADD_FAILURE() << "not JSON: " << text;
  return j;
}

// A list title no other test of the process uses.
std::string unique(const std::string& stem) {
  // The process id keeps test processes apart and the counter keeps calls within one process
  // apart.
  static std::atomic<int> n{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

json lists() { return parsed(take(nimbra_reminders_lists())); }

// Gives the first list with this title. Nothing found compares unequal to any UID, so the result
// can be polled directly inside eventually.
std::optional<std::string> list_id(const std::string& title) {
  for (auto& l : lists())
    if (l["title"] == title) return l["id"].get<std::string>();
  return std::nullopt;
}

// A list made by the person, once the bridge sees it.
std::string person_list(const std::string& title) {
  // The list is made outside the bridge, which learns of it some time later. Waiting here keeps
  // the tests from racing that notice.
  const std::string uid = Person::add_list(title);
  EXPECT_TRUE(eventually([&] { return list_id(title) == uid; })) << title;
  return uid;
}

// Only for answers that are JSON; a test that expects an "ERROR:" text calls take itself.
json fetch(const std::string& list) { return parsed(take(nimbra_reminders_fetch(list.c_str()))); }

// Defaults stand for "no value": due and remindOn go out as JSON null, not as missing keys. There
// is no "seen" member, so such an upsert is unconditional; tests that want the check add it.
json spec(const std::string& list, const std::string& title, json block_id, json due = nullptr,
          json remind_on = nullptr, int priority = 0, bool completed = false) {
  return json{{"list", list},         {"title", title},         {"due", due},         {"remindOn", remind_on},
              {"priority", priority}, {"completed", completed}, {"blockId", block_id}};
}

// An error answer fails the test at once with its text, before the parse reports it as not JSON.
json upsert(const json& s) {
  const std::string r = take(nimbra_reminders_upsert(s.dump().c_str()));
  EXPECT_FALSE(r.starts_with("ERROR:")) << r;
  return parsed(r);
}

// A reminder id is the list's UID, a slash and the item's UID. The cut is at the first slash, so
// the list's UID must not contain one.
std::string uid_of(const std::string& reminder_id) { return reminder_id.substr(reminder_id.find('/') + 1); }

// Shared set-up of the tests that need a running task store. The session is used by all of them,
// which is why each test makes lists with titles of its own.
class EdsBridge : public ::testing::Test {
 protected:
  // The time zone is fixed before the session is first asked for. The expected days and UTC times
  // below count on Berlin, one hour ahead of UTC in winter and two in summer.
  static void SetUpTestSuite() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    testing::EdsSession::get();
  }
  // A fatal assertion in SetUp skips the test body, so a store that did not start gives one clear
  // message per test instead of many odd ones.
  void SetUp() override { ASSERT_EQ(take(nimbra_reminders_auth_status()), "full") << "the task store did not start"; }
};

TEST_F(EdsBridge, StatusAccessAndListsOfThePerson) {
  EXPECT_EQ(take(nimbra_reminders_request_access()), "full");
  const std::string title = unique("Errands");
  const std::string uid = person_list(title);
  for (auto& l : lists()) {
    EXPECT_TRUE(l.is_object());
    // The opening brace is at position 0, so a match at 1 means "id" is the first key.
    EXPECT_EQ(l.dump().find("\"id\""), 1u) << "keys in sorted order";
  }
  Person::rename_list(uid, title + " renamed");
  EXPECT_TRUE(eventually([&] { return list_id(title + " renamed") == uid; }));
  // An unknown list is an error, while a known list without items is an empty array.
  EXPECT_EQ(take(nimbra_reminders_fetch("no-such-list")), "ERROR:unknown list id");
  EXPECT_EQ(fetch(uid), json::array());
}

// A session whose bus neither runs nor can start the task store grants
// nothing, and asking for access says why; with the store on the bus (every
// test of EdsBridge) the status is "full".
TEST(EdsBridgeWithoutStore, StatusIsNoGrantAndAccessFails) {
  // This is a plain TEST, so the fixture's demand for "full" does not apply. The status is read in
  // a separate program that gets the inert bus's address; it prints the status on its first line
  // and the access answer on its second.
  testing::InertBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is missing";
  std::istringstream replies(testing::run_program({EDS_STATUS, bus.address()}));
  std::string status, access;
  std::getline(replies, status);
  std::getline(replies, access);
  EXPECT_EQ(status, "restricted");
  EXPECT_TRUE(access.starts_with("ERROR:the task store is not running")) << access;
}

TEST_F(EdsBridge, UpsertCreatesFindsByMarkerAndMovesBetweenLists) {
  const std::string home = unique("Home"), work = unique("Work");
  // Makes sure the list is absent first, so that the later lookup proves the upsert created it.
  ASSERT_FALSE(list_id(home));
  json first = upsert(spec(home, "Call the plumber", "id-0a1b2c3d4e", "2024-05-03", "2024-05-01", 5));
  EXPECT_EQ(first["created"], true);
  auto home_id = list_id(home);
  ASSERT_TRUE(home_id) << "a missing list is created";
  json items = fetch(*home_id);
  ASSERT_EQ(items.size(), 1u);
  // Comparing the whole text also proves what is absent: a "repeats" or any other extra member
  // would fail here.
  EXPECT_EQ(items[0].dump(), json({{"blockId", "id-0a1b2c3d4e"},
                                   {"completed", false},
                                   {"due", "2024-05-03"},
                                   {"id", first["id"]},
                                   {"list", home},
                                   {"priority", 5},
                                   {"remindOn", "2024-05-01"},
                                   {"title", "Call the plumber"}})
                                 .dump());

  // The same block id in another list's title: found, moved, not created.
  json second = upsert(spec(work, "Call the plumber today", "id-0a1b2c3d4e", nullptr, nullptr, 0, true));
  // The item is looked up by block id across lists, so another list title means a move. The null
  // due and remind-on days and the completed flag of this spec are applied in the same call.
  EXPECT_EQ(second["created"], false);
  auto work_id = list_id(work);
  ASSERT_TRUE(work_id);
  EXPECT_EQ(fetch(*home_id), json::array());
  json moved = fetch(*work_id);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["id"], second["id"]);
  // The full id changes with the list in front of the slash; only the part after it can be
  // compared.
  EXPECT_EQ(uid_of(second["id"].get<std::string>()), uid_of(first["id"].get<std::string>()))
      << "the item keeps its UID";
  EXPECT_EQ(moved[0]["completed"], true);
  EXPECT_FALSE(moved[0].contains("due"));
  EXPECT_FALSE(moved[0].contains("remindOn"));
  // A single lookup and a list fetch have to give the same record.
  auto got = parsed(take(nimbra_reminders_get(second["id"].get<std::string>().c_str())));
  EXPECT_EQ(got, moved[0]);

  // Without a block id every upsert is a new item with empty notes.
  json a = upsert(spec(work, "No id", nullptr));
  json b = upsert(spec(work, "No id", nullptr));
  EXPECT_EQ(a["created"], true);
  EXPECT_EQ(b["created"], true);
  EXPECT_NE(a["id"], b["id"]);
  // The whole item is searched, and an alarm has a DESCRIPTION of its own; the check works because
  // no remind-on day was asked for.
  EXPECT_EQ(Person::show(*work_id, uid_of(a["id"].get<std::string>())).find("DESCRIPTION"), std::string::npos);
  // An empty block id writes a marker that reads as none and never matches.
  json e1 = upsert(spec(work, "Empty id", ""));
  json e2 = upsert(spec(work, "Empty id", ""));
  EXPECT_NE(e1["id"], e2["id"]);
  EXPECT_FALSE(parsed(take(nimbra_reminders_get(e1["id"].get<std::string>().c_str()))).contains("blockId"));
}

// Single-digit parts are accepted and padded on reading back. A month 13, too few or too many
// parts, a letter or a leading space are not refused: the upsert succeeds and the item simply has
// no such day.
TEST_F(EdsBridge, DateTextsOfDueAndAlarm) {
  const std::string title = unique("Dates");
  struct Case {
    const char* text;
    std::optional<std::string> read_back;
  } cases[] = {
      {"2024-2-5", "2024-02-05"},    {"2024-11-30", "2024-11-30"},    {"2024-13-01", std::nullopt},
      {"2024-01", std::nullopt},     {"2024-01-01-01", std::nullopt}, {"x-01-01", std::nullopt},
      {" 2024-01-01", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own block id, or the upsert would find and change the item of the case
    // before.
    const std::string bid = "id-date" + std::to_string(++n) + "x";
    // The same text goes in as due and remind-on day, so both take the same parsing rules.
    json r = upsert(spec(title, "Date", bid, c.text, c.text));
    json got = parsed(take(nimbra_reminders_get(r["id"].get<std::string>().c_str())));
    if (c.read_back) {
      EXPECT_EQ(got["due"], *c.read_back) << c.text;
      EXPECT_EQ(got["remindOn"], *c.read_back) << c.text;
    } else {
      EXPECT_FALSE(got.contains("due")) << c.text;
      EXPECT_FALSE(got.contains("remindOn")) << c.text;
    }
  }
  // The alarm is one absolute trigger at 09:00 local time, written in UTC.
  json r = upsert(spec(title, "Alarm", "id-alarm1x", nullptr, "2025-07-01"));
  const std::string ics = Person::show(*list_id(title), uid_of(r["id"].get<std::string>()));
  // July is summer time in Berlin, two hours ahead of UTC, so 09:00 is written as 070000Z.
  EXPECT_NE(ics.find("TRIGGER;VALUE=DATE-TIME:20250701T070000Z"), std::string::npos) << ics;
  // The first and last occurrence being at the same place means there is just one; the trigger
  // found above rules out that both searches came up empty.
  EXPECT_EQ(ics.find("BEGIN:VALARM"), ics.rfind("BEGIN:VALARM")) << "exactly one alarm";
  // The newline ties the match to the start of a line, so only a DUE property counts.
  EXPECT_EQ(ics.find("\nDUE"), std::string::npos) << "no due day was asked for";
}

TEST_F(EdsBridge, ItemsOfThePersonReadAsReminders) {
  const std::string title = unique("Read");
  const std::string list = person_list(title);
  // Raw iCalendar lines as a task app could store them, the field to look at and the value
  // expected there; a null value means the field must be absent. The New York case is 02:00 on 2
  // March in Berlin but keeps 1 March. In the alarm case 10 June wins over the earlier 1 June, as
  // order in the item counts and not time. In the marker cases an empty first marker ends the
  // search, while spaces before a marker and a tab after it do no harm.
  struct Case {
    const char* lines;
    const char* field;
    json want;
  } cases[] = {
      {"DUE;VALUE=DATE:20250301\r\n", "due", "2025-03-01"},
      {"DUE:20250301T230000Z\r\n", "due", "2025-03-02"},                       // midnight past in Berlin
      {"DUE:20250301T230000\r\n", "due", "2025-03-01"},                        // floating: as written
      {"DUE;TZID=America/New_York:20250301T200000\r\n", "due", "2025-03-01"},  // the day where it was set
      {"PRIORITY:3\r\n", "priority", 3},
      {"STATUS:COMPLETED\r\nCOMPLETED:20250101T100000Z\r\n", "completed", true},
      {"STATUS:NEEDS-ACTION\r\n", "completed", false},
      // A relative alarm, then two absolute ones: the first absolute one counts.
      {"BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20250610T080000Z\r\nEND:VALARM\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20250601T080000Z\r\nEND:VALARM\r\n",
       "remindOn", "2025-06-10"},
      {"DESCRIPTION:[nimbra-id:]\\n[nimbra-id:id-later]\r\n", "blockId", nullptr},
      {"DESCRIPTION:Notes\\n  [nimbra-id:id-indented]\t\r\n", "blockId", "id-indented"},
  };
  // Items are matched by title because the test does not count on the order in which fetch returns
  // them.
  std::map<std::string, const Case*> by_title;
  int n = 0;
  for (const auto& c : cases) {
    const std::string t = "Item " + std::to_string(++n);
    Person::add_item(list, t, c.lines);
    by_title[t] = &c;
  }
  json items = fetch(list);
  // A fatal check on the count, so an item missing from the answer cannot go unnoticed in the loop
  // over what did come back.
  ASSERT_EQ(items.size(), std::size(cases));
  for (auto& item : items) {
    const Case& c = *by_title.at(item["title"].get<std::string>());
    if (c.want.is_null()) EXPECT_FALSE(item.contains(c.field)) << c.lines;
    else EXPECT_EQ(item[c.field], c.want) << c.lines;
    EXPECT_EQ(item["list"], title);
  }
}

TEST_F(EdsBridge, MarkerRewrittenBySetBlockIdOnly) {
  const std::string title = unique("Marker");
  const std::string list = person_list(title);
  // The notes start with two markers, a blank line before them and a line end after them, to show
  // that all of this shrinks to one marker. The relative alarm is there to show that it is left
  // alone.
  const std::string uid = Person::add_item(list, "Keep my alarm",
                                           "DESCRIPTION:Text\\n\\n[nimbra-id:id-old00]\\n[nimbra-id:id-old01]\\n\r\n"
                                           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n");
  const std::string id = list + "/" + uid;
  EXPECT_EQ(take(nimbra_reminders_set_block_id(id.c_str(), "id-new00")), "OK");
  const std::string ics = Person::show(list, uid);
  // Both old markers and the blank line are gone, and the person's own text stays in front of the
  // new marker.
  EXPECT_NE(ics.find("DESCRIPTION:Text\\n[nimbra-id:id-new00]"), std::string::npos) << ics;
  EXPECT_NE(ics.find("TRIGGER:-PT15M"), std::string::npos) << "a marker write keeps the alarms";
  // The list exists here and only the item is unknown, yet the answer is an error and not "OK".
  EXPECT_EQ(take(nimbra_reminders_set_block_id((list + "/nope").c_str(), "id-x")), "ERROR:unknown reminder id");
}

TEST_F(EdsBridge, ForeignPropertiesSurviveAnUpsert) {
  const std::string title = unique("Foreign");
  const std::string list = person_list(title);
  const std::string uid = Person::add_item(list, "Water plants",
                                           "CATEGORIES:Garden,Home\r\n"
                                           "RRULE:FREQ=WEEKLY;BYDAY=SA\r\n"
                                           "URL:https://example.org/plants\r\n"
                                           "X-OTHER-APP-FLAG:kept as it is\r\n"
                                           "DESCRIPTION:water twice\\n[nimbra-id:id-plant1]\r\n");
  // Every line of a property the bridge does not own stays as the store had it.
  auto foreign_lines = [](const std::string& ics) {
    // Drops the lines an upsert may change, and the LAST-MODIFIED, DTSTAMP and SEQUENCE stamps
    // that can change with a save. A name must be followed by a colon or semicolon, so DUE does
    // not also match a longer name. The continuation of a folded long line starts with a space and
    // would count as foreign, so the owned values in this test have to stay short.
    std::vector<std::string> out;
    std::istringstream in(ics);
    for (std::string line; std::getline(in, line);) {
      bool owned = false;
      for (const char* p : {"SUMMARY", "DUE", "PRIORITY", "STATUS", "COMPLETED", "PERCENT-COMPLETE", "DESCRIPTION",
                            "LAST-MODIFIED", "DTSTAMP", "SEQUENCE"})
        owned = owned || line.starts_with(std::string(p) + ":") || line.starts_with(std::string(p) + ";");
      if (!owned) out.push_back(line);
    }
    return out;
  };
  const std::string before = Person::show(list, uid);
  // The spec names the same list and the block id in the item's notes, so the existing item is
  // updated in place.
  json r = upsert(spec(title, "Water the plants", "id-plant1", "2025-04-05", nullptr, 1));
  EXPECT_EQ(r["created"], false);
  const std::string ics = Person::show(list, uid);
  // Compares the lines in order, so a foreign property that moved would fail as well as one that
  // changed.
  EXPECT_EQ(foreign_lines(ics), foreign_lines(before)) << before << "\n----\n" << ics;
  // Names the important lines once more, so the test cannot pass because both readings lacked
  // them. The person's words in the notes stay along with the marker.
  for (const char* kept : {"CATEGORIES:Garden", "RRULE:FREQ=WEEKLY;BYDAY=SA", "URL:https://example.org/plants",
                           "X-OTHER-APP-FLAG:kept as it is", "DESCRIPTION:water twice\\n[nimbra-id:id-plant1]"})
    EXPECT_NE(ics.find(kept), std::string::npos) << kept << " in\n" << ics;
  EXPECT_NE(ics.find("SUMMARY:Water the plants"), std::string::npos);
  EXPECT_NE(ics.find("PRIORITY:1"), std::string::npos);
}

TEST_F(EdsBridge, ListsFoundByTitleFirstOfTwinsAndInNfc) {
  const std::string twin = unique("Twin");
  // Two lists with one title. Which UID sorts first is not known beforehand, hence the std::min
  // below.
  const std::string a = Person::add_list(twin);
  const std::string b = Person::add_list(twin);
  // Both twins have to be visible before the upsert, or it could pick the only one it sees.
  ASSERT_TRUE(eventually([&] {
    int seen = 0;
    for (auto& l : lists()) seen += l["title"] == twin;
    return seen == 2;
  }));
  const size_t before = lists().size();
  json r = upsert(spec(twin, "Into the first", "id-twin01"));
  EXPECT_EQ(lists().size(), before) << "no list is created";
  // A reminder id starts with its list's UID, so comparing that prefix shows where the item went.
  EXPECT_EQ(r["id"].get<std::string>().substr(0, std::min(a, b).size()), std::min(a, b))
      << "lists with one title are taken in UID order";

  // The same title in two spellings: one code point for the accented letter, or a plain e followed
  // by the combining accent U+0301. The bytes differ, but the list must be found either way.
  const std::string composed = unique("Caf\u00E9");
  const std::string cafe = person_list(composed);
  std::string decomposed = composed;
  decomposed.replace(decomposed.find("\u00E9"), std::string("\u00E9").size(), "e\u0301");
  json c = upsert(spec(decomposed, "Espresso", "id-caf\u00E9x"));
  EXPECT_EQ(c["id"].get<std::string>().substr(0, cafe.size()), cafe);
  // The block id was written with the composed letter and is now asked for with the decomposed
  // one.
  json again = upsert(spec(composed, "Espresso", "id-cafe\u0301x"));
  EXPECT_EQ(again["created"], false) << "block ids compare in NFC";
}

// A caller that read the store says what it saw: the item is written only
// while it still reads so, and a block id seen nowhere is made at once.
TEST_F(EdsBridge, UpsertWritesOnlyOverTheItemAsTheCallerSawIt) {
  const std::string title = unique("Seen");
  json none = spec(title, "Before", "id-seen00001");
  // A null "seen" says that the caller found no item with this block id, which is different from
  // leaving the member out.
  none["seen"] = nullptr;
  json made = upsert(none);
  EXPECT_EQ(made["created"], true);
  const std::string list = *list_id(title);
  const std::string id = made["id"];

  json over = spec(title, "After", "id-seen00001", "2025-01-02");
  // The record just fetched is handed back as proof of what the caller saw; it still matches, so
  // the write goes through.
  over["seen"] = fetch(list)[0];
  // The exact comparison also shows that a successful write has no "stale" member.
  EXPECT_EQ(upsert(over), json({{"created", false}, {"id", id}}));
  EXPECT_EQ(fetch(list)[0]["title"], "After");

  // Changed or deleted by the person after the read: nothing is written.
  json stale = spec(title, "From an old read", "id-seen00001", "2025-09-09");
  // The record is taken before the person's edit on purpose, so it is out of date by the time of
  // the upsert.
  stale["seen"] = fetch(list)[0];
  Person::set(list, uid_of(id), {"summary=The person's"});
  EXPECT_EQ(upsert(stale), json({{"created", false}, {"id", id}, {"stale", true}}));
  json items = fetch(list);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["title"], "The person's");
  // The due day is still that of the earlier write and not the 2025-09-09 of the refused spec: a
  // stale upsert changes no field at all.
  EXPECT_EQ(items[0]["due"], "2025-01-02");
  // A deletion from a read that no longer holds removes nothing either.
  const std::string old_read = fetch(list)[0].dump();
  // Only the due day changes; one differing field is enough to make the old record stale.
  Person::set(list, uid_of(id), {"due=20250303"});
  EXPECT_EQ(take(nimbra_reminders_delete(id.c_str(), old_read.c_str())), "stale");
  EXPECT_EQ(fetch(list)[0]["due"], "2025-03-03");
  // Valid JSON that is not an object is an error of its own and does not count as a stale record.
  EXPECT_EQ(take(nimbra_reminders_delete(id.c_str(), "[]")), "ERROR:invalid seen record");
  EXPECT_EQ(take(nimbra_reminders_delete(id.c_str(), fetch(list)[0].dump().c_str())), "OK");
  EXPECT_EQ(fetch(list), json::array());

  // The item was deleted just above, so a null "seen" is true again and a new item is made.
  made = upsert(none);
  stale["seen"] = fetch(list)[0];
  Person::remove(list, uid_of(made["id"].get<std::string>()));
  // The answer names the item that was seen, although it no longer exists. Writing it anew would
  // bring back what the person had deleted.
  EXPECT_EQ(upsert(stale), json({{"created", false}, {"id", made["id"]}, {"stale", true}}));
  EXPECT_EQ(fetch(list), json::array()) << "not made anew";
}

TEST_F(EdsBridge, LookupsNeverAnswerWithAnEvent) {
  const std::string title = unique("Shared");
  const std::string list = person_list(title);
  // A task and a calendar event get the same UID, so a lookup by UID alone could return the wrong
  // kind of item.
  const std::string shared = "shared-uid-" + title;
  Person::add(list, "BEGIN:VTODO\r\nUID:" + shared + "\r\nSUMMARY:The task\r\nEND:VTODO\r\n");
  const std::string calendar = Person::add_event(shared, "The event");
  // An id that points at the calendar answers "null", even though an item with that UID exists
  // there.
  EXPECT_EQ(take(nimbra_reminders_get((calendar + "/" + shared).c_str())), "null");
  EXPECT_EQ(parsed(take(nimbra_reminders_get((list + "/" + shared).c_str())))["title"], "The task");
  EXPECT_EQ(take(nimbra_reminders_get((list + "/unknown").c_str())), "null");
  // An id without a slash is treated as not found, not as an error.
  EXPECT_EQ(take(nimbra_reminders_get("garbage")), "null");
}

TEST_F(EdsBridge, CompleteAndDelete) {
  const std::string title = unique("Done");
  json r = upsert(spec(title, "Finish", "id-finish1"));
  const std::string id = r["id"].get<std::string>();
  EXPECT_EQ(take(nimbra_reminders_complete(id.c_str(), true)), "OK");
  EXPECT_EQ(parsed(take(nimbra_reminders_get(id.c_str())))["completed"], true);
  // Completing a completed item is no error.
  EXPECT_EQ(take(nimbra_reminders_complete(id.c_str(), true)), "OK");
  const std::string ics = Person::show(*list_id(title), uid_of(id));
  EXPECT_NE(ics.find("PERCENT-COMPLETE:100"), std::string::npos);
  EXPECT_EQ(take(nimbra_reminders_complete(id.c_str(), false)), "OK");
  const std::string reopened = Person::show(*list_id(title), uid_of(id));
  // The newline before COMPLETED makes the search look for the property itself, at the start of a
  // line.
  for (const char* gone : {"STATUS:COMPLETED", "PERCENT-COMPLETE", "\nCOMPLETED:"})
    EXPECT_EQ(reopened.find(gone), std::string::npos) << gone;
  // Without a "seen" record the deletion goes ahead whatever the item now looks like. A second
  // deletion is an error, whereas a lookup of the deleted item answers "null".
  EXPECT_EQ(take(nimbra_reminders_delete(id.c_str(), nullptr)), "OK");
  EXPECT_EQ(take(nimbra_reminders_get(id.c_str())), "null");
  EXPECT_EQ(take(nimbra_reminders_delete(id.c_str(), nullptr)), "ERROR:unknown reminder id");
}

TEST_F(EdsBridge, BadSpecsAreRefused) {
  // In turn: no JSON, no object, a missing list, a fractional priority, one that is too large, a
  // completed flag as text, a due day as a number, and two "seen" values that are not a full
  // record. All give the same message, so a caller cannot tell from it which member was wrong.
  for (const char* bad : {"", "not json", "[]", R"({"title":"t","priority":0,"completed":false})",
                          R"({"list":"l","title":"t","priority":1.5,"completed":false})",
                          R"({"list":"l","title":"t","priority":256,"completed":false})",
                          R"({"list":"l","title":"t","priority":0,"completed":"no"})",
                          R"({"list":"l","title":"t","priority":0,"completed":false,"due":20250101})",
                          R"({"list":"l","title":"t","priority":0,"completed":false,"seen":[]})",
                          R"({"list":"l","title":"t","priority":0,"completed":false,"seen":{"title":"t"}})"})
    EXPECT_EQ(take(nimbra_reminders_upsert(bad)), "ERROR:invalid ReminderSpec JSON") << bad;
}

TEST_F(EdsBridge, ReadOnlyAndVanishedListsAnswerErrorsNamingThem) {
  testing::TempDir dir;
  const std::filesystem::path ics = dir.path() / "shared.ics";
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before the list is made from it.
  std::ofstream(ics) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\nBEGIN:VTODO\r\nUID:fixed-1\r\n"
                        "SUMMARY:Shared\r\nDESCRIPTION:[nimbra-id:id-shared1]\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  const std::string title = unique("Subscribed");
  const std::string ro = Person::add_read_only_list(title, ics);
  ASSERT_TRUE(eventually([&] { return list_id(title) == ro; }));
  ASSERT_EQ(fetch(ro).size(), 1u);
  // The marker in the file lets the upsert find the item in the read-only list, so the refusal
  // comes from the write and reading still works.
  const std::string upserted = take(nimbra_reminders_upsert(spec(title, "Changed", "id-shared1").dump().c_str()));
  EXPECT_EQ(upserted, "ERROR:list '" + title + "' is read-only");
  EXPECT_EQ(take(nimbra_reminders_delete((ro + "/fixed-1").c_str(), nullptr)),
            "ERROR:list '" + title + "' is read-only");

  const std::string gone_title = unique("Gone");
  json r = upsert(spec(gone_title, "Soon orphaned", "id-orphan1"));
  // The list's UID is noted while the title can still be looked up; afterwards there is no way to
  // get it.
  const std::string gone = *list_id(gone_title);
  Person::remove_list(gone);
  ASSERT_TRUE(eventually([&] { return !list_id(gone_title); }));
  // Fetching calls the list unknown, while deleting one of its items still names it by title.
  EXPECT_EQ(take(nimbra_reminders_fetch(gone.c_str())), "ERROR:unknown list id");
  EXPECT_EQ(take(nimbra_reminders_delete(r["id"].get<std::string>().c_str(), nullptr)),
            "ERROR:list '" + gone_title + "' no longer exists");
  EXPECT_EQ(take(nimbra_reminders_get(r["id"].get<std::string>().c_str())), "listRemoved")
      << "a deleted list took its items";
  // For a deleted list the answer is the same whether or not the item ever existed, as the list is
  // judged before the item.
  EXPECT_EQ(take(nimbra_reminders_get((gone + "/no-such-item").c_str())), "listRemoved");

  // Switched off and on again, as a task app's switch or an account does.
  const std::string off_title = unique("Off");
  json kept = upsert(spec(off_title, "Waits", "id-waits1"));
  const std::string id = kept["id"];
  const std::string off = *list_id(off_title);
  // A list that is switched off also vanishes from the lists, but its items still exist. The
  // answer "listGone" keeps this apart from "listRemoved", so a caller need not take the item for
  // deleted.
  Person::switch_list(off, false);
  ASSERT_TRUE(eventually([&] { return !list_id(off_title); }));
  EXPECT_EQ(take(nimbra_reminders_get(id.c_str())), "listGone");
  Person::switch_list(off, true);
  ASSERT_TRUE(eventually([&] { return list_id(off_title) == off; }));
  EXPECT_EQ(parsed(take(nimbra_reminders_get(id.c_str())))["title"], "Waits");
  // With the list back, a missing item is plainly "null" again.
  EXPECT_EQ(take(nimbra_reminders_get((off + "/no-such-item").c_str())), "null");
}

TEST_F(EdsBridge, KilledFactoryIsReconnected) {
  const std::string title = unique("Phoenix");
  json r = upsert(spec(title, "Before", "id-phoenix"));
  const std::string list = *list_id(title);
  ASSERT_EQ(fetch(list).size(), 1u);
  // Stops the process behind the bridge's open connection. The very next call has to succeed by
  // itself, without an error or a second try by the caller.
  testing::EdsSession::get().kill_calendar_factory();
  json items = fetch(list);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["title"], "Before");
  // Finding the item by its marker must work over the new connection too, or a twin would be
  // created.
  json again = upsert(spec(title, "After", "id-phoenix"));
  EXPECT_EQ(again["created"], false);
  // A second kill, this time with the change counter as the first call to meet the dead
  // connection.
  testing::EdsSession::get().kill_calendar_factory();
  EXPECT_GE(nimbra_reminders_change_token(), 0);
  EXPECT_EQ(fetch(list)[0]["title"], "After");
}

TEST_F(EdsBridge, ChangeCounterGrowsWithChanges) {
  const std::string title = unique("Counted");
  const std::string list = person_list(title);
  Person::add_item(list, "Before a reading");
  // The first call of the process answers 0 (the page's command test sees
  // that); here another test may have read the counter already.
  const int64_t start = nimbra_reminders_change_token();
  EXPECT_GE(start, 0);
  // Reading the counter does not move it, so equal values mean that nothing happened in between.
  EXPECT_EQ(nimbra_reminders_change_token(), start) << "nothing changed";
  Person::add_item(list, "After it");
  // The bridge hears of the change with a delay, hence the waiting; by how much the counter grows
  // is left open.
  EXPECT_TRUE(eventually([&] { return nimbra_reminders_change_token() > start; }));
}

TEST_F(EdsBridge, TwentyPeopleAddWhileTheBridgeUpserts) {
  const std::string title = unique("Busy");
  const std::string list = person_list(title);
  std::vector<std::thread> people;
  // Each thread takes its own copy of i, since the loop variable changes while the threads run.
  for (int i = 0; i < 20; ++i) people.emplace_back([&, i] { Person::add_item(list, "person " + std::to_string(i)); });
  // Runs on the main thread while the others are adding. The block ids differ, so each upsert
  // makes an item of its own.
  for (int i = 0; i < 10; ++i) upsert(spec(title, "bridge " + std::to_string(i), "id-busy0" + std::to_string(i)));
  // All writers have to be done before the list is fetched and counted.
  for (auto& p : people) p.join();
  std::set<std::string> titles;
  for (auto& item : fetch(list)) titles.insert(item["title"].get<std::string>());
  // 20 items of the people and 10 of the bridge, with different titles: a lost item would make the
  // set smaller.
  EXPECT_EQ(titles.size(), 30u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(titles.contains("person " + std::to_string(i)));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(titles.contains("bridge " + std::to_string(i)));
}

}  // namespace
}  // namespace nimbra
