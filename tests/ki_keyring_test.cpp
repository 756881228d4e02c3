// The API keys in a keyring of the test's own (a private D-Bus session with
// gnome-keyring), and the cloud requests that read them.

#include <gtest/gtest.h>

#include "providers/check_connection.hpp"
#include "providers/credentials.hpp"
#include "providers/keychain.hpp"
#include "support/channel_log.hpp"
#include "support/fake_http.hpp"
#include "support/private_keyring.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;
using testing::FakeHttp;
using testing::ScopedEnv;

// The keyring keeps its entries from one command to the next, so the fixture clears both providers
// that these tests store keys for. Commands go through the harness, and keychain is called
// directly where a test must see or plant the raw entry.
class Keyring : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    testing::KeyringSuite::SetUp();
    // A skip in the base SetUp only returns from that function. Without this check the removals
    // below would still run, and fail, where no private keyring could be set up.
    if (IsSkipped()) return;
    // Removing has to succeed when nothing is stored, as in the first test to run.
    ASSERT_TRUE(keychain::remove("anthropic"));
    ASSERT_TRUE(keychain::remove("openai"));
  }
  testing::VaultHarness h;
};

// The refused keys include one with a NUL. Its explicit length of 4 keeps the byte, since a string
// built from the bare literal would end after "sk".
TEST_F(Keyring, StoreReplaceDeleteAndKeysKeptExactly) {
  EXPECT_EQ(h.ok("ki_has_key", {{"provider", "anthropic"}}), false);
  EXPECT_TRUE(h.ok("ki_store_key", {{"provider", "anthropic"}, {"key", "first"}}).is_null());
  EXPECT_TRUE(h.ok("ki_store_key", {{"provider", "anthropic"}, {"key", " sk-second "}}).is_null());
  // Read straight from the keychain because ki_has_key only answers true or false. The spaces on
  // both sides must survive, and "first" must be gone.
  EXPECT_EQ(keychain::get("anthropic").value(), std::optional<std::string>(" sk-second "));
  // A key that could never go into a header is refused, the stored one kept.
  for (const std::string& bad :
       std::vector<std::string>{"sk-third\n", "sk\r\nX-Injected: 1", "sk\tx", "sk\x7f", std::string("sk\0x", 4)})
    EXPECT_EQ(h.error("ki_store_key", {{"provider", "anthropic"}, {"key", bad}}),
              "the API key holds a line break or another control character; paste it again without it");
  EXPECT_EQ(keychain::get("anthropic").value(), std::optional<std::string>(" sk-second "));
  EXPECT_EQ(h.ok("ki_has_key", {{"provider", "anthropic"}}), true);
  EXPECT_EQ(h.ok("ki_has_key", {{"provider", "openai"}}), false);

  // The second delete finds no entry and still succeeds, so callers need not ask ki_has_key first.
  EXPECT_TRUE(h.ok("ki_delete_key", {{"provider", "anthropic"}}).is_null());
  EXPECT_TRUE(h.ok("ki_delete_key", {{"provider", "anthropic"}}).is_null());
  EXPECT_EQ(h.ok("ki_has_key", {{"provider", "anthropic"}}), false);
  EXPECT_EQ(resolve_credential(KiProvider::Anthropic).error().message(), "no API key stored for this provider");

  // An empty key is a key.
  h.ok("ki_store_key", {{"provider", "openai"}, {"key", ""}});
  // Presence depends on the entry, not on its length: resolving gives an empty string as a
  // success, where the deleted key above gave an error.
  EXPECT_EQ(h.ok("ki_has_key", {{"provider", "openai"}}), true);
  EXPECT_EQ(resolve_credential(KiProvider::OpenAi).value(), "");
}

TEST_F(Keyring, ProvidersWithoutKeys) {
  for (const char* p : {"ollama", "claude-code", "apple-intelligence", "local-ai"}) {
    EXPECT_EQ(h.error("ki_store_key", {{"provider", p}, {"key", "k"}}), "provider has no API key") << p;
    EXPECT_EQ(h.error("ki_delete_key", {{"provider", p}}), "provider has no API key") << p;
    EXPECT_EQ(h.ok("ki_has_key", {{"provider", p}}), false) << p;
    // A provider without a key is a successful lookup that holds nothing, not a failed one.
    EXPECT_EQ(keychain::get(p).value(), std::nullopt) << p;
  }
  // Ollama resolves to an empty credential instead of the "no API key stored" error, so shared
  // code can ask for a credential without a special case.
  EXPECT_EQ(resolve_credential(KiProvider::Ollama).value(), "");
}

TEST_F(Keyring, CloudChecksSendTheirOneTokenProbe) {
  FakeHttp server;
  server.reply("POST", "/v1/messages", 200, "{}");
  server.reply("POST", "/v1/chat/completions", 401, "{}");
  // Both base URLs must point at the fake server before the first check runs, or the probes would
  // go elsewhere.
  ScopedEnv a("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  ScopedEnv o("NIMBRA_OPENAI_BASE_URL", server.base_url());

  auto missing = h.error("ki_check_connection", {{"provider", "anthropic"}, {"model", "m"}});
  EXPECT_EQ(missing, R"({"code":"no_key","message":"no API key stored for this provider"})");
  // The key is looked up before the network is used, so a missing key costs no request.
  EXPECT_TRUE(server.requests().empty());

  h.ok("ki_store_key", {{"provider", "anthropic"}, {"key", "sk-a"}});
  h.ok("ki_store_key", {{"provider", "openai"}, {"key", "sk-o"}});
  EXPECT_TRUE(h.ok("ki_check_connection", {{"provider", "anthropic"}, {"model", "claude-x"}}).is_null());
  // The scripted 401 becomes the code invalid_key, and the server's body "{}" does not show up in
  // the message.
  EXPECT_EQ(h.error("ki_check_connection", {{"provider", "openai"}, {"model", "gpt-5"}}),
            R"({"code":"invalid_key","message":"invalid or rejected API key"})");
  auto reqs = server.requests();
  // Stops the test here if a probe is missing, as the lines below index both entries. They are in
  // call order: Anthropic, then OpenAI.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-a");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  // Compared as text, so the order of the fields counts too.
  EXPECT_EQ(reqs[0].body, R"({"model":"claude-x","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer sk-o");
  EXPECT_EQ(reqs[1].body,
            R"({"model":"gpt-5","messages":[{"role":"user","content":"ping"}],"max_completion_tokens":1})");
  // The model name picks the name of the limit: gpt-5 above gets max_completion_tokens, gpt-4o
  // gets max_tokens.
  EXPECT_EQ(openai_probe_body("gpt-4o").dump(),
            R"({"model":"gpt-4o","messages":[{"role":"user","content":"ping"}],"max_tokens":1})");

  // A key stored before such keys were refused fails before anything is sent,
  // and says why.
  ASSERT_TRUE(keychain::store("anthropic", "sk\r\nx: y"));
  // keychain::store accepts what ki_store_key refuses, so the key has to be checked again when it
  // is used.
  EXPECT_EQ(h.error("ki_check_connection", {{"provider", "anthropic"}, {"model", "m"}}),
            R"({"code":"invalid_key","message":"invalid or rejected API key: the stored key holds a line break or )"
            R"(another control character; store it again"})");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Keyring, CloudChatUsesTheStoredKey) {
  FakeHttp server;
  // The stream arrives as two events, each ended by a blank line. Only the first one carries text.
  server.answer("POST", "/v1/messages", 200,
                {"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Ja\"}}\n\n",
                 "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"});
  ScopedEnv a("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  json args{{"provider", "anthropic"},
            {"model", "claude-x"},
            {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
            {"maxTokens", 0},
            {"onEvent", {{"__nbChannel", 1u}, {"load", "L"}}}};
  // Without a key the command itself still succeeds; the failure is reported on the channel. The
  // same args are sent again once a key is stored.
  h.ok("ki_send_message", args);
  h.ok("ki_store_key", {{"provider", "anthropic"}, {"key", "sk-a"}});
  h.ok("ki_send_message", args);
  auto log = testing::ChannelLog::of(h.app);
  // One error from the first call, then token and done from the second. The done event repeats the
  // whole text.
  EXPECT_EQ(log.texts, (std::vector<std::string>{
                           R"({"type":"error","code":"no_key","message":"no API key stored for this provider"})",
                           R"({"type":"token","text":"Ja"})", R"({"type":"done","text":"Ja"})"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-a");
  // A limit of 0 is sent as 0, neither dropped nor replaced by a default. The comma in the pattern
  // makes sure the number ends there.
  EXPECT_NE(server.requests()[0].body.find(R"("max_tokens":0,)"), std::string::npos);
}

// Without a Secret Service every operation fails with the keyring's text and
// nothing is kept elsewhere. Runs in a fresh process, whose session bus has
// never been reached.
TEST(KeyringUnreachable, EveryOperationFails) {
  // This style starts the test binary anew for the child. A plain fork would inherit a bus
  // connection opened by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child would not reach the parent, so all checks are folded into one
  // bool that becomes the exit code. The bus address names a socket in a new, empty directory, so
  // connecting fails.
  EXPECT_EXIT(
      {
        testing::TempDir dir;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
        auto g = keychain::get("anthropic");
        auto s = keychain::store("anthropic", "k");
        auto d = keychain::remove("anthropic");
        bool ok = !g && g.error().starts_with("keychain get: Couldn't access platform secure storage: ") && !s &&
                  s.error().starts_with("keychain store: Couldn't access platform secure storage: ") && !d &&
                  d.error().starts_with("keychain delete: Couldn't access platform secure storage: ") &&
                  resolve_credential(KiProvider::OpenAi).error().kind() == "keychain";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nimbra::ki
