// Reminder specs from task lines, and the capture of new reminders as lines.

#include <gtest/gtest.h>

#include "nb_parser/task_line.hpp"
#include "reminders/reminders_capture.hpp"
#include "reminders/reminders_sync.hpp"

namespace nimbra::reminders {
namespace {

using nb_parser::task_line::parse_task_line;
namespace rc = reminders_capture;

// Each line is parsed and then turned into a spec whose fields run list, title, due day, reminder
// day, priority, done, block id. The first tag names the list, so "#work #urgent" gives "work" and
// the second tag is dropped. "!1", "!2" and "!3" become 1, 5 and 9, and no mark becomes 0. A line
// with a tag but no title gives no spec.
TEST(TaskSpecs, LinesBecomeSpecs) {
  struct Case {
    const char* line;
    std::optional<ReminderSpec> want;
  } cases[] = {
      {"- [ ] Call the plumber #phone 📅 2024-05-03 👁️ 2024-05-01 !2 ^id-0a1b2c3d4e",
       ReminderSpec{"phone", "Call the plumber", "2024-05-03", "2024-05-01", 5, false, "id-0a1b2c3d4e"}},
      {"- [x] Report #work #urgent !1 ^id-0a1b2c3d4e",
       ReminderSpec{"work", "Report", {}, {}, 1, true, "id-0a1b2c3d4e"}},
      {"- [ ] Low #a !3", ReminderSpec{"a", "Low", {}, {}, 9, false, {}}},
      {"- [ ] None #a", ReminderSpec{"a", "None", {}, {}, 0, false, {}}},
      {"- [ ] #work ^id-0a1b2c3d4e", std::nullopt},
  };
  for (const auto& c : cases) {
    auto task = parse_task_line(c.line);
    // The next line dereferences the task, so a line that fails to parse has to end the test here.
    ASSERT_TRUE(task) << c.line;
    EXPECT_EQ(task_to_reminder(*task, "Inbox"), c.want) << c.line;
  }
  // With no tag the list is the name passed in, here "Inbox".
  EXPECT_EQ(task_to_reminder(*parse_task_line("- [ ] Untagged"), "Inbox")->list, "Inbox");
}

// Six lines give two specs and a count of one. An untagged task is only counted here, without the
// fallback list that task_to_reminder takes, and "Notes" and "- [y] x" are no tasks at all.
TEST(TaskSpecs, DesiredStateCountsUntaggedOnly) {
  auto d = reminders_sync::desired_from_raw_lines({
      "- [ ] First #a ^id-aaaaaaaaaa",
      "- [ ] Call the plumber ^id-0a1b2c3d4e",  // untagged
      "- [ ] #work ^id-0a1b2c3d4e",             // empty title: counted nowhere
      "Notes", "- [y] x",
      "- [x] Again #b ^id-aaaaaaaaaa",  // same block id: kept for the planner
  });
  ASSERT_EQ(d.specs.size(), 2u);
  EXPECT_EQ(d.specs[0].title, "First");
  EXPECT_EQ(d.specs[1].title, "Again");
  EXPECT_TRUE(d.specs[1].completed);
  EXPECT_EQ(d.untagged, 1u);
}

// Whatever the parser would take for a token loses its mark and keeps its words: "!2" becomes "2",
// "#Bob-2" becomes "Bob-2". Near misses stay as typed, such as "!12", "@2025-3-1" or an id with
// four characters after "^id-". A date is judged by its shape alone, so "@9999-99-99" loses its
// "@" as well.
TEST(CaptureTitle, WordRules) {
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {
      {"", "(ohne Titel)"},
      {" \t\n", "(ohne Titel)"},
      {"✅ 📅", "(ohne Titel)"},
      {"Pay rent [due:: 2025-03-01]", "Pay rent 2025-03-01"},
      {"Pay rent [due::2025-03-01]", "Pay rent 2025-03-01"},
      {"Pay rent [due::]", "Pay rent"},
      {"Pay rent [due:: 2025-03-01", "Pay rent 2025-03-01"},
      {"Call #Bob-2 !2 @2025-03-01", "Call Bob-2 2 2025-03-01"},
      {"@2025-3-1 @9999-99-99", "@2025-3-1 9999-99-99"},
      {"#Büro #a.b #_ # #", "#Büro #a.b _ # #"},
      {"Task ^id-abc12", "Task"},
      {"Task ^id-abcd", "Task ^id-abcd"},
      {"!0 !4 !12 x!1", "!0 !4 !12 x!1"},
      {"👁 ☀ ☀️ 👁️ x", "👁 ☀ x"},
      {"a\tb\n\nc\r\nd\u0085e\u2028f\u2029g  h", "a b c d e f g h"},
      {"**bold** [[Link]] <b>x</b> `code`", "**bold** [[Link]] <b>x</b> `code`"},
      // A piece that is a token once unwrapped is taken apart too.
      {"x [due::[due::2025-01-01]]", "x 2025-01-01"},
      {"x [due:: [due::2025-01-01]]", "x 2025-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(rc::sanitize_capture_title(c.title), c.want) << c.title;
}

// The due day comes before the reminder day in the arguments, but the line puts 👁️ before 📅.
TEST(CaptureLine, PiecesInOrder) {
  const std::string id = rc::capture_block_id("L/uid-1");
  EXPECT_EQ(rc::build_capture_line("Buy milk", "Errands", "2025-03-01", {}, 5, id),
            "- [ ] Buy milk #Errands 📅 2025-03-01 !2 ^" + id);
  EXPECT_EQ(rc::build_capture_line("x", "L", {}, {}, 0, "id-0123456789"), "- [ ] x #L ^id-0123456789");
  EXPECT_EQ(rc::build_capture_line("x", "L", "2025-03-02", "2025-03-01", 1, "id-0123456789"),
            "- [ ] x #L 👁️ 2025-03-01 📅 2025-03-02 !1 ^id-0123456789");
  // Priorities 1 to 4 become "!1", 5 becomes "!2" and anything above becomes "!3". The way back is
  // coarser: 4 is written "!1", which a spec reads as 1.
  struct Prio {
    uint8_t priority;
    const char* token;
  } prios[] = {{1, " !1 "}, {4, " !1 "}, {5, " !2 "}, {6, " !3 "}, {9, " !3 "}, {255, " !3 "}};
  for (auto [prio, token] : prios)
    EXPECT_NE(rc::build_capture_line("x", "L", {}, {}, prio, "id-0123456789").find(token), std::string::npos);
  EXPECT_EQ(rc::build_capture_line("", "L", {}, {}, 0, "id-0123456789"), "- [ ] (ohne Titel) #L ^id-0123456789");
}

// The id is "id-" and the first ten of the hash's sixteen hex digits. It has to be the same each
// time, because it ties a captured line to its reminder.
TEST(CaptureBlockId, StableLowerHexOfThirteen) {
  const std::string a = rc::capture_block_id("list/uid");
  EXPECT_EQ(a, rc::capture_block_id("list/uid"));
  EXPECT_NE(a, rc::capture_block_id("list/uid2"));
  ASSERT_EQ(a.size(), 13u);
  EXPECT_TRUE(a.starts_with("id-"));
  for (char c : a.substr(3)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  // XXH3-64 of the empty text is 2d06800538d394c2.
  EXPECT_EQ(rc::capture_block_id(""), "id-2d06800538");
}

TEST(CaptureLine, HostileTitlesRoundTripThroughTheParser) {
  const char* titles[] = {
      "Buy milk",
      "Call #Bob !1 📅 2025-01-01 ^id-abcdef",
      "line one\nline two\r\n- [ ] injected #x",
      "a\u2028b\u2029c\u0085d",
      "[due:: 2025-02-02] [due::2025-03-03] @2025-04-04",
      "👁️ 2025-05-05 ✅ 2025-06-06 ☀️",
      "x [due::[due::2025-01-01]] #[[note]]",
      "",
      "   ",
      "^id-zzzzzzz ^id-yyyyyyyy",
  };
  const std::string id = rc::capture_block_id("some/reminder");
  for (const char* title : titles) {
    const std::string line = rc::build_capture_line(title, "Errands", "2025-03-02", "2025-03-01", 5, id);
    // A line break left in the title would turn its remainder into a line of its own, here a
    // second task "injected".
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << title;
    auto task = parse_task_line(line);
    ASSERT_TRUE(task) << line;
    // Equal text shows that no part of the title was read as a token.
    EXPECT_EQ(task->text, rc::sanitize_capture_title(title)) << line;
    ASSERT_FALSE(task->tags.empty());
    // The list's tag has to come first, since the first tag decides the list when the line becomes
    // a spec again.
    EXPECT_EQ(task->tags.front(), "Errands") << line;
    EXPECT_EQ(task->due, "2025-03-02") << line;
    EXPECT_EQ(task->visible_from, "2025-03-01") << line;
    // The parser has its own scale: 5 goes in, "!2" is written and 1 is read back.
    EXPECT_EQ(task->priority, 1) << line;  // "!2"
    EXPECT_EQ(task->block_id, id) << line;
    EXPECT_FALSE(task->done);
  }
}

}  // namespace
}  // namespace nimbra::reminders
