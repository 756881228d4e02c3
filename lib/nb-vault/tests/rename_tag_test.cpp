#include "nb_vault/rename_tag.hpp"

#include <gtest/gtest.h>

namespace nb_vault::rename_tag {
namespace {

TEST(TagName, AcceptsOnlyAsciiTagCharacters) {
  for (const char* ok : {"calls", "Calls_2", "work-home", "x"}) EXPECT_TRUE(is_tag_name(ok)) << ok;
  for (const char* bad : {"", "two words", "#calls", "café", "a.b", "a/b"}) EXPECT_FALSE(is_tag_name(bad)) << bad;
  EXPECT_TRUE(same_tag("calls", "CALLS"));
  EXPECT_FALSE(same_tag("calls", "call"));
}

TEST(RewriteTags, ReplacesEveryOccurrenceOutsideFences) {
  struct Case {
    const char* text;
    const char* want;
    size_t count;
  };
  const Case cases[] = {
      {"- [ ] ring Tom #calls", "- [ ] ring Tom #phone", 1},
      {"#Calls first", "#phone first", 1},
      {"- [ ] ring Tom #calls #phone", "- [ ] ring Tom #phone #phone", 1},
      {"#calls, #calls. #calls\t#calls", "#phone, #phone. #phone\t#phone", 4},
      {"#calls-old #calls_x mail#calls (#calls #callsx", "#calls-old #calls_x mail#calls (#calls #callsx", 0},
      {"#calls\xC3\xA9", "#phone\xC3\xA9", 1},  // a non-ASCII byte ends the tag
      {"a\v#calls", "a\v#calls", 0},             // vertical tab is no blank here
      {"x\n```\n#calls\n  ```\n#calls\n", "x\n```\n#calls\n  ```\n#phone\n", 1},
      {"~~~\n#calls\n~~~", "~~~\n#phone\n~~~", 1},  // tildes open no fence
      {"#calls\r\n#calls\r\n", "#phone\r\n#phone\r\n", 2},
      {"```js\r\n#calls\r\n```\r\n#calls", "```js\r\n#calls\r\n```\r\n#phone", 1},
  };
  for (const auto& c : cases) {
    auto r = rewrite_tags_in_content(c.text, "calls", "phone");
    EXPECT_EQ(r.text, c.want) << c.text;
    EXPECT_EQ(r.count, c.count) << c.text;
  }
}

TEST(TransformTagInLine, RemovesOneBlankWithTheTagOrReplacesTheFirst) {
  struct Case {
    const char* line;
    std::optional<std::string_view> replacement;
    const char* want;
    size_t count;
  };
  const Case cases[] = {
      {"call Anna #calls today", std::nullopt, "call Anna today", 1},
      {"#calls call Anna", std::nullopt, "call Anna", 1},
      {"call Anna #calls", std::nullopt, "call Anna", 1},
      {"#calls", std::nullopt, "", 1},
      {"a #calls #calls b", std::nullopt, "a b", 2},
      {"a #calls #calls b", "phone", "a #phone b", 2},
      {"a #calls-x", std::nullopt, "a #calls-x", 0},
  };
  for (const auto& c : cases) {
    auto r = transform_tag_in_line(c.line, "calls", c.replacement);
    EXPECT_EQ(r.text, c.want) << c.line;
    EXPECT_EQ(r.count, c.count) << c.line;
  }
}

TEST(DeleteTagInContent, TransfersOrSendsUntaggedTasksToTheInbox) {
  struct Case {
    const char* tag;
    const char* text;
    std::optional<std::string_view> transfer;
    bool to_inbox;
    const char* want;
    std::vector<std::string> inbox;
    size_t count;
  };
  const Case cases[] = {
      {"calls", "- [ ] a #calls #calls\n- [ ] b #calls #phone\n", "phone", false, "- [ ] a #phone\n- [ ] b #phone\n", {}, 3},
      {"errands", "- [ ] buy milk #errands\n- [ ] bread #errands #home\nsee #errands\n", std::nullopt, true,
       "- [ ] bread #home\nsee\n", {"- [ ] buy milk"}, 3},
      {"errands", "x\r\n* [x] done #errands\r\ny\r\n", std::nullopt, true, "x\r\ny\r\n", {"* [x] done"}, 1},
      {"errands", "- [ ] buy milk #errands\n", std::nullopt, false, "- [ ] buy milk\n", {}, 1},
      {"errands", "- [ ] buy milk #errands\n", "shop", true, "- [ ] buy milk #shop\n", {}, 1},  // a transfer wins
      {"errands", "```\n- [ ] #errands\n```\n", std::nullopt, true, "```\n- [ ] #errands\n```\n", {}, 0},
  };
  for (const auto& c : cases) {
    auto r = delete_tag_in_content(c.text, c.tag, c.transfer, c.to_inbox);
    EXPECT_EQ(r.text, c.want) << c.text;
    EXPECT_EQ(r.inbox_lines, c.inbox) << c.text;
    EXPECT_EQ(r.count, c.count) << c.text;
  }
}

}  // namespace
}  // namespace nb_vault::rename_tag
