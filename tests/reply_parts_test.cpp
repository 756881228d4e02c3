#include "app/reply_parts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::bridge {
namespace {

using json = nlohmann::ordered_json;

// What the page does with the parts: the head's envelope, each further part's
// elements appended to the array the head names.
json joined(const ReplyParts& parts) {
  json envelope = json::parse(parts.head);
  const json descriptor = envelope["parts"];
  envelope.erase("parts");
  EXPECT_EQ(descriptor["count"], parts.rest.size());
  json* target = &envelope;
  for (const json& name : descriptor["path"]) {
    target = name.is_string() ? &(*target)[name.get<std::string>()] : &(*target)[name.get<size_t>()];
  }
  for (const auto& text : parts.rest) {
    for (const json& element : json::parse(text)) target->push_back(element);
  }
  return envelope;
}

std::string tree_envelope(int entries) {
  json tree{{"kind", "dir"}, {"path", ""}, {"name", "v"}, {"entries", json::array()}};
  for (int i = 0; i < entries; ++i) {
    // Names that look like the text's own structure must not be cut inside.
    tree["entries"].push_back(
        {{"kind", "file"}, {"path", fmt::format("a/\"],{{\\{}.md", i)}, {"name", fmt::format("n{}", i)}, {"size", i}});
  }
  return json{{"ok", true}, {"value", tree}}.dump();
}

std::string task_envelope(int rows) {
  json list = json::array();
  // Each row ends in an array of its own: the cut is between rows, not inside the last one.
  for (int i = 0; i < rows; ++i) list.push_back({{"id", i}, {"text", "call [x], {y}"}, {"tags", {"a", "b"}}});
  return json{{"ok", true}, {"value", list}}.dump();
}

TEST(ReplyParts, PartsJoinToTheSameValueAndKeepTheirSize) {
  struct Case {
    std::string name;
    std::string envelope;
    size_t max;
    std::string path;
  };
  const std::vector<Case> cases{
      {"tree", tree_envelope(400), 2000, R"(["value","entries"])"},
      {"task list", task_envelope(300), 1500, R"(["value"])"},
      {"elements over the size", tree_envelope(30), 40, R"(["value","entries"])"},
      {"error list", json{{"ok", false}, {"error", json::array({"x", "y", "z", "w"})}}.dump(), 20, R"(["error"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = split_reply(c.envelope, 7, c.max);
    ASSERT_TRUE(parts);
    EXPECT_GT(parts->rest.size(), 1u);
    EXPECT_EQ(joined(*parts), json::parse(c.envelope));
    const json descriptor = json::parse(parts->head)["parts"];
    EXPECT_EQ(descriptor["id"], 7);
    EXPECT_EQ(descriptor["path"].dump(), c.path);
    // In the envelope it travels in; one element alone may be longer.
    const std::string wrap = R"({"ok":true,"value":})";
    for (const auto& text : parts->rest) {
      if (json::parse(text).size() > 1) { EXPECT_LE(wrap.size() + text.size(), c.max); }
    }
  }
}

TEST(ReplyParts, WholeWhenSmallOrNothingToCut) {
  struct Case {
    std::string name;
    std::string envelope;
  };
  const std::vector<Case> cases{
      {"fits", tree_envelope(3)},
      {"no trailing array",
       json{{"ok", true}, {"value", {{"list", json::array({1, 2, 3, 4, 5, 6})}, {"end", 1}}}}.dump()},
      {"one element", json{{"ok", true}, {"value", json::array({std::string(500, 'x')})}}.dump()},
      {"a string value", json{{"ok", true}, {"value", std::string(500, ']')}}.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(split_reply(c.envelope, 1, c.name == "fits" ? 4096 : 100));
  }
}

TEST(ReplyParts, PendingPartsAreHandedOutOnceAndBounded) {
  PendingParts pending;
  pending.keep(1, {"a", "b"});
  EXPECT_EQ(pending.take(1, 2), "b");
  EXPECT_FALSE(pending.take(1, 2));
  EXPECT_FALSE(pending.take(1, 0));
  EXPECT_FALSE(pending.take(1, 3));
  EXPECT_FALSE(pending.take(9, 1));
  EXPECT_EQ(pending.take(1, 1), "a");
  // Forgotten with its last part.
  pending.keep(2, {"c"});
  EXPECT_FALSE(pending.take(1, 1));

  // Replies a page never fetched give way to newer ones.
  for (uint64_t id = 10; id < 10 + PendingParts::kMaxReplies; ++id) pending.keep(id, {"x"});
  EXPECT_FALSE(pending.take(2, 1));
  EXPECT_EQ(pending.take(10, 1), "x");
  EXPECT_EQ(pending.take(10 + PendingParts::kMaxReplies - 1, 1), "x");
}

}  // namespace
}  // namespace nimbra::bridge
