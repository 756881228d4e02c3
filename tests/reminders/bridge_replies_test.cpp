// Reading the bridge's reply texts and writing its spec message.

#include <gtest/gtest.h>

#include "reminders/reminders_bridge.hpp"

namespace nimbra::reminders_bridge {
namespace {

TEST(BridgeReplies, ErrorTextsAndStatusWords) {
  // An error with no text after the prefix is still an error, not an empty success.
  EXPECT_EQ(ok_or_bridge_error("ERROR:"), std::unexpected(std::string()));
  EXPECT_EQ(ok_or_bridge_error("ERROR: spaced"), std::unexpected(std::string(" spaced")));
  // The prefix counts only in capitals and at the very start; other replies come back unchanged,
  // and the text after the prefix is not trimmed.
  EXPECT_EQ(ok_or_bridge_error("error:x"), std::string("error:x"));
  EXPECT_EQ(ok_or_bridge_error(" ERROR:x"), std::string(" ERROR:x"));
  EXPECT_EQ(ok_or_bridge_error("OK"), std::string("OK"));

  EXPECT_EQ(from_bridge("full"), AuthStatus::Full);
  EXPECT_EQ(from_bridge("writeOnly"), AuthStatus::WriteOnly);
  EXPECT_EQ(from_bridge("notDetermined"), AuthStatus::NotDetermined);
  // Status words are compared whole and by case, so a near miss gives Unknown instead of granting
  // access.
  for (const char* other : {"Full", "full ", "ERROR:full", "unknown", ""})
    EXPECT_EQ(from_bridge(other), AuthStatus::Unknown) << other;
  for (auto s : {AuthStatus::NotDetermined, AuthStatus::Restricted, AuthStatus::Denied, AuthStatus::Full,
                 AuthStatus::WriteOnly, AuthStatus::Unknown})
    EXPECT_EQ(from_bridge(status_word(s)), s);
}

TEST(BridgeReplies, ReminderRecords) {
  // The braces are left off so that each case can append further keys before closing the object.
  const std::string base = R"("id":"L/1","list":"work","title":"Call","completed":false)";
  // A case without a wanted value expects an error. That differs from a successful read that holds
  // no reminder, which is what the null replies further down give. The priority cases mark the
  // range: 10 is accepted, while 256, one more than an unsigned byte holds, is refused like
  // negative and fractional numbers.
  struct Case {
    std::string text;
    std::optional<BridgeReminder> want;  // none: unreadable
  } cases[] = {
      {"{" + base + "}", BridgeReminder{"L/1", "work", "Call", false, {}, {}, 0, {}}},
      {"{" + base + R"(,"priority":10,"due":null,"remindOn":"2025-03-01","blockId":"id-abcde"})",
       BridgeReminder{"L/1", "work", "Call", false, {}, "2025-03-01", 10, "id-abcde"}},
      {"{" + base + R"(,"unknownKey":{"deep":[1,2]}})", BridgeReminder{"L/1", "work", "Call", false, {}, {}, 0, {}}},
      {R"({"completed":true,"title":"T","list":"","id":"x"})", BridgeReminder{"x", "", "T", true, {}, {}, 0, {}}},
      {" \t{" + base + "}\r\n", BridgeReminder{"L/1", "work", "Call", false, {}, {}, 0, {}}},
      {"{" + base + R"(,"priority":256})", std::nullopt},
      {"{" + base + R"(,"priority":-1})", std::nullopt},
      {"{" + base + R"(,"priority":1.5})", std::nullopt},
      {"{" + base + R"(,"due":20250301})", std::nullopt},
      {R"({"id":"L/1","list":"work","title":"Call"})", std::nullopt},  // no completed
      {"{" + base + R"(,"title":"Twice"})", std::nullopt},             // a key given twice
      {"{" + base + "} x", std::nullopt},                              // text after the value
      {"{" + base + "}{}", std::nullopt},
      {"[]", std::nullopt},
      {"NULL", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_reminder(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_TRUE(got.error().starts_with("invalid bridge payload: ")) << got.error();
    }
  }
  // A null reply means there is no such reminder, so the read succeeds with an empty optional. The
  // no-break space and the ideographic space are not JSON whitespace, so they have to be stripped
  // before parsing.
  for (const char* none : {"null", "  null", "null\n", "\u00A0null\u3000"}) {
    auto got = read_reminder(none);
    ASSERT_TRUE(got) << none;
    EXPECT_EQ(*got, std::nullopt);
  }
  // The error names the repeated key; without this check a parser could silently keep just one of
  // the two values.
  EXPECT_TRUE(read_reminder("{" + base + R"(,"id":"again"})").error().find("duplicate key 'id'") != std::string::npos);
}

TEST(BridgeReplies, ListsArraysAndUpsertResults) {
  EXPECT_EQ(read_reminders("[]"), std::vector<BridgeReminder>{});
  EXPECT_EQ(read_lists(R"([{"id":"a","title":"A"},{"title":"B","id":"b","color":"red"}])"),
            (std::vector<ReminderList>{{"a", "A"}, {"b", "B"}}));
  // One element that lacks a required key, or is not an object at all, fails the whole array; no
  // partial list is returned.
  EXPECT_FALSE(read_lists(R"([{"id":"a"}])"));
  EXPECT_FALSE(read_lists(R"({"id":"a","title":"A"})"));
  EXPECT_FALSE(read_lists(R"([{"id":"a","title":"A","title":"B"}])"));
  EXPECT_FALSE(read_reminders(R"([{"id":"x","list":"l","title":"t","completed":false},3])"));
  EXPECT_EQ(read_upsert(R"({"created":true,"id":"L/9"})"), (UpsertResult{"L/9", true}));
  EXPECT_FALSE(read_upsert(R"({"created":"yes","id":"L/9"})"));
  EXPECT_FALSE(read_upsert(R"({"id":"L/9"})"));
  // The stale key may be left out and then reads as false, but when present it has to be a
  // boolean: 1 is refused.
  EXPECT_EQ(read_upsert(R"({"created":false,"id":"L/9","stale":true})"), (UpsertResult{"L/9", false, true}));
  EXPECT_FALSE(read_upsert(R"({"created":false,"id":"L/9","stale":1})"));
}

TEST(BridgeReplies, UpsertMessageHasTheSpecsSevenKeysInOrderAndWhatTheReadSaw) {
  // The texts are compared as strings, so the order of the keys is part of what is checked. Empty
  // fields are written as null, not left out.
  EXPECT_EQ(
      upsert_message({"work", "Call \"Bob\"", {}, {}, 0, false, {}}, {}),
      R"({"list":"work","title":"Call \"Bob\"","due":null,"remindOn":null,"priority":0,"completed":false,"blockId":null})");
  const reminders::ReminderSpec spec{"a", "b", "2025-03-01", "2025-02-28", 9, true, "id-abcde"};
  const std::string keys =
      R"("list":"a","title":"b","due":"2025-03-01","remindOn":"2025-02-28","priority":9,"completed":true,"blockId":"id-abcde")";
  EXPECT_EQ(upsert_message(spec, {}), "{" + keys + "}");
  // The second argument has three states. Without a read there is no seen key, a read that found
  // nothing writes null, and a read that found a reminder writes its whole record.
  EXPECT_EQ(upsert_message(spec, {.read = true}), "{" + keys + R"(,"seen":null})");
  // Title, due, priority and completed differ from the spec, so a message that mixed up the two
  // records would not match.
  const BridgeReminder seen{"L/1", "a", "old", false, {}, "2025-02-28", 5, "id-abcde"};
  EXPECT_EQ(
      upsert_message(spec, {.read = true, .reminder = seen}),
      "{" + keys +
          R"(,"seen":{"id":"L/1","list":"a","title":"old","due":null,"remindOn":"2025-02-28","priority":5,"completed":false,"blockId":"id-abcde"}})");
}

}  // namespace
}  // namespace nimbra::reminders_bridge
