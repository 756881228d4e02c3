// A model service on 127.0.0.1 that echoes the key of the request in its
// error answers, in each way a service can: a 500 or 403 body, an error event
// in the stream, the agent's unstreamed reply, the connection check. The key
// reaches neither the log file nor any text the page is given.

#include <gtest/gtest.h>

#include "providers/keychain.hpp"
#include "support/channel_log.hpp"
#include "support/fake_http.hpp"
#include "support/log_capture.hpp"
#include "support/private_keyring.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::testing {
namespace {

using json = nlohmann::ordered_json;

const std::string kAnthropicKey = "sk-ant-api03-EchoedBack-0123456789abcdef";
const std::string kOpenAiKey = "sk-proj-EchoedBack-fedcba9876543210";

json chat_args(const std::string& provider) {
  return json{{"provider", provider},
              {"model", provider == "openai" ? "gpt-5" : "claude-x"},
              {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
              {"onEvent", {{"__nbChannel", 3u}, {"load", "L"}}}};
}

class KeyEcho : public KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(ki::keychain::store("anthropic", kAnthropicKey));
    ASSERT_TRUE(ki::keychain::store("openai", kOpenAiKey));
  }
  VaultHarness h;
};

TEST_F(KeyEcho, AnEchoedKeyIsNeitherLoggedNorShown) {
  struct Row {
    const char* what;
    const char* provider;
    const char* command;
    int status;
    std::string body;
    const char* content_type = "application/json";
  };
  const std::string a = kAnthropicKey, o = kOpenAiKey;
  const Row rows[] = {
      {"chat, 500", "anthropic", "ki_send_message", 500, "upstream failed for key " + a + " (x-api-key: " + a + ")"},
      {"chat, 403", "anthropic", "ki_send_message", 403, R"({"error":{"message":"key )" + a + R"( refused"}})"},
      {"chat, 500", "openai", "ki_send_message", 500,
       R"({"error":{"message":"Incorrect API key provided: )" + o + R"(","header":"Bearer )" + o + R"("}})"},
      {"chat, 403", "openai", "ki_send_message", 403, "Authorization: Bearer " + o},
      {"chat, error event in the stream", "anthropic", "ki_send_message", 200,
       "event: error\ndata: " + json{{"type", "error"}, {"error", {{"message", "overloaded for " + a}}}}.dump() +
           "\n\n",
       "text/event-stream"},
      {"agent, 500", "anthropic", "ki_agent_message", 500, "upstream failed for key " + a},
      {"agent, an error reply", "anthropic", "ki_agent_message", 200,
       json{{"type", "error"}, {"error", {{"message", "bad key " + a}}}}.dump()},
      {"agent, a reply that is no JSON", "anthropic", "ki_agent_message", 200, "\"" + a},
      {"connection check, 500", "openai", "ki_check_connection", 500, "no access for " + o},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.provider) + " " + row.what);
    FakeHttp service;
    const bool openai = std::string(row.provider) == "openai";
    service.answer("POST", openai ? "/v1/chat/completions" : "/v1/messages", row.status, {row.body},
                   FakeHttp::End::Complete, {}, row.content_type);
    ScopedEnv base(openai ? "NIMBRA_OPENAI_BASE_URL" : "NIMBRA_ANTHROPIC_BASE_URL", service.base_url());
    LogFiles log({"nimbra"});
    h.app.channel_texts.clear();

    std::string shown;
    if (std::string(row.command) == "ki_check_connection") {
      auto r = h.call(row.command, {{"provider", row.provider}, {"model", "m"}});
      ASSERT_FALSE(r);
      shown = r.error().dump();
    } else {
      h.ok(row.command, chat_args(row.provider));
      for (const auto& t : ChannelLog::of(h.app).texts) shown += t;
      EXPECT_NE(shown.find(R"("type":"error")"), std::string::npos) << shown;
    }
    ASSERT_EQ(service.requests().size(), 1u);
    const std::string logged = log.text();
    for (const auto& key : {kAnthropicKey, kOpenAiKey}) {
      EXPECT_EQ(shown.find(key), std::string::npos) << shown;
      EXPECT_EQ(logged.find(key), std::string::npos) << logged;
      // Not even the part after the service's prefix.
      EXPECT_EQ(shown.find(key.substr(8)), std::string::npos) << shown;
      EXPECT_EQ(logged.find(key.substr(8)), std::string::npos) << logged;
    }
  }
}

}  // namespace
}  // namespace nimbra::testing
