/*
 * Checks the exact text of bridge messages in both directions. Outgoing replies, events and
 * channel messages are compared as whole strings, so key order and spacing count as much as
 * values. Incoming text goes through parse_message, which either fails with an error string or
 * returns the value together with a note of a repeated key. Such a note is no failure by itself:
 * duplicate_key_message turns it into a refusal in a second step.
 */
#include "app/bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace nimbra::bridge {
namespace {

using json = nlohmann::ordered_json;

// Both integers lie above 2^53, where a double no longer holds each whole number. Had a hash
// passed through one, its last digits would change and the string comparison would fail.
TEST(BridgeEnvelope, ValuesAndErrorsTravelExactly) {
  struct Case {
    commands::Reply reply;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {json{{"hash", UINT64_MAX}, {"other", 3244421341483603138ull}},
            R"({"ok":true,"value":{"hash":18446744073709551615,"other":3244421341483603138}})"},
           {json(nullptr), R"({"ok":true,"value":null})"},
           // Keys keep the order the body gave them.
           {json{{"path", "b.md"}, {"hash", 1}, {"about", {{"z", 1}, {"a", 2}}}},
            R"({"ok":true,"value":{"path":"b.md","hash":1,"about":{"z":1,"a":2}}})"},
           {std::unexpected(json("Command nope_nope not found")),
            R"({"ok":false,"error":"Command nope_nope not found"})"},
           // A path that is not UTF-8 cannot reach the page as a value.
           {json{{"path", "/tmp/\xff.md"}}, R"({"ok":false,"error":"path contains invalid UTF-8 characters"})"},
           // In an error it is shown with the bad byte replaced.
           {std::unexpected(json("bad \xff name")), "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd name\"}"},
       }) {
    EXPECT_EQ(reply_envelope(c.reply), c.text);
  }
}

TEST(BridgeEnvelope, PushedMessagesNameTheirKind) {
  EXPECT_EQ(event_message("nb://open-files", json::array({"/a.md"})),
            R"({"kind":"event","event":"nb://open-files","payload":["/a.md"]})");
  auto ch = ChannelRef::from_json(json::parse(R"({"__nbChannel":7,"load":"4f2a"})"));
  ASSERT_TRUE(ch);
  EXPECT_EQ(channel_message(*ch, 0, json{{"type", "token"}}),
            R"({"kind":"channel","load":"4f2a","id":7,"index":0,"message":{"type":"token"}})");
  EXPECT_EQ(channel_end(*ch, 3), R"({"kind":"channel","load":"4f2a","id":7,"end":3})");
  // A channel is named by its id and the page load that made it.
  for (const char* bad : {R"({"__nbChannel":7})", R"({"__nbChannel":-1,"load":"x"})", R"({"load":"x"})", "7"}) {
    EXPECT_FALSE(ChannelRef::from_json(json::parse(bad))) << bad;
  }
}

// Puts `depth` arrays inside one another around `inner`: nested(2) gives [[1]]. With "1," the
// innermost array ends in a comma, which makes the text malformed at a permitted depth.
std::string nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The limit counts objects and arrays alike. The message object is level 1 and args level 2, so
// 510 arrays reach exactly 512 and parse, while 511 make 513 and are refused.
TEST(BridgeParse, RefusesDeepNestingBeforeBuildingIt) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const std::string too_deep = "bridge message nests deeper than 512 levels";
  for (const auto& c : std::vector<Case>{
           {R"({"kind":"invoke","cmd":"app_info","args":{}})", ""},
           {R"({"kind":"invoke","args":{"a":)" + nested(510) + "}}", ""},  // 512 levels in all
           {R"({"kind":"invoke","args":{"a":)" + nested(511) + "}}", too_deep},
           {R"({"kind":"invoke","args":{"a":)" + nested(400000) + "}}", too_deep},
           {[] {
              // These objects are never closed, so the text is malformed too. Expecting the depth
              // error means the limit has to trip while reading, before the end of the text is
              // reached.
              std::string s;
              for (int i = 0; i < 200000; ++i) s += R"({"a":)";
              return s;
            }(),
            too_deep},
           {"{\"kind\":", "malformed bridge message"},
           {"", "malformed bridge message"},
           {nested(100, "1,"), "malformed bridge message"},
       }) {
    auto r = parse_message(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text.substr(0, 60) << ": " << r.error();
      if (r) { EXPECT_EQ(r->value, json::parse(c.text)); }
    } else {
      ASSERT_FALSE(r) << c.text.substr(0, 60);
      EXPECT_EQ(r.error(), c.error) << c.text.substr(0, 60);
    }
  }
}

// The argument named is the direct member of args that holds the repeat, however deep it lies: `b`
// inside an element of pinnedTabs is reported under `pinnedTabs`. When args is an array, the index
// takes that place. A repeat outside args, or in a shell message, is reported as a malformed
// message. With repeats in both p and q, the one met first in the text is named.
TEST(BridgeParse, NamesTheFirstRepeatedKey) {
  struct Case {
    std::string text;
    std::optional<std::string> refusal;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"kind":"invoke","cmd":"set_app_menu_locale","args":{"labels":{"quit":"A","quit":"B"}}})",
            "invalid args `labels` for command `set_app_menu_locale`: duplicate field `quit`"},
           {R"({"kind":"invoke","cmd":"open_vault","args":{"path":"/a","path":"/b"}})",
            "invalid args `path` for command `open_vault`: duplicate field `path`"},
           {R"({"kind":"invoke","cmd":"set_pinned_tabs","args":{"pinnedTabs":[{"a":1},{"b":1,"b":2}]}})",
            "invalid args `pinnedTabs` for command `set_pinned_tabs`: duplicate field `b`"},
           {R"({"kind":"invoke","cmd":"x","args":[{"a":1},{"a":1,"a":2}]})",
            "invalid args `1` for command `x`: duplicate field `a`"},
           {R"({"kind":"invoke","cmd":"x","args":{"p":{"a":1,"a":2},"q":1,"q":2}})",
            "invalid args `p` for command `x`: duplicate field `a`"},
           {R"({"kind":"invoke","kind":"shell","op":"x"})", "malformed bridge message: duplicate field `kind`"},
           {R"({"kind":"shell","op":"dialog:open","args":{"title":"a","title":"b"}})",
            "malformed bridge message: duplicate field `title`"},
           {R"({"kind":"invoke","cmd":"x","args":{"a":{"k":1},"b":{"k":2}}})", std::nullopt},
       }) {
    auto r = parse_message(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(duplicate_key_message(r->value, r->duplicate), c.refusal) << c.text;
  }
}

// A repeated key keeps the place of its first appearance but takes the last value: z stays in
// front and becomes 4.
TEST(BridgeParse, KeepsTheOrderOfKeysAndTheLastOfARepeatedOne) {
  auto r = parse_message(R"({"kind":"invoke","cmd":"x","args":{"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}],"z":4}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value.dump(), R"({"kind":"invoke","cmd":"x","args":{"z":4,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]}})");

  // An object of many members is read in one pass.
  std::string big = "{";
  // Keys count down so that insertion order differs from sorted order, which would put k1 first.
  // ordered_json finds a key by scanning its members, so a lookup per insertion would cost about 5
  // billion comparisons here.
  for (int i = 100000; i > 0; --i) big += fmt::format("\"k{}\":{},", i, i);
  big.back() = '}';
  auto many = parse_message(big);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->value.size(), 100000u);
  EXPECT_EQ(many->value.begin().key(), "k100000");
  EXPECT_FALSE(many->duplicate);
}

}  // namespace
}  // namespace nimbra::bridge

namespace nimbra::bridge {
namespace {

// A save of the largest note fits; one byte more is refused before parsing.
TEST(BridgeParse, RefusesMessagesOverTheBoundBeforeParsing) {
  const std::string head = R"({"kind":"invoke","cmd":"write_file_content","args":{"path":"n.md","content":")";
  const std::string tail = "\"}}";
  struct Case {
    size_t size;
    bool parses;
  };
  for (const Case c : {Case{kMaxMessageBytes, true}, Case{kMaxMessageBytes + 1, false}}) {
    std::string text = head;
    // Only the filler varies, so both texts are valid JSON and size alone decides.
    text.append(c.size - head.size() - tail.size(), 'x');
    text += tail;
    ASSERT_EQ(text.size(), c.size);
    auto r = parse_message(text);
    if (c.parses) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->value["args"]["content"].get_ref<const std::string&>().size(), c.size - head.size() - tail.size());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "bridge message is too large");
    }
  }
  // The bound holds a note of the largest size with room for its escapes.
  EXPECT_GE(kMaxMessageBytes, 2 * nb_vault::note_file::kMaxNoteBytes);
}

}  // namespace
}  // namespace nimbra::bridge
