// The agent loop against a fake Messages API that scripts its turns, and the
// agent command's routes.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/agent.hpp"
#include "agent/prompts.hpp"
#include "agent/stream_event.hpp"
#include "agent/text_cut.hpp"
#include "providers/keychain.hpp"
#include "support/channel_log.hpp"
#include "support/fake_http.hpp"
#include "support/private_keyring.hpp"
#include "support/vault_harness.hpp"
#include "support/poll.hpp"

namespace nimbra::ki::agent {
namespace {

using json = nlohmann::ordered_json;
using testing::FakeHttp;
using testing::ScopedEnv;
using namespace std::chrono_literals;

json text_block(const std::string& t) { return json{{"type", "text"}, {"text", t}}; }
json tool_block(const std::string& id, const std::string& name, json input) {
  return json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
// The stop reason is a parameter because it helps decide whether the agent loop takes another
// turn.
json reply(json content, const std::string& stop) {
  return json{{"id", "msg"},
              {"type", "message"},
              {"role", "assistant"},
              {"content", std::move(content)},
              {"stop_reason", stop}};
}

// Answers the Messages API with the scripted replies in turn (the last one
// again when they run out), recording every body.
class ScriptedApi {
 public:
  // Needs at least one reply: with none, size() - 1 would wrap around and the index would be out
  // of range. The handler keeps a pointer to this object, so it must not be moved or copied.
  explicit ScriptedApi(std::vector<json> replies) : replies_(std::move(replies)) {
    server.server().Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
      // Atomic because the HTTP server handles requests on threads other than the test's; the lock
      // below guards the recorded bodies for the same reason.
      size_t n = calls_++;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      res.set_content(replies_[std::min(n, replies_.size() - 1)].dump(), "application/json");
    });
  }
  std::vector<json> bodies() {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (auto& b : bodies_) out.push_back(json::parse(b));
    return out;
  }
  // The exact text as sent, for checks in which key order matters.
  std::vector<std::string> raw() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  FakeHttp server;

 private:
  std::vector<json> replies_;
  std::atomic<size_t> calls_{0};
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

// Records its calls and answers each with its name.
class RecordingTools : public ToolDispatch {
 public:
  // The name "nope" plays a tool that does not exist. The flag in the outcome marks the result as
  // an error without ending the run.
  ToolOutcome call(std::string_view name, const json& input) override {
    calls.push_back(std::string(name) + " " + input.dump());
    if (name == "nope") return {"Unbekanntes Werkzeug: nope", true};
    return {"ok:" + std::string(name), false};
  }
  std::vector<std::string> calls;
};

// All three sinks write to one log, so a test can check the order between tokens, tool calls and
// refusals. The sinks point back at this object, which must therefore outlive the run that uses
// them.
struct Events {
  std::vector<std::string> log;
  AgentSinks sinks() {
    return {[this](std::string_view t) { log.push_back("token " + std::string(t)); },
            [this](std::string_view n, std::string_view d) {
              log.push_back("tool " + std::string(n) + " " + std::string(d));
            },
            [this](std::string_view n, std::string_view d, std::string_view why) {
              log.push_back("refused " + std::string(n) + " " + std::string(d) + ": " + std::string(why));
            }};
  }
};

json user(const std::string& text) { return json::array({json{{"role", "user"}, {"content", text}}}); }

TEST(AgentLoop, TwoToolCallsInOneTurnThenTheAnswer) {
  json first = reply(json::array({text_block("Ich schaue nach."), tool_block("t1", "read_note", {{"path", "A.md"}}),
                                  tool_block("t2", "nope", json::object())}),
                     "tool_use");
  ScriptedApi api(std::vector<json>{first, reply(json::array({text_block("Fer"), text_block("tig")}), "end_turn")});
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", api.server.base_url());
  RecordingTools tools;
  Events ev;
  CancelToken cancel;
  auto r = run("claude-x", "sk", std::string("SYS"), user("Frage"), 4096, tools, ev.sinks(), cancel);
  ASSERT_TRUE(r) << r.error().message();
  // Text blocks within one turn are joined directly, "Fer" and "tig" making "Fertig", while the
  // texts of separate turns are joined by a line break.
  EXPECT_EQ(*r, "Ich schaue nach.\nFertig");
  // The failed call is reported as refused, right after it was announced.
  EXPECT_EQ(ev.log, (std::vector<std::string>{"token Ich schaue nach.", "tool read_note A.md", "tool nope ",
                                              "refused nope : Unbekanntes Werkzeug: nope", "token Fertig"}));
  EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(read_note {"path":"A.md"})", "nope {}"}));

  auto raw = api.raw();
  ASSERT_EQ(raw.size(), 2u);
  // Compared as text, so the order of the keys in the request body is fixed as well, with the
  // system prompt last.
  EXPECT_EQ(raw[0], json({{"model", "claude-x"},
                          {"max_tokens", 4096},
                          {"tools", tool_specs()},
                          {"messages", user("Frage")},
                          {"system", "SYS"}})
                        .dump());
  auto second = json::parse(raw[1]);
  // The second request repeats the whole conversation: the question, the assistant's turn with its
  // content unchanged, and the tool results.
  ASSERT_EQ(second["messages"].size(), 3u);
  EXPECT_EQ(second["messages"][1].dump(), json({{"role", "assistant"}, {"content", first["content"]}}).dump());
  // Both results travel in a single user message, in the order of the calls, each tied to its call
  // by id. The failed one is sent as well, with its error flag set, so the model can react to it.
  EXPECT_EQ(
      second["messages"][2].dump(),
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok:read_note","is_error":false},{"type":"tool_result","tool_use_id":"t2","content":"Unbekanntes Werkzeug: nope","is_error":true}]})");
}

// Answers every call with a megabyte.
class FloodingTools : public ToolDispatch {
 public:
  ToolOutcome call(std::string_view, const json&) override { return {std::string(1u << 20, 'x'), false}; }
};

TEST(AgentLoop, ToolResultsAndWhatThePageIsShownOfACallAreCapped) {
  const std::string name(10'000, 'n');
  const std::string query(1u << 20, 'q');
  ScriptedApi api(std::vector<json>{reply(json::array({tool_block("t1", name, {{"query", query}})}), "tool_use"),
                                    reply(json::array({text_block("fertig")}), "end_turn")});
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", api.server.base_url());
  FloodingTools tools;
  Events ev;
  CancelToken cancel;
  ASSERT_TRUE(run("m", "sk", std::nullopt, user("x"), 16, tools, ev.sinks(), cancel));
  auto second = api.bodies().at(1);
  const std::string content = second["messages"][2]["content"][0]["content"];
  // The megabyte is cut to the limit and a marker is appended, so the content sent is longer than
  // the limit by the marker.
  EXPECT_EQ(content, std::string(commands::kMaxToolResultChars, 'x') + " \u2026[gek\u00fcrzt]");

  // The tool event the page gets.
  auto event = tool_event(name, describe_tool("search_notes", {{"query", query}}));
  EXPECT_EQ(event["name"], std::string(commands::kMaxEchoChars, 'n') + "\u2026");
  // size() counts bytes, and the quotation mark and the ellipsis take three bytes each in UTF-8;
  // the extra 8 leaves room for them.
  EXPECT_LE(event["detail"].get<std::string>().size(), commands::kMaxEchoChars + 8);
}

TEST(AgentLoop, SixteenTurnsAtMost) {
  // The single scripted reply is repeated for every request and always asks for a tool, so only
  // the turn limit can end this run.
  ScriptedApi api(std::vector<json>{reply(json::array({tool_block("t", "list_notes", json::object())}), "tool_use")});
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", api.server.base_url());
  RecordingTools tools;
  Events ev;
  CancelToken cancel;
  auto r = run("m", "sk", std::nullopt, user("x"), 0, tools, ev.sinks(), cancel);
  // Reaching the limit counts as success, with whatever text was collected, here none. The tool
  // call of the sixteenth turn is still carried out, although no request follows to deliver its
  // result.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_EQ(api.raw().size(), 16u);
  EXPECT_EQ(tools.calls.size(), 16u);
  // Without a system prompt the key is left out altogether, and a token limit of 0 is passed on as
  // it is.
  auto first = api.bodies()[0];
  EXPECT_FALSE(first.contains("system"));
  EXPECT_EQ(first["max_tokens"], 0);
}

TEST(AgentLoop, StopReasonsThatEndTheRun) {
  // Another turn needs both the stop reason "tool_use" and at least one tool block. Each reply
  // here has just one of the two, so the run ends after one request and no tool is called, not
  // even the one asked for in the first reply.
  for (json r : {reply(json::array({tool_block("t", "list_notes", json::object())}), "end_turn"),
                 reply(json::array({text_block("A")}), "tool_use")}) {
    ScriptedApi api(std::vector<json>{r});
    ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", api.server.base_url());
    RecordingTools tools;
    Events ev;
    CancelToken cancel;
    ASSERT_TRUE(run("m", "sk", std::nullopt, user("x"), 1, tools, ev.sinks(), cancel));
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_EQ(api.raw().size(), 1u);
  }
}

TEST(AgentLoop, FailureTable) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // An answer with status 200 can still be a failure: an error object yields its message, or a
  // general text if it has none, and a message without content is rejected.
  const Case cases[] = {
      {401, "{}", "invalid or rejected API key"},
      {429, "{}", "rate limit exceeded"},
      {500, "kaputt", "provider returned HTTP 500: kaputt"},
      {200, "not json", "parse error: "},
      {200, R"({"type":"error","error":{"message":"Overloaded"}})", "parse error: Overloaded"},
      {200, R"({"type":"error"})", "parse error: Anthropic error"},
      {200, R"({"type":"message"})", "parse error: response missing content array"},
  };
  for (const auto& c : cases) {
    FakeHttp server;
    server.reply("POST", "/v1/messages", c.status, c.body);
    ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
    RecordingTools tools;
    Events ev;
    CancelToken cancel;
    auto r = run("m", "sk", std::nullopt, user("x"), 1, tools, ev.sinks(), cancel);
    ASSERT_FALSE(r) << c.body;
    // Only the start is compared, because for the body that is not JSON the detail after "parse
    // error: " is not spelled out in the table.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
}

TEST(AgentLoop, CancelDuringAPendingReplyEndsWithTheTextSoFar) {
  FakeHttp server;
  std::atomic<int> turn{0};
  std::atomic<bool> release{false};
  // The first turn asks for a tool; the second turn's reply never comes.
  server.server().Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    if (turn++ == 0) {
      res.set_content(
          reply(json::array({text_block("A"), tool_block("t", "list_notes", json::object())}), "tool_use").dump(),
          "application/json");
      return;
    }
    // Holds the reply back for 6000 waits of 10 ms, about a minute, or until released. The bound
    // keeps the server thread from hanging forever if the test goes wrong.
    for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(10ms);
  });
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  RecordingTools tools;
  Events ev;
  RunningRequest running;
  // Runs on its own thread because the call blocks until the cancel, which this thread has to
  // issue.
  auto fut = std::async(std::launch::async,
                        [&] { return run("m", "sk", std::nullopt, user("x"), 1, tools, ev.sinks(), running.token()); });
  // Waits until the second request has reached the server, so that the cancel falls into a pending
  // reply and not between two turns. A timeout is not fatal here, so the cancel and the release
  // below still happen.
  EXPECT_TRUE(testing::poll_until([&] { return turn >= 2; })) << "the second turn was never asked";
  cancel_running();
  auto r = fut.get();
  // Released only after the run has returned. Releasing earlier would let the server's answer end
  // the run, and the test would no longer show that the cancel did.
  release = true;
  ASSERT_TRUE(r) << r.error().message();
  // A cancelled run is a success carrying the text of the finished turn, not an error.
  EXPECT_EQ(*r, "A");
  EXPECT_EQ(ev.log, (std::vector<std::string>{"token A", "tool list_notes "}));

  // A request that starts after the stop is not touched by it.
  ScriptedApi api(std::vector<json>{reply(json::array({text_block("B")}), "end_turn")});
  ScopedEnv base2("NIMBRA_ANTHROPIC_BASE_URL", api.server.base_url());
  RunningRequest later;
  EXPECT_EQ(run("m", "sk", std::nullopt, user("x"), 1, tools, ev.sinks(), later.token()).value(), "B");
}

// A path or query that is missing or not a string is shown as a question mark, in quotation marks
// for a search. A tool without a notable argument gets an empty detail, even if a path is passed.
TEST(AgentLoop, DescribeTool) {
  EXPECT_EQ(describe_tool("read_note", {{"path", "Projekte/A b.md"}}), "Projekte/A b.md");
  EXPECT_EQ(describe_tool("read_note", json::object()), "?");
  EXPECT_EQ(describe_tool("search_notes", {{"query", "Foo"}}), "\u201cFoo\u201d");
  EXPECT_EQ(describe_tool("search_notes", {{"query", 5}}), "\u201c?\u201d");
  EXPECT_EQ(describe_tool("list_notes", {{"path", "x"}}), "");
}

TEST(AgentPrompts, BlocksAndAssembly) {
  using namespace prompts;
  // These sizes are in bytes, so an umlaut counts as two. Any edit to either prompt has to be
  // matched here.
  EXPECT_EQ(BASE_ATTITUDE_PROMPT.size(), 848u);
  EXPECT_EQ(WEB_TOOLS_PROMPT.size(), 221u);
  EXPECT_TRUE(BASE_ATTITUDE_PROMPT.starts_with("GRUNDHALTUNG (gilt immer):\n- "));
  // This prompt brings its own blank line because it is appended without a separator, as the
  // second assembly below shows.
  EXPECT_TRUE(WEB_TOOLS_PROMPT.starts_with("\n\n"));
  EXPECT_TRUE(LOCAL_AGENT_PROMPT.starts_with("Du bist die Nimbra-KI"));
  EXPECT_NE(LOCAL_AGENT_PROMPT.find("\n\nWERKZEUGE FÜR VERLÄSSLICHKEIT: "), std::string_view::npos);
  EXPECT_NE(CC_AGENT_PROMPT.find("Strg+Z"), std::string_view::npos);
  EXPECT_EQ(CC_AGENT_PROMPT.find("Cmd"), std::string_view::npos);
  for (auto b : {BASE_ATTITUDE_PROMPT, LOCAL_AGENT_PROMPT, CC_AGENT_PROMPT, WEB_TOOLS_PROMPT})
    EXPECT_FALSE(b.ends_with('\n'));

  std::string base = std::string(BASE_ATTITUDE_PROMPT) + "\n\n" + std::string(LOCAL_AGENT_PROMPT);
  EXPECT_EQ(agent_system(false, std::string("N.md"), std::string("A\n\nB")),
            base + "\n\nDie Person betrachtet gerade die Notiz: N.md\n\nA\n\nB");
  // An empty note path still produces the line about the note, whereas a missing context adds
  // nothing at all.
  EXPECT_EQ(agent_system(true, std::string(""), std::nullopt),
            base + std::string(WEB_TOOLS_PROMPT) + "\n\nDie Person betrachtet gerade die Notiz: ");
  EXPECT_EQ(claude_code_system(), std::string(BASE_ATTITUDE_PROMPT) + "\n\n" + std::string(CC_AGENT_PROMPT));
}

// The note path is left out when not given, rather than sent as null. The onEvent object stands
// for the channel on which the command reports its events.
json agent_args(const std::string& provider, std::optional<std::string> note = std::nullopt) {
  json a{{"provider", provider},
         {"model", "claude-x"},
         {"messages",
          json::array({json{{"role", "system"}, {"content", "S"}}, json{{"role", "user"}, {"content", "Hi"}}})},
         {"onEvent", {{"__nbChannel", 2u}, {"load", "L"}}}};
  if (note) a["notePath"] = *note;
  return a;
}

TEST(KiAgentMessage, RoutesWithoutTheAnthropicLoop) {
  testing::VaultHarness h;
  testing::write_text(h.root / "Privat.md", "---\nki-scan: false\n---\n");
  testing::TempDir home;
  // An empty home directory and a shell that does nothing but fail keep the search for Claude Code
  // from depending on what is installed on the machine running the test.
  ScopedEnv hm("HOME", home.path().string());
  ScopedEnv sh("SHELL", "/bin/false");
  // The pairs with the marked note show the order of the checks: openai is refused because of the
  // note before its lack of an agent is mentioned, while ollama is not held back by the mark and
  // gets the general message.
  const std::pair<json, std::string> cases[] = {
      {agent_args("openai"),
       "Der Agent braucht \u201eClaude Code\u201c (oben wählen) oder ein Anthropic-Modell mit API-Key."},
      {agent_args("ollama", "Privat.md"),
       "Der Agent braucht \u201eClaude Code\u201c (oben wählen) oder ein Anthropic-Modell mit API-Key."},
      {agent_args("openai", "Privat.md"), "note is marked ki-scan: false \u2014 cloud models are blocked for it"},
      {agent_args("anthropic", "Privat.md"), "note is marked ki-scan: false \u2014 cloud models are blocked for it"},
      {agent_args("claude-code"), "Claude Code is not installed or could not be found."},
      {agent_args("local-ai"), "provider unavailable: Lokale KI ist nicht installiert"},
  };
  for (const auto& [args, message] : cases) {
    // Channel texts pile up in the application object, so they are cleared before each call;
    // otherwise the count of one message would fail from the second case on.
    h.app.channel_texts.clear();
    // The command itself succeeds with null even when the agent cannot run; the failure is
    // reported only through the channel.
    EXPECT_TRUE(h.ok("ki_agent_message", args).is_null());
    auto log = testing::ChannelLog::of(h.app);
    ASSERT_EQ(log.messages.size(), 1u) << args.dump();
    EXPECT_EQ(log.messages[0]["type"], "error");
    EXPECT_EQ(log.messages[0]["message"], message) << args.dump();
    EXPECT_EQ(log.end, 1u);
  }
  // With the vault closed, the missing vault is reported instead of the missing Claude Code from
  // the table above.
  h.state.close_vault();
  h.app.channel_texts.clear();
  h.ok("ki_agent_message", agent_args("claude-code"));
  EXPECT_EQ(testing::ChannelLog::of(h.app).texts.at(0),
            R"({"type":"error","code":"unavailable","message":"Kein Vault geöffnet."})");
}

class KiAgentEvents : public testing::KeyringSuite {};

// A call the vault tools refuse is announced and then reported as refused,
// with what the model was told.
TEST_F(KiAgentEvents, ARefusedToolCallFollowsItsAnnouncement) {
  testing::VaultHarness h;
  // The arguments carry no API key, so it has to be in the keychain before the command is called.
  ASSERT_TRUE(keychain::store("anthropic", "sk-a"));
  ScriptedApi api(std::vector<json>{reply(json::array({tool_block("t1", "read_note", {{"path", "../../etc/hostname"}}),
                                                       tool_block("t2", "current_datetime", json::object())}),
                                          "tool_use"),
                                    reply(json::array({text_block("Nein.")}), "end_turn")});
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", api.server.base_url());
  EXPECT_TRUE(h.ok("ki_agent_message", agent_args("anthropic")).is_null());
  auto log = testing::ChannelLog::of(h.app);
  // Two tool announcements, one refusal, one token and the closing event. The refusal sits between
  // the two announcements, so it can be matched to the call before it.
  ASSERT_EQ(log.texts.size(), 5u);
  EXPECT_EQ(log.texts[0], R"({"type":"tool","name":"read_note","detail":"../../etc/hostname"})");
  auto refused = json::parse(log.texts[1]);
  // 71 is the length of the expected text, up to and including the detail. The reason that follows
  // is checked separately by its beginning, so changing the path means changing this number.
  EXPECT_EQ(log.texts[1].substr(0, 71), R"({"type":"tool_refused","name":"read_note","detail":"../../etc/hostname")");
  EXPECT_TRUE(refused["reason"].get<std::string>().starts_with("Ungültiger Pfad")) << refused.dump();
  // The call that ran is not marked.
  EXPECT_EQ(json::parse(log.texts[2])["type"], "tool");
  EXPECT_EQ(log.texts[3], R"({"type":"token","text":"Nein."})");
  EXPECT_EQ(log.texts[4], R"({"type":"done","text":"Nein."})");
}

}  // namespace
}  // namespace nimbra::ki::agent
