/*
 * Pins what the strict reader adds to nlohmann's parser: a bound on nesting, a policy for repeated
 * keys, and faults sorted into kinds with plain messages. parse_strict and parse_as report a fault
 * as text, parse_checked also gives its kind. Repeated keys are refused by default, or the last
 * value wins, with or without a record of where they stood.
 */
#include "nb_core/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nb_core::strict_json {
namespace {

// Brackets that only nest: nested(2) is "[[]]", two levels deep.
std::string nested(size_t levels) {
  std::string s(levels, '[');
  s.append(levels, ']');
  return s;
}

TEST(StrictJson, NestingUpToTheBoundReadsAndOneLevelMoreIsRefused) {
  EXPECT_TRUE(parse_strict(nested(kMaxDepth)));
  auto over = parse_strict(nested(kMaxDepth + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "nested deeper than 128 levels");
  // A caller's own bound holds in place of the default, above it or below.
  struct Case {
    size_t bound;
    std::string message;
  };
  // One bound above the default of 128 and one below, so neither is capped or raised to it.
  for (const auto& c : {Case{512, "nested deeper than 512 levels"}, Case{2, "nested deeper than 2 levels"}}) {
    EXPECT_TRUE(parse_checked<Json>(nested(c.bound), {.max_depth = c.bound})) << c.bound;
    auto refused = parse_checked<Json>(nested(c.bound + 1), {.max_depth = c.bound});
    ASSERT_FALSE(refused) << c.bound;
    EXPECT_EQ(refused.error().kind, FaultKind::TooDeep);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // Objects and arrays count alike, whichever reader is asked.
  std::string objects;
  for (size_t i = 0; i < kMaxDepth; ++i) objects += R"({"a":)";
  objects += "1";
  objects.append(kMaxDepth, '}');
  EXPECT_TRUE(parse_as<nlohmann::json>(objects));
  // The objects alone reach kMaxDepth exactly; the array around them is the one level too many.
  EXPECT_FALSE(parse_as<nlohmann::json>("[" + objects + "]"));
  // A million levels would exhaust the stack of a reader that recursed through them all before
  // judging the depth.
  EXPECT_FALSE(parse_strict(R"({"ok":1,"deep":)" + nested(1'000'000) + "}"));
}

TEST(StrictJson, RepeatedKeysAreRefusedKeptLastOrRecorded) {
  const std::string text = R"({"a":1,"b":{"c":[{"d":1,"d":2}]},"a":3})";
  auto refused = parse_strict(text);
  ASSERT_FALSE(refused);
  // The inner "d" repeats before the second "a" is reached, so the first repeat in reading order
  // is the one named.
  EXPECT_EQ(refused.error(), "duplicate key 'd'");

  auto ordered = parse_strict(text, {.refuse_repeats = false});
  auto unordered = parse_as<nlohmann::json>(text, {.refuse_repeats = false});
  ASSERT_TRUE(ordered && unordered);
  EXPECT_EQ((*ordered)["a"], 3);
  EXPECT_EQ((*ordered)["b"]["c"][0]["d"], 2);
  EXPECT_EQ((*unordered)["a"], 3);
  EXPECT_EQ((*unordered)["b"]["c"][0]["d"], 2);
  // The later value stands where the first one stood.
  EXPECT_EQ(parse_strict(text, {.refuse_repeats = false})->dump(), R"({"a":3,"b":{"c":[{"d":2}]}})");

  std::vector<KeyPath> repeats;
  auto recorded = parse_strict(text, {.repeats = &repeats});
  ASSERT_TRUE(recorded);
  // Asking for a record replaces the refusal. Paths come in reading order, with array positions as
  // text: "0" is the first element of "c".
  EXPECT_EQ(repeats, (std::vector<KeyPath>{{"b", "c", "0", "d"}, {"a"}}));

  // Recording stops at the number asked for; later values still win.
  std::vector<KeyPath> first;
  auto kept = parse_strict(R"({"x":[1,{"k":1,"k":2}],"a":1,"a":2})", {.repeats = &first, .repeats_kept = 1});
  ASSERT_TRUE(kept);
  EXPECT_EQ(first, (std::vector<KeyPath>{{"x", "1", "k"}}));
  // The repeat of "a" comes after the one path kept, so it goes unrecorded, yet its value 2 still
  // replaces 1.
  EXPECT_EQ(kept->dump(), R"({"x":[1,{"k":2}],"a":2})");
}

TEST(StrictJson, FaultsAreTheReadersMessageWithoutItsTag) {
  for (const char* bad : {"", "{", "[1,]", "{} x", "\"\\ud800\""}) {
    auto r = parse_strict(bad);
    ASSERT_FALSE(r) << bad;
    // The library opens its messages with a bracketed exception tag, which callers should not see.
    EXPECT_FALSE(r.error().starts_with("[json.exception")) << r.error();
    EXPECT_FALSE(r.error().empty()) << bad;
    EXPECT_EQ(parse_checked<Json>(bad).error().kind, FaultKind::NotJson) << bad;
  }
  EXPECT_EQ(parse_checked<Json>(R"({"a":1,"a":2})").error().kind, FaultKind::RepeatedKey);
}

}  // namespace
}  // namespace nb_core::strict_json
