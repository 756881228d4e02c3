#include "tasks/task_fields.hpp"

#include <gtest/gtest.h>

#include "nb_parser/task_line.hpp"

namespace nimbra::task_fields {
namespace {

struct Case {
  std::string_view content;
  FieldChange change;
  std::string_view want;  // equal to `content` when the target must count as skipped
};

TEST(TaskFields, PatchesEachFieldAndKeepsTheRest) {
  const std::vector<Case> cases = {
      // Title: text tokens go, the title stands where the first one stood.
      {"- [ ] Call Bob #phone 📅 2024-05-01 ^id-3f9a0c2b7e",
       {.title = "Call Anna"},
       "- [ ] Call Anna #phone 📅 2024-05-01 ^id-3f9a0c2b7e"},
      {"- [ ] #work ☀️ draft the plan !1", {.title = "Review"}, "- [ ] #work ☀️ Review !1"},
      {"- [ ] #home ^id-abcde", {.title = "Tidy"}, "- [ ] Tidy #home ^id-abcde"},
      {"  * [x]  old   text ✅ 2024-04-30", {.title = "  Spaced  "}, "  * [x] Spaced ✅ 2024-04-30"},
      {"- [ ] a #x", {.title = ""}, "- [ ] #x"},
      {"- [ ] a [due:: 2024-05-01] @2024-05-02 📅 soon", {.title = "New"}, "- [ ] New [due:: 2024-05-01] @2024-05-02"},
      // A title from outside never breaks the line.
      {"- [ ] a", {.title = "line one\nline\r\n two"}, "- [ ] line one line two"},
      // List: the first tag is renamed, none is added.
      {"- [ ] buy milk #shop #urgent", {.list = "Errands"}, "- [ ] buy milk #Errands #urgent"},
      {"- [ ] buy milk", {.list = "Errands"}, "- [ ] buy milk"},
      // Due date in the marker form only.
      {"- [ ] a 📅 2024-05-01", {.due = DateChange::set("2024-06-01")}, "- [ ] a 📅 2024-06-01"},
      {"- [ ] a ^id-abcde", {.due = DateChange::set("2024-06-01")}, "- [ ] a 📅 2024-06-01 ^id-abcde"},
      {"- [ ] a 📅 2024-05-01 #x", {.due = DateChange::clear()}, "- [ ] a #x"},
      {"- [ ] a 📅 soon", {.due = DateChange::clear()}, "- [ ] a soon"},
      {"- [ ] a 📅 2024-05-01", {.due = DateChange::set("2024-05-01")}, "- [ ] a 📅 2024-05-01"},
      {"- [ ] a @2024-05-01", {.due = DateChange::set("2024-06-01")}, "- [ ] a @2024-05-01 📅 2024-06-01"},
      {"- [ ] a @2024-05-01", {.due = DateChange::clear()}, "- [ ] a @2024-05-01"},
      // Visible-from: the marker needs its variation selector.
      {"- [ ] a ^id-abcde", {.visible_from = DateChange::set("2024-06-01")}, "- [ ] a 👁️ 2024-06-01 ^id-abcde"},
      {"- [ ] a 👁 2024-05-01", {.visible_from = DateChange::clear()}, "- [ ] a 👁 2024-05-01"},
      {"- [ ] a 👁️ 2024-05-01 b", {.visible_from = DateChange::clear()}, "- [ ] a b"},
      // Priority.
      {"- [ ] a !2 b", {.priority = 0}, "- [ ] a b"},
      {"- [ ] a !2 b", {.priority = 1}, "- [ ] a !1 b"},
      {"- [ ] a", {.priority = 3}, "- [ ] a !3"},
      {"- [ ] a ^id-abcde", {.priority = 2}, "- [ ] a !2 ^id-abcde"},
      {"- [ ] a", {.priority = 0}, "- [ ] a"},
      // Every patch at once, in order; the today marker survives.
      {"- [ ] old ☀️ #a 📅 2024-05-01 !2 ^id-abcde",
       {.title = "new",
        .list = "b",
        .due = DateChange::clear(),
        .visible_from = DateChange::set("2024-05-10"),
        .priority = 1},
       "- [ ] new ☀️ #b !1 👁️ 2024-05-10 ^id-abcde"},
      // No task line: nothing is patched.
      {"- item 📅 2024-05-01", {.due = DateChange::clear()}, "- item 📅 2024-05-01"},
  };
  for (const auto& c : cases) {
    const std::string line(c.content);
    const auto r = patch_fields_in_content(line + "\r\nnext\n", {{line, c.change, 1}});
    const bool applies = c.want != c.content;
    EXPECT_EQ(r.content, std::string(c.want) + "\r\nnext\n") << "line: " << c.content;
    EXPECT_EQ(r.changed, applies ? 1u : 0u) << "line: " << c.content;
    EXPECT_EQ(r.skipped, applies ? 0u : 1u) << "line: " << c.content;
  }
}

TEST(TaskFields, TargetsApplyOnlyToTheirUnchangedLine) {
  const FieldChange p1{.priority = 1};
  const std::string content = "- [ ] a\n- [ ] b\n- [ ] c";
  const std::vector<FieldTarget> targets = {
      {"- [ ] c", p1, 3}, {"- [ ] a", p1, 1}, {"- [ ] a", {.priority = 2}, 1},  // second for line 1: nowhere
      {"- [ ] x", p1, 2},                                                       // changed text
      {"- [ ] a", p1, 0}, {"- [ ] a", p1, 4},                                   // out of range
  };
  const auto r = patch_fields_in_content(content, targets);
  EXPECT_EQ(r.content, "- [ ] a !1\n- [ ] b\n- [ ] c !1");
  EXPECT_EQ(r.changed, 2u);
  EXPECT_EQ(r.skipped, 3u);
}

TEST(TaskFields, InsertPosIsBeforeATrailingBlockId) {
  const std::vector<std::pair<std::string_view, size_t>> cases = {
      {"- [ ] a", 7},
      {"- [ ] a  \t", 7},
      {"- [ ] a ^id-abcde", 7},
      {"- [ ] a^b", 9},
      {"- [ ] a ^", 9},
      {"- [ ] a ^b c", 12},
      {"- [ ] a\u00A0^id-abcde\u3000", 7},
      {"- [ ] a ^id-x", 13},
      {"- [ ] x^id-abcde", 16},  // inside a word: no block id for the parser
      {"", 0},
  };
  for (auto [body, want] : cases) EXPECT_EQ(insert_pos(body), want) << body;
}

TEST(TaskFields, MarkerSpansAreWholeTokensWithTheirDate) {
  const std::vector<std::pair<std::string_view, std::vector<Span>>> cases = {
      {"a 📅 2024-05-01 b", {{2, 17}}},
      {"a 📅 soon", {{2, 6}}},
      {"a📅2024-05-01", {}},
      {"a 📅\u00A0 2024-05-01", {{2, 19}}},
      {"a 📅 2024-05-01x", {{2, 6}}},
      {"a 📅 📅 2024-05-01", {{2, 6}, {7, 22}}},
      {"a", {}},
  };
  for (auto [body, want] : cases) EXPECT_EQ(marker_spans(body, "📅"), want) << body;
  // The visible-from marker is not found inside a longer emoji.
  EXPECT_TRUE(marker_spans("- [ ] a 👁️‍🗨️ b", "👁️").empty());
}

// What a patch writes, the parser reads back: over a table of lines with
// tricky tokens, every change comes back as set, and nothing else moves.
TEST(TaskFields, ThePatchedLineParsesToWhatWasSet) {
  const std::vector<std::string> lines = {
      "- [ ] compute x^2",
      "- [ ] a 👁️‍🗨️ b",
      "- [ ] a\u00A0!2",
      "- [ ] a 📅 2024-05-01 b 📅 2024-05-02 !3 c !2",
      "- [ ] 👁️ 2024-01-01 a 👁️ 2024-01-02 #x #y ^id-abcde",
      "- [x] done thing ✅ 2024-04-30 ^id-0a1b2c",
      "  * [ ] \u3000spaced\u2003words\t#tag\u00A0",
  };
  struct Change {
    FieldChange change;
    std::optional<std::string> due, visible_from, list;
    uint8_t priority;  // as the parser reads it: 0..2, 3 for none
  };
  const std::vector<Change> changes = {
      {{.due = DateChange::set("2024-06-01"), .priority = 1}, "2024-06-01", std::nullopt, std::nullopt, 0},
      {{.visible_from = DateChange::set("2024-06-02"), .priority = 3}, std::nullopt, "2024-06-02", std::nullopt, 2},
      {{.list = "Errands", .due = DateChange::clear(), .visible_from = DateChange::clear(), .priority = 0},
       std::nullopt,
       std::nullopt,
       "Errands",
       3},
  };
  namespace tl = nb_parser::task_line;
  for (const auto& line : lines) {
    const auto before = tl::parse_task_line(line);
    ASSERT_TRUE(before) << line;
    for (const auto& c : changes) {
      const auto r = patch_fields_in_content(line, {{line, c.change, 1}});
      const auto after = tl::parse_task_line(r.content);
      ASSERT_TRUE(after) << r.content;
      const std::string shown = line + " -> " + r.content;
      if (c.change.due.kind != DateChange::Kind::keep) { EXPECT_EQ(after->due, c.due) << shown; }
      if (c.change.visible_from.kind != DateChange::Kind::keep) {
        EXPECT_EQ(after->visible_from, c.visible_from) << shown;
      }
      EXPECT_EQ(after->priority, c.priority) << shown;
      if (c.list && !before->tags.empty()) { EXPECT_EQ(after->tags.front(), *c.list) << shown; }
      EXPECT_EQ(after->text, before->text) << shown;
      EXPECT_EQ(after->block_id, before->block_id) << shown;
      EXPECT_EQ(after->done, before->done) << shown;
      EXPECT_EQ(after->done_date, before->done_date) << shown;
    }
  }
  // A list name that is no tag would become text: refused.
  for (const char* name : {"Einkäufe", "Home Stuff", ""}) {
    const std::string line = "- [ ] buy #shop";
    const auto r = patch_fields_in_content(line, {{line, {.list = name}, 1}});
    EXPECT_EQ(r.content, line) << name;
    EXPECT_EQ(r.skipped, 1u) << name;
  }
}

}  // namespace
}  // namespace nimbra::task_fields
