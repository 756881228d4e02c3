#include "app/bridge.hpp"

#include <gtest/gtest.h>

namespace nimbra::bridge {
namespace {

using nlohmann::json;

TEST(BridgeEnvelope, ValuesAndErrorsTravelExactly) {
  struct Case {
    commands::Reply reply;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {json{{"hash", UINT64_MAX}, {"other", 3244421341483603138ull}},
            R"({"ok":true,"value":{"hash":18446744073709551615,"other":3244421341483603138}})"},
           {json(nullptr), R"({"ok":true,"value":null})"},
           {std::unexpected(json("Command nope_nope not found")), R"({"error":"Command nope_nope not found","ok":false})"},
           // A path that is not UTF-8 cannot reach the page as a value.
           {json{{"path", "/tmp/\xff.md"}}, R"({"error":"path contains invalid UTF-8 characters","ok":false})"},
           // In an error it is shown with the bad byte replaced.
           {std::unexpected(json("bad \xff name")), "{\"error\":\"bad \xef\xbf\xbd name\",\"ok\":false}"},
       }) {
    EXPECT_EQ(reply_envelope(c.reply), c.text);
  }
}

TEST(BridgeEnvelope, PushedMessagesNameTheirKind) {
  EXPECT_EQ(event_message("nb://open-files", json::array({"/a.md"})),
            R"({"event":"nb://open-files","kind":"event","payload":["/a.md"]})");
  EXPECT_EQ(channel_message(7, 0, json{{"type", "token"}}),
            R"({"id":7,"index":0,"kind":"channel","message":{"type":"token"}})");
  EXPECT_EQ(channel_end(7, 3), R"({"end":3,"id":7,"kind":"channel"})");
}

}  // namespace
}  // namespace nimbra::bridge
