#include "tasks/task_fields.hpp"

#include <gtest/gtest.h>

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
      {"- [ ] Call Bob #phone 📅 2024-05-01 ^id-3f9a0c2b7e", {.title = "Call Anna"},
       "- [ ] Call Anna #phone 📅 2024-05-01 ^id-3f9a0c2b7e"},
      {"- [ ] #work ☀️ draft the plan !1", {.title = "Review"}, "- [ ] #work ☀️ Review !1"},
      {"- [ ] #home ^id-abcde", {.title = "Tidy"}, "- [ ] Tidy #home ^id-abcde"},
      {"  * [x]  old   text ✅ 2024-04-30", {.title = "  Spaced  "}, "  * [x] Spaced ✅ 2024-04-30"},
      {"- [ ] a #x", {.title = ""}, "- [ ] #x"},
      {"- [ ] a [due:: 2024-05-01] @2024-05-02 📅 soon", {.title = "New"},
       "- [ ] New [due:: 2024-05-01] @2024-05-02"},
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
      {"- [ ] x", p1, 2},                                                      // changed text
      {"- [ ] a", p1, 0},  {"- [ ] a", p1, 4},                                 // out of range
  };
  const auto r = patch_fields_in_content(content, targets);
  EXPECT_EQ(r.content, "- [ ] a !1\n- [ ] b\n- [ ] c !1");
  EXPECT_EQ(r.changed, 2u);
  EXPECT_EQ(r.skipped, 3u);
}

TEST(TaskFields, InsertPosIsBeforeATrailingBlockId) {
  const std::vector<std::pair<std::string_view, size_t>> cases = {
      {"- [ ] a", 7},          {"- [ ] a  \t", 7},   {"- [ ] a ^id-abcde", 7},     {"- [ ] a^b", 7},
      {"- [ ] a ^", 9},        {"- [ ] a ^b c", 12}, {"- [ ] a ^b.c", 12},         {"- [ ] a\u00A0^b\u3000", 7},
      {"- [ ] a ^b ^id-x", 10}, {"", 0},
  };
  for (auto [body, want] : cases) EXPECT_EQ(insert_pos(body), want) << body;
}

TEST(TaskFields, MarkerSpanTakesTheDateAfterIt) {
  const std::vector<std::pair<std::string_view, std::optional<Span>>> cases = {
      {"a 📅 2024-05-01 b", Span{2, 17}},
      {"a 📅 soon", Span{2, 6}},
      {"a📅2024-05-01", Span{1, 15}},
      {"a 📅\u00A0 2024-05-01", Span{2, 19}},
      {"a 📅 2024-05-01x", Span{2, 6}},
      {"a 📅 📅 2024-05-01", Span{2, 6}},
      {"a", std::nullopt},
  };
  for (auto [body, want] : cases) EXPECT_EQ(marker_span(body, "📅"), want) << body;
}

}  // namespace
}  // namespace nimbra::task_fields
