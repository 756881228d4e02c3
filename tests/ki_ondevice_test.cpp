// The on-device provider, which this desktop does not offer: the bridge's
// reply reader, the route with a generation of the test's own, and every
// place the page meets the provider.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/ondevice.hpp"
#include "support/channel_log.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;

// Table test for the reader of the bridge's JSON replies. A row with an empty error column expects
// success and compares the text; the other rows expect failure, and their text column is not
// looked at.
TEST(KiOnDevice, BridgeReplies) {
  struct Case {
    std::string reply;
    std::string text;   // the answer, or
    std::string error;  // the error (for "invalid bridge payload: " only its start)
  };
  // The "ok" field decides which other field counts. With true, an "error" beside it is ignored,
  // and a missing or null "text" reads as an empty answer. With false, a missing or null "error"
  // becomes "unknown error". A missing "ok", the string "true" or a numeric "text" makes the whole
  // payload invalid.
  const std::vector<Case> cases = {
      {R"({"ok":true,"text":"Antwort"})", "Antwort", ""},
      {R"({"ok": true})", "", ""},
      {R"({"ok":true,"text":null,"error":"übergangen"})", "", ""},
      {R"({"ok":false})", "", "unknown error"},
      {R"({"ok":false,"error":null})", "", "unknown error"},
      {R"({"ok":false,"error":"kaputt","extra":[1,2]})", "", "kaputt"},
      {R"({"text":"x"})", "", "invalid bridge payload: "},
      {R"({"ok":"true"})", "", "invalid bridge payload: "},
      {R"({"ok":true,"text":5})", "", "invalid bridge payload: "},
      {R"(not json)", "", "invalid bridge payload: "},
      {"", "", "invalid bridge payload: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = apple::parse_bridge_result(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      // The prefix ending in ": " is followed by detail that the table leaves open, so only the
      // other errors are compared in full.
      if (!c.error.ends_with(": ")) { EXPECT_EQ(r.error(), c.error); }
    }
  }
}

TEST(KiOnDevice, RouteWithAGenerationOfItsOwn) {
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<std::string> pieces;
  auto sink = [&](std::string_view t) { pieces.emplace_back(t); };
  // Builds a generation that records the prompt and system text it is given, then returns a fixed
  // reply. The reply is captured by value because the parameter is gone once this lambda returns,
  // while calls is shared by reference so the test can inspect it.
  auto answering = [&](std::string reply) {
    return [&calls, reply](const std::string& p, const std::string& s) -> std::expected<std::string, std::string> {
      calls.emplace_back(p, s);
      return reply;
    };
  };

  const std::vector<ChatMessage> conversation = {
      {"user", "Hallo", {}}, {"system", "Sei kurz.", {}}, {"assistant", "Ja?", {}}, {"user", "Zwei\nZeilen", {}}};
  // The system message is taken out although it stands second, and the other turns become "role:
  // content" lines in their old order. A line break inside a turn is kept as it is, so
  // "Zwei\nZeilen" spans two prompt lines.
  auto r = ondevice::answer(conversation, sink, answering("Gut."));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Gut.");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "user: Hallo\nassistant: Ja?\nuser: Zwei\nZeilen");
  EXPECT_EQ(calls[0].second, "Sei kurz.");
  EXPECT_EQ(pieces, std::vector<std::string>{"Gut."});

  calls.clear();
  pieces.clear();
  r = ondevice::answer({{"system", "A", {}}, {"user", "eins", {}}, {"user", "zwei", {}}}, sink, answering(""));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(calls[0].first, "user: eins\nuser: zwei");
  EXPECT_EQ(calls[0].second, "A");
  EXPECT_EQ(pieces, std::vector<std::string>{""});  // called once, also when empty

  calls.clear();
  // An empty conversation still runs the generation, with both arguments empty.
  r = ondevice::answer({}, sink, answering("x"));
  EXPECT_EQ(calls[0].first, "");
  EXPECT_EQ(calls[0].second, "");

  pieces.clear();
  r = ondevice::answer({{"user", "x", {}}}, sink,
                       [](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
                         // A failed generation comes back as an "unavailable" error with its text
                         // behind the prefix, and the sink gets no piece at all.
                         return std::unexpected(std::string("Modell schläft"));
                       });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), "unavailable");
  EXPECT_EQ(r.error().message(), "provider unavailable: Modell schläft");
  EXPECT_TRUE(pieces.empty());

  // A stop does not shorten it: the route never looks at its token.
  CancelToken cancelled;
  cancelled.cancel();
  auto routed = ondevice::chat_route({"", {{"user", "x", {}}}, "", 10, false}, {sink, {}}, cancelled);
  ASSERT_FALSE(routed.has_value());
  EXPECT_EQ(routed.error().message(), "provider unavailable: Apple Intelligence is not available on this device");
}

TEST(KiOnDevice, UnavailableEverywhereThePageAsks) {
  testing::VaultHarness h;
  EXPECT_EQ(h.ok("ki_apple_available"), false);
  EXPECT_EQ(
      h.error("ki_check_connection", {{"provider", "apple-intelligence"}, {"model", ""}}),
      R"({"code":"unavailable","message":"provider unavailable: Apple Intelligence is not available on this device"})");

  // A cancel sent before the message must not change its outcome.
  h.ok("ki_cancel");
  // The command itself succeeds with null. The failure reaches the page as a single error event on
  // the channel, with the code and message that the connection check returns directly.
  EXPECT_TRUE(h.ok("ki_send_message", {{"provider", "apple-intelligence"},
                                       {"model", ""},
                                       {"messages", json::array({{{"role", "user"}, {"content", "Hi"}}})},
                                       {"onEvent", {{"__nbChannel", 7u}, {"load", "L1"}}}})
                  .is_null());
  auto log = testing::ChannelLog::of(h.app);
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(
      log.texts[0],
      R"({"type":"error","code":"unavailable","message":"provider unavailable: Apple Intelligence is not available on this device"})");
  EXPECT_TRUE(log.end.has_value());
}

}  // namespace
}  // namespace nimbra::ki
