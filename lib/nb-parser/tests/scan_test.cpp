#include "nb_parser/scan.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace nb_parser::scan {
namespace {

struct Case {
  std::string_view content;
  std::vector<std::pair<uint32_t, std::string_view>> want;  // line number, raw
};

TEST(Scan, FindsTaskLinesOutsideFences) {
  const std::vector<Case> cases = {
      {"", {}},
      {"- [ ] a\n", {{1, "- [ ] a"}}},
      {"\n\n- [ ] c", {{3, "- [ ] c"}}},
      {"```\n- [ ] hidden\n```\n- [ ] shown", {{4, "- [ ] shown"}}},
      {"```\r\n- [ ] hidden\r\n```\r\n- [ ] shown\r\n", {{4, "- [ ] shown"}}},
      // Only three backticks open a fence, after any indentation, with anything after them.
      {"  ````python\n- [ ] hidden\n\t```\n- [ ] shown", {{4, "- [ ] shown"}}},
      {"~~~\n- [ ] a\n~~~", {{2, "- [ ] a"}}},
      {"``\n- [ ] a", {{2, "- [ ] a"}}},
      {"- [ ] a\n```\n- [ ] hidden\n- [ ] hidden too", {{1, "- [ ] a"}}},
      // Sub-tasks, front matter and comments count; quotes and plain items do not.
      {"---\n- [ ] fm\n---\n<!-- - [x] c -->\n<!--\n- [x] inside\n-->", {{2, "- [ ] fm"}, {6, "- [x] inside"}}},
      {"- [ ] top\n    - [ ] sub\n> - [ ] quoted\n- item\n1. [ ] n", {{1, "- [ ] top"}, {2, "    - [ ] sub"}}},
      // A lone carriage return ends a line as "\n" and "\r\n" do.
      {"- [ ] a\r\r\n", {{1, "- [ ] a"}}},
      {"- [ ] a\r- [ ] b\r\r- [ ] d", {{1, "- [ ] a"}, {2, "- [ ] b"}, {4, "- [ ] d"}}},
      {"- [ ] a\r", {{1, "- [ ] a"}}},
      {"```\r- [ ] hidden\r```\r- [ ] shown", {{4, "- [ ] shown"}}},
  };
  for (const auto& c : cases) {
    const auto got = scan_lines(c.content);
    std::vector<std::pair<uint32_t, std::string_view>> lines;
    for (const auto& t : got) {
      lines.emplace_back(t.line, t.raw);
      EXPECT_EQ(t.parsed, task_line::parse_task_line(t.raw)) << t.raw;
    }
    EXPECT_EQ(lines, c.want) << "content: " << c.content;
  }
}

TEST(Scan, ParsedFieldsComeFromTheLine) {
  const auto got = scan_lines("# Note\r\n  * [X] filed ✅ 2024-04-30\r\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line, 2u);
  EXPECT_EQ(got[0].raw, "  * [X] filed ✅ 2024-04-30");
  EXPECT_TRUE(got[0].parsed.done);
  EXPECT_EQ(got[0].parsed.text, "filed");
  EXPECT_EQ(got[0].parsed.done_date, "2024-04-30");
}

}  // namespace
}  // namespace nb_parser::scan
