/*
 * Sends commands by name through a dispatcher and checks what comes back. A call yields an empty
 * optional when the name is unknown, otherwise a Reply that holds either a JSON value or a JSON
 * error, which is why many checks unwrap two levels. Some tests use the harness with its default
 * commands, others fill a Table with small bodies and move it into the harness. The cases cover
 * name lookup, argument errors, the missing vault, invalid UTF-8 in replies and commands that
 * answer before dispatch returns.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include "providers/cancel.hpp"
#include "support/dispatch_harness.hpp"

namespace nimbra::commands {
namespace {

using Harness = testing::DispatchHarness;

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Harness h;
  // Near misses of several kinds: one wrong letter at the right length, a name that is too short,
  // different case, a trailing space, and 33 characters, which is more than the table accepts.
  for (const char* name : {"app_infx", "x", "App_Info", "close_vault ", "ki_cancel_and_some_more_text_here"}) {
    EXPECT_FALSE(h.call(name).has_value()) << name;
  }
  EXPECT_EQ(not_found_message("app_infx"), "Command app_infx not found");
}

TEST(Dispatcher, TheTableRefusesNamesTheLookupCouldNeverMatch) {
  EXPECT_GT(build_table().size(), 0u);
  const auto body = [](const Call&) -> Reply { return nlohmann::ordered_json(); };
  Table t;
  // Accepted lengths run from 8 to 28 inclusive, so 7 and 29 test the values just outside each
  // end. A deferred command is held to the same limits as a plain one.
  for (size_t len : {0, 7, 8, 28, 29, 200}) {
    const std::string name(len, 'c');
    if (len >= 8 && len <= 28) {
      EXPECT_NO_THROW(t.add(name, body)) << len;
      EXPECT_NE(t.find(name), nullptr) << len;
    } else {
      EXPECT_THROW(t.add(name, body), std::logic_error) << len;
      EXPECT_THROW(t.add_deferred(name, [](const Call&, ReplyFn) {}), std::logic_error) << len;
    }
  }
}

TEST(Dispatcher, MissingAndMistypedArgumentsFailBeforeTheBodyRuns) {
  Table t;
  bool ran = false;
  // The flag is set only after the argument has been read. If it stays false, a failing get() has
  // left the body at that point, and nothing after it took effect.
  t.add("set_task_order", [&](const Call& c) -> Reply {
    auto key = c.args.get<std::string>("listKey");
    ran = true;
    return key;
  });
  Harness h(std::move(t));

  auto missing = h.call("set_task_order", {{"other", 1}});
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(missing->error(),
            "invalid args `listKey` for command `set_task_order`: command set_task_order missing required key listKey");

  auto wrong = h.call("set_task_order", {{"listKey", 5}});
  ASSERT_TRUE(wrong && !wrong->has_value());
  EXPECT_TRUE(wrong->error().get<std::string>().starts_with("invalid args `listKey` for command `set_task_order`: "));

  // An explicit null is not treated as a missing key: it gets the type message, while the absent
  // key above gets the "missing required key" one.
  auto null = h.call("set_task_order", {{"listKey", nullptr}});
  ASSERT_TRUE(null && !null->has_value());
  EXPECT_EQ(null->error(),
            "invalid args `listKey` for command `set_task_order`: type must be string, but is null (got null)");
  EXPECT_FALSE(ran);

  auto ok = h.call("set_task_order", {{"listKey", "today"}});
  ASSERT_TRUE(ok && ok->has_value());
  // The first star opens the optional, the second the Reply's value.
  EXPECT_EQ(**ok, "today");
}

TEST(Dispatcher, AWrongValueIsDescribedByAShortPrefix) {
  Table t;
  t.add("set_task_order", [&](const Call& c) -> Reply { return c.args.get<std::string>("listKey"); });
  Harness h(std::move(t));
  const std::string prefix = "invalid args `listKey` for command `set_task_order`: ";
  struct Case {
    std::string arg;  // JSON text
    std::string reason;
  };
  // The value is quoted in full up to 64 bytes, then cut and marked with an ellipsis. In the long
  // string, the bracket and quote take 2 bytes, leaving room for 62 x. With 60 x, the two-byte
  // character fills bytes 63 and 64 and stays. With 61 x it would span bytes 64 and 65, so it is
  // dropped whole and 63 bytes remain.
  for (const auto& c : std::vector<Case>{
           // Deep enough to overflow the stack of anything that walks it recursively.
           {std::string(100000, '[') + std::string(100000, ']'),
            "type must be string, but is array (got " + std::string(64, '[') + "\u2026)"},
           {"[1,2,3]", "type must be string, but is array (got [1,2,3])"},
           {"{\"a\":[true,null]}", "type must be string, but is object (got {\"a\":[true,null]})"},
           {"[\"" + std::string(1 << 20, 'x') + "\"]",
            "type must be string, but is array (got [\"" + std::string(62, 'x') + "\u2026)"},
           // Cut at 64 bytes, but not inside the two bytes of a character.
           {"[\"" + std::string(60, 'x') + "\u00e4\"]",
            "type must be string, but is array (got [\"" + std::string(60, 'x') + "\u00e4\u2026)"},
           {"[\"" + std::string(61, 'x') + "\u00e4\"]",
            "type must be string, but is array (got [\"" + std::string(61, 'x') + "\u2026)"},
       }) {
    auto r = h.call("set_task_order", {{"listKey", nlohmann::ordered_json::parse(c.arg)}});
    // Only the first 40 characters go into a failure message, as some inputs are over a hundred
    // kilobytes long.
    ASSERT_TRUE(r && !r->has_value()) << c.arg.substr(0, 40);
    EXPECT_EQ(r->error(), prefix + c.reason) << c.arg.substr(0, 40);
  }
}

TEST(Dispatcher, VaultCommandsWithoutAVaultSayNoVaultOpen) {
  Table t;
  // The inner lambda would return null as a success, so the error below shows that with_vault
  // answered without running it.
  t.add("needs_vault",
        [](const Call& c) -> Reply { return c.state.with_vault([](OpenVault&) -> Reply { return nullptr; }); });
  Harness h(std::move(t));
  auto r = h.call("needs_vault");
  ASSERT_TRUE(r && !r->has_value());
  EXPECT_EQ(r->error(), "no vault open");
}

TEST(Dispatcher, RepliesThatAreNotValidUtf8) {
  Table t;
  // The byte 0xFF never occurs in UTF-8. In a successful reply it turns the whole reply into an
  // error, whether it sits in a value or in a key.
  t.add("value_bad_path", [](const Call&) -> Reply { return nlohmann::ordered_json{{"path", "/v/a\xff.md"}}; });
  t.add("error_bad_path",
        [](const Call&) -> Reply { return std::unexpected(nlohmann::ordered_json("not found: /v/a\xff.md")); });
  t.add("value_bad_key", [](const Call&) -> Reply { return nlohmann::ordered_json{{"/v/a\xff.md", 1}}; });
  Harness h(std::move(t));

  for (const char* name : {"value_bad_path", "value_bad_key"}) {
    auto r = h.call(name);
    ASSERT_TRUE(r && !r->has_value()) << name;
    EXPECT_EQ(r->error(), "path contains invalid UTF-8 characters") << name;
  }
  auto e = h.call("error_bad_path");
  ASSERT_TRUE(e && !e->has_value());
  // An error reply keeps its text, with the bad byte replaced by U+FFFD, so the reason still
  // reaches the caller.
  EXPECT_EQ(e->error(), "not found: /v/a\uFFFD.md");
  // nlohmann's dump() throws on invalid UTF-8 by default, so this proves the error can be
  // serialized.
  EXPECT_NO_THROW((void)e->error().dump());
}

TEST(Dispatcher, InlineCommandsReplyBeforeReturning) {
  Harness h;
  // Must exist before the dispatch, so that ki_cancel has a request whose token it can cancel.
  ki::RunningRequest running;
  bool replied = false;
  ASSERT_TRUE(h.dispatcher.dispatch_command("ki_cancel", nlohmann::ordered_json::object(),
                                            [&](Reply r) { replied = r.has_value() && r->is_null(); }));
  // Checked straight after the dispatch with no waiting, so a callback that ran later would fail
  // here.
  EXPECT_TRUE(replied);
  EXPECT_TRUE(running.token().cancelled());

  // The second round closes when no vault can be open any more, and still succeeds with null.
  for (int i = 0; i < 2; ++i) {
    auto r = h.call("close_vault");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_TRUE((*r)->is_null());
  }
}

}  // namespace
}  // namespace nimbra::commands
