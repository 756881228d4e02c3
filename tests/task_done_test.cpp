#include "tasks/task_done.hpp"

#include <gtest/gtest.h>

namespace nimbra::task_done {
namespace {

struct Case {
  std::string_view content;
  std::vector<DoneTarget> targets;
  std::string_view want;
  uint32_t marked;
  uint32_t skipped;
};

TEST(TaskDone, MarksListedOpenTaskLines) {
  const std::vector<Case> cases = {
      {"- [ ] Pay rent ^id-3f9a0c2b7e",
       {{"- [ ] Pay rent ^id-3f9a0c2b7e", 1}},
       "- [x] Pay rent ✅ 2024-05-01 ^id-3f9a0c2b7e",
       1,
       0},
      {"  * [ ] a  ", {{"  * [ ] a  ", 1}}, "  * [x] a ✅ 2024-05-01  ", 1, 0},
      // Only a block id the parser reads as one stays last.
      {"- [ ] a^b", {{"- [ ] a^b", 1}}, "- [x] a^b ✅ 2024-05-01", 1, 0},
      {"- [ ] compute x^2", {{"- [ ] compute x^2", 1}}, "- [x] compute x^2 ✅ 2024-05-01", 1, 0},
      {"- [ ] a \u00A0 ^id-abcde\t", {{"- [ ] a \u00A0 ^id-abcde\t", 1}}, "- [x] a ✅ 2024-05-01 ^id-abcde\t", 1, 0},
      {"- [ ]", {{"- [ ]", 1}}, "- [x] ✅ 2024-05-01", 1, 0},
      // An old done marker on an open line is replaced, never doubled.
      {"- [ ] a ✅ 2024-04-01", {{"- [ ] a ✅ 2024-04-01", 1}}, "- [x] a ✅ 2024-05-01", 1, 0},
      {"- [ ] a ✅ 2024-04-01 b ✅ 2024-04-02 ^id-abcde",
       {{"- [ ] a ✅ 2024-04-01 b ✅ 2024-04-02 ^id-abcde", 1}},
       "- [x] a ✅ 2024-05-01 b ^id-abcde",
       1,
       0},
      // Line ends of every line stay as they were.
      {"note\r\n- [ ] a\r\n- [ ] b\n", {{"- [ ] a", 2}}, "note\r\n- [x] a ✅ 2024-05-01\r\n- [ ] b\n", 1, 0},
      {"x\n- [ ] a", {{"- [ ] a", 2}}, "x\n- [x] a ✅ 2024-05-01", 1, 0},
      // Lines cut as the scan cuts them: a lone carriage return ends a line too.
      {"x\n- [ ] a\r", {{"- [ ] a", 2}}, "x\n- [x] a ✅ 2024-05-01\r", 1, 0},
      {"x\r- [ ] a\r- [ ] b", {{"- [ ] b", 3}}, "x\r- [ ] a\r- [x] b ✅ 2024-05-01", 1, 0},
      {"- [ ] a\n- [ ] b\n- [ ] c\n",
       {{"- [ ] c", 3}, {"- [ ] a", 1}},
       "- [x] a ✅ 2024-05-01\n- [ ] b\n- [x] c ✅ 2024-05-01\n",
       2,
       0},
      // Skipped: done already, changed text, no task, out of range.
      {"- [x] a", {{"- [x] a", 1}}, "- [x] a", 0, 1},
      {"- [ ] a", {{"- [ ] b", 1}}, "- [ ] a", 0, 1},
      {"- [ ] a\r\n", {{"- [ ] a\r", 1}}, "- [ ] a\r\n", 0, 1},
      {"- item", {{"- item", 1}}, "- item", 0, 1},
      {"- [ ] a\n", {{"- [ ] a", 0}, {"", 2}, {"", 2}}, "- [ ] a\n", 0, 3},
      {"", {{"", 1}}, "", 0, 1},
      // Only the first target of a line is tried; a second one counts nowhere.
      {"- [ ] a", {{"- [ ] a", 1}, {"- [ ] a", 1}}, "- [x] a ✅ 2024-05-01", 1, 0},
      {"- [ ] a", {{"- [ ] z", 1}, {"- [ ] a", 1}}, "- [ ] a", 0, 1},
  };
  for (const auto& c : cases) {
    const auto r = mark_done_in_content(c.content, c.targets, "2024-05-01");
    EXPECT_EQ(r.content, c.want) << "content: " << c.content;
    EXPECT_EQ(r.marked, c.marked) << "content: " << c.content;
    EXPECT_EQ(r.skipped, c.skipped) << "content: " << c.content;
  }
}

}  // namespace
}  // namespace nimbra::task_done
