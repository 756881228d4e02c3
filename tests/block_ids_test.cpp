#include "tasks/block_ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace nimbra::block_ids {
namespace {

const std::regex kId("id-[0-9a-f]{10}");

TEST(BlockIds, MintsTenRandomHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = mint_block_id();
    EXPECT_TRUE(std::regex_match(id, kId)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// `want` holds "{id}" where a fresh id must stand.
struct Case {
  std::string_view content;
  std::vector<BackfillTarget> targets;
  std::string_view want;
  uint32_t assigned;
  uint32_t skipped;
};

std::regex pattern(std::string_view want) {
  std::string re;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want.substr(i).starts_with("{id}")) {
      re += "(id-[0-9a-f]{10})";
      i += 3;
    } else {
      if (std::string_view("\\^$.|?*+()[]{}").find(want[i]) != std::string_view::npos) re += '\\';
      re += want[i];
    }
  }
  return std::regex(re);
}

TEST(BlockIds, AssignsIdsToListedTaskLinesWithoutOne) {
  const std::vector<Case> cases = {
      {"- [ ] Call Bob #phone", {{"- [ ] Call Bob #phone", 1}}, "- [ ] Call Bob #phone ^{id}", 1, 0},
      {"- [x] filed ✅ 2024-04-30", {{"- [x] filed ✅ 2024-04-30", 1}}, "- [x] filed ✅ 2024-04-30 ^{id}", 1, 0},
      {"- [ ] a \t\u3000", {{"- [ ] a \t\u3000", 1}}, "- [ ] a ^{id} \t\u3000", 1, 0},
      // A short or misplaced "^id-" token is no block id, so the line gets one.
      {"- [ ] a ^id-abcd", {{"- [ ] a ^id-abcd", 1}}, "- [ ] a ^id-abcd ^{id}", 1, 0},
      {"a\r\n- [ ] b\r\n- [ ] c\n", {{"- [ ] b", 2}, {"- [ ] c", 3}}, "a\r\n- [ ] b ^{id}\r\n- [ ] c ^{id}\n", 2, 0},
      // Skipped: an id already, no task, changed text, out of range; a second
      // target for a line counts nowhere.
      {"- [ ] a ^id-abcde", {{"- [ ] a ^id-abcde", 1}}, "- [ ] a ^id-abcde", 0, 1},
      {"plain", {{"plain", 1}}, "plain", 0, 1},
      {"- [ ] a", {{"- [ ] b", 1}, {"- [ ] a", 1}}, "- [ ] a", 0, 1},
      {"- [ ] a", {{"- [ ] a", 1}, {"- [ ] a", 1}, {"- [ ] a", 0}, {"- [ ] a", 2}}, "- [ ] a ^{id}", 1, 2},
  };
  for (const auto& c : cases) {
    const auto r = assign_ids_in_content(c.content, c.targets);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(r.content, m, pattern(c.want))) << r.content << " vs " << c.want;
    if (m.size() == 3) { EXPECT_NE(m[1], m[2]) << "two lines got the same id"; }
    EXPECT_EQ(r.assigned, c.assigned) << "content: " << c.content;
    EXPECT_EQ(r.skipped, c.skipped) << "content: " << c.content;
  }
}

}  // namespace
}  // namespace nimbra::block_ids
