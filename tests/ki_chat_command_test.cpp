// ki_send_message and ki_cancel through the command table: the events on the
// channel, the privacy gate and the stop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "support/channel_log.hpp"
#include "support/fake_http.hpp"
#include "support/vault_harness.hpp"
#include "support/poll.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;
using testing::ChannelLog;
using testing::FakeHttp;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// Builds a complete argument object that the command accepts, so each test has to change only the
// one field it is about. Passing "" as `note` still sets notePath and differs from leaving it out;
// PrivacyGate relies on that difference.
json chat_args(const std::string& provider, std::optional<std::string> note = std::nullopt) {
  json a{{"provider", provider},
         {"model", "llama3"},
         {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
         {"onEvent", {{"__nbChannel", 5u}, {"load", "L1"}}}};
  if (note) a["notePath"] = *note;
  return a;
}

// One line of the streamed body: a JSON object closed by a line feed, the quotes inside `content`
// escaped by dump().
std::string ollama_line(const std::string& content, bool done) {
  return json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}.dump() + "\n";
}

TEST(KiSendMessage, StreamsTokensThenOneDoneThenTheEnd) {
  testing::VaultHarness h;
  FakeHttp server;
  // The last line has done set and empty content. It adds no token event; it only leads to the
  // done event, whose text is the pieces joined: `Hal` + `lo "x"` gives `Hallo "x"`.
  server.answer("POST", "/api/chat", 200,
                {ollama_line("Hal", false), ollama_line("lo \"x\"", false), ollama_line("", true)});
  ScopedEnv host("OLLAMA_HOST", server.address());
  auto reply = h.ok("ki_send_message", chat_args("ollama"));
  EXPECT_TRUE(reply.is_null());
  auto log = ChannelLog::of(h.app);
  EXPECT_TRUE(log.in_order);
  EXPECT_EQ(log.texts,
            (std::vector<std::string>{R"({"type":"token","text":"Hal"})", R"({"type":"token","text":"lo \"x\""})",
                                      R"({"type":"done","text":"Hallo \"x\""})"}));
  // The end mark carries the number of messages before it, here two tokens and one done.
  EXPECT_EQ(log.end, 3u);
  // Without "maxTokens" nothing about a limit reaches Ollama.
  EXPECT_EQ(server.requests().at(0).body.find("max"), std::string::npos);
}

TEST(KiSendMessage, ProviderErrorsArriveAsTheOneErrorEvent) {
  testing::VaultHarness h;
  std::string address;
  {
    // The server lives only inside this block. Its address is copied out first, so the request
    // below goes to a place where nothing answers any more.
    FakeHttp gone;
    address = gone.address();
  }
  ScopedEnv host("OLLAMA_HOST", address);
  // A provider failure does not fail the command: the reply is still null and the error travels as
  // an event. Both requests write to the same log, which is why two messages are expected below.
  EXPECT_TRUE(h.ok("ki_send_message", chat_args("ollama")).is_null());
  h.ok("ki_send_message", chat_args("local-ai"));
  auto log = ChannelLog::of(h.app);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0]["code"], "unavailable");
  EXPECT_TRUE(
      log.messages[0]["message"].get<std::string>().starts_with("provider unavailable: Ollama not reachable at "));
  EXPECT_EQ(
      log.texts[1],
      R"({"type":"error","code":"unavailable","message":"provider unavailable: Lokale KI ist nicht installiert"})");
}

TEST(KiSendMessage, ArgumentsAreCheckedBeforeAnythingIsSent) {
  testing::VaultHarness h;
  auto args = chat_args("Anthropic");
  // Provider names are matched exactly, so a capital letter is enough to make one unknown.
  EXPECT_EQ(h.error("ki_send_message", args),
            "invalid args `provider` for command `ki_send_message`: unknown variant \"Anthropic\", expected one of "
            "`claude-code`, `anthropic`, `openai`, `apple-intelligence`, `ollama`, `local-ai`");
  // The arguments are built anew before each change, so only one of them is wrong at a time and
  // the error can be pinned to it.
  args = chat_args("ollama");
  args["onEvent"] = 5;
  EXPECT_EQ(h.error("ki_send_message", args),
            "invalid args `onEvent` for command `ki_send_message`: invalid value: 5, expected a channel");
  args = chat_args("ollama");
  args["maxTokens"] = -1;
  EXPECT_TRUE(h.error("ki_send_message", args).starts_with("invalid args `maxTokens`"));
  args = chat_args("ollama");
  args["thinking"] = 1;
  EXPECT_TRUE(h.error("ki_send_message", args).starts_with("invalid args `thinking`"));
  // Wrong arguments are reported as the command's own error. The channel stays empty, unlike with
  // provider errors, which arrive as events.
  EXPECT_TRUE(ChannelLog::of(h.app).messages.empty());
}

TEST(KiSendMessage, PrivacyGate) {
  testing::VaultHarness h;
  // Blanks around the value and capital letters do not weaken the mark, but the value has to be
  // false: the `no` in the next note does not block.
  testing::write_text(h.root / "Privat.md", "---\nki-scan:  FALSE \n---\nGeheim\n");
  testing::write_text(h.root / "Offen.md", "---\nki-scan: no\n---\nText\n");
  // The byte 0xff can never occur in UTF-8, so this front matter cannot be read as text. Such a
  // note is blocked, not let through.
  testing::write_text(h.root / "bad.md", "---\nx: \xff\n---\n");
  testing::write_text(h.root / ".nimbra/settings.json", "{}");
  testing::TempDir outside;
  testing::write_text(outside.path() / "Out.md", "plain\n");
  // Two links that differ only in their target: one leads out of the vault and is blocked, the
  // other resolves to an open note inside it and passes.
  std::filesystem::create_symlink(outside.path() / "Out.md", h.root / "Link.md");
  std::filesystem::create_symlink(h.root / "Offen.md", h.root / "Inside.md");
  ::mkfifo((h.root / "pipe.md").c_str(), 0644);

  // `blocked` says whether the one event must have the code privacy_blocked. When it is false the
  // request gets past the gate, and how it ends after that is left open.
  struct Case {
    std::string note;
    bool blocked;
  };
  // A note that does not exist passes, while an empty, absolute or climbing path is blocked. The
  // pipe has no writer, so a plain blocking read of it would hang the test instead of failing it.
  const Case cases[] = {
      {"Privat.md", true},  {"Offen.md", false},  {"Missing.md", false}, {"", true},
      {"/etc/hosts", true}, {"../x.md", true},    {"bad.md", true},      {".nimbra/settings.json", true},
      {"Link.md", true},    {"Inside.md", false}, {"pipe.md", true},
  };
  // A cloud provider is stopped by the gate before its key is looked up; the
  // local ones are never gated.
  for (const auto& c : cases) {
    // Without this the events of earlier cases would still be in the log and the check for exactly
    // one message would fail from the second case on.
    h.app.channel_texts.clear();
    h.ok("ki_send_message", chat_args("claude-code", c.note));
    auto log = ChannelLog::of(h.app);
    ASSERT_EQ(log.messages.size(), 1u) << c.note;
    // Comparing the two truth values covers both directions in one line: a missing block and a
    // wrong one.
    EXPECT_EQ(log.messages[0]["code"] == "privacy_blocked", c.blocked) << c.note << ": " << log.texts[0];
  }
  h.app.channel_texts.clear();
  h.ok("ki_send_message", chat_args("local-ai", "Privat.md"));
  EXPECT_EQ(ChannelLog::of(h.app).messages.at(0)["message"], "provider unavailable: Lokale KI ist nicht installiert");

  // Offen.md passed the gate while the vault was open. With no vault the same path is blocked, so
  // an open vault is needed before a note can pass.
  h.state.close_vault();
  h.app.channel_texts.clear();
  h.ok("ki_send_message", chat_args("openai", "Offen.md"));
  EXPECT_EQ(
      ChannelLog::of(h.app).texts.at(0),
      R"({"type":"error","code":"privacy_blocked","message":"note is marked ki-scan: false — cloud models are blocked for it"})");
}

TEST(KiCancel, StopsTheRunningAnswerWhichEndsWithDone) {
  testing::VaultHarness h;
  FakeHttp server;
  // The only line sent has done false, so the done event expected below cannot come from the
  // service; it has to come from the cancel.
  server.answer("POST", "/api/chat", 200, {ollama_line("Hal", false)}, FakeHttp::End::Stall);
  ScopedEnv host("OLLAMA_HOST", server.address());
  // A cancel while nothing runs changes nothing for the next request.
  EXPECT_TRUE(h.ok("ki_cancel").is_null());

  // The call returns only when the answer has ended, so it runs on a thread of its own while this
  // one cancels it.
  auto reply = std::async(std::launch::async, [&] { return h.call("ki_send_message", chat_args("ollama")); });
  // Waiting for the first token makes sure that the cancel meets a running request. Sent too early
  // it would change nothing, as the cancel above shows, and the answer would go on.
  EXPECT_TRUE(testing::poll_until([&] { return !ChannelLog::of(h.app).messages.empty(); })) << "no piece arrived";
  EXPECT_TRUE(h.ok("ki_cancel").is_null());
  auto r = reply.get();
  ASSERT_TRUE(r && r->is_null());
  auto log = ChannelLog::of(h.app);
  // A cancelled answer is not an error: the done event carries the text received up to then.
  EXPECT_EQ(log.texts,
            (std::vector<std::string>{R"({"type":"token","text":"Hal"})", R"({"type":"done","text":"Hal"})"}));
  EXPECT_EQ(log.end, 2u);
}

}  // namespace
}  // namespace nimbra::ki
