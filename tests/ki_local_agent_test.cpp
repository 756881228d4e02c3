// The agent loop over the local model engine against a fake server on
// 127.0.0.1 answering in the chat completions wire format.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "agent/local_agent.hpp"
#include "agent/local_dispatch.hpp"
#include "agent/prompts.hpp"
#include "support/scripted_completions.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::ki::local {
namespace {

using json = nlohmann::ordered_json;
using testing::call;
using testing::choice;
using testing::ScriptedServer;

// Stands in for the real tools and notes each call with the input the agent passed on, so a test
// can see what became of the model's arguments.
class Recorder : public agent::ToolDispatch {
 public:
  agent::ToolOutcome call(std::string_view name, const json& input) override {
    calls.push_back(std::string(name) + " " + input.dump());
    // The one name that fails; the flag marks the outcome as an error, which the agent must report
    // and pass on to the model.
    if (name == "kaputt") return {"geht nicht", true};
    return {"ok:" + std::string(name), false};
  }
  std::vector<std::string> calls;
};

// Writes all four callbacks into one list, so the order between tokens, thinking and tool events
// can be checked as well.
struct Log {
  std::vector<std::string> events;
  // The callbacks hold a pointer to this Log, so it has to stay alive and in place until the run
  // is over.
  AgentSinks sinks() {
    return {[this](std::string_view t) { events.push_back("token " + std::string(t)); },
            [this](std::string_view t) { events.push_back("thinking " + std::string(t)); },
            [this](std::string_view n, std::string_view d) {
              events.push_back("tool " + std::string(n) + " " + std::string(d));
            },
            [this](std::string_view n, std::string_view, std::string_view why) {
              // The middle argument is left out of the entry, so tests do not pin it down.
              events.push_back("refused " + std::string(n) + ": " + std::string(why));
            }};
  }
};

TEST(LocalAgent, ReasoningToolCallsAndTheWireConversation) {
  // The reply says "stop" although it asks for three tools: the loop has to go by the tool calls.
  // The arguments of call b are broken JSON on purpose.
  json first = choice(json{{"role", "assistant"},
                           {"content", "Ich schaue nach."},
                           {"reasoning_content", "Erst lesen."},
                           {"tool_calls", json::array({call("a", "read_note", R"({"path":"Plan.md"})"),
                                                       call("b", "kaputt", "{nicht json"),
                                                       call("c", "search_web", R"({"query":"x"})")})}},
                      "stop");
  // Empty reasoning must not cause a thinking event, and "length" still ends the run as a normal
  // answer.
  json second = choice(json{{"role", "assistant"}, {"content", "Fertig."}, {"reasoning_content", ""}}, "length");
  ScriptedServer server({{200, first.dump()}, {200, second.dump()}});
  Recorder tools;
  Log log;
  std::vector<ChatMessage> messages = {{"user", "Hallo", {}}, {"user", "", {"data:image/png;base64,AA=="}}};
  CancelToken cancel;
  // The list is built without web tools, yet the model asks for search_web. The agent hands the
  // call to the dispatch all the same.
  auto answer = run_agent(server.port(), std::string("SYS"), messages, agent_tool_list(false), 77, true, tools,
                          log.sinks(), cancel);
  ASSERT_TRUE(answer) << answer.error().message();
  // The texts of both turns are joined by a line break; the reasoning stays out.
  EXPECT_EQ(*answer, "Ich schaue nach.\nFertig.");
  // A tool is announced before its result is known, so "refused" follows "tool" for the same call.
  // The joining line break is not sent as a token.
  EXPECT_EQ(log.events, (std::vector<std::string>{"thinking Erst lesen.", "token Ich schaue nach.",
                                                  "tool read_note Plan.md", "tool kaputt ",
                                                  "refused kaputt: geht nicht", "tool search_web ", "token Fertig."}));
  // The unreadable arguments reach the tool as an empty object, and the calls run in the order the
  // model listed them.
  EXPECT_EQ(tools.calls,
            (std::vector<std::string>{R"(read_note {"path":"Plan.md"})", "kaputt {}", R"(search_web {"query":"x"})"}));

  auto bodies = server.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  std::vector<std::string> keys;
  for (auto& [k, v] : bodies[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "tools", "messages", "chat_template_kwargs"}));
  EXPECT_EQ(bodies[0]["model"], "local");
  EXPECT_EQ(bodies[0]["max_tokens"], 77);
  EXPECT_EQ(bodies[1]["chat_template_kwargs"].dump(), R"({"enable_thinking":true})");
  // Plain text stays a string. A message with an image becomes a list of parts, and its empty text
  // adds no part.
  EXPECT_EQ(bodies[0]["messages"].dump(),
            R"([{"role":"system","content":"SYS"},{"role":"user","content":"Hallo"},)"
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}])");
  auto& wire = bodies[1]["messages"];
  // Three messages from the first request, the assistant's reply and three tool results: 3 + 1 + 3
  // = 7.
  ASSERT_EQ(wire.size(), 7u);
  // The reply goes back unchanged, with its reasoning and the broken arguments still in it.
  EXPECT_EQ(wire[3], first["choices"][0]["message"]);
  EXPECT_EQ(wire[4].dump(), R"({"role":"tool","tool_call_id":"a","content":"ok:read_note"})");
  // The id ties the result to its call, and the prefix is how the model learns that the tool
  // failed.
  EXPECT_EQ(wire[5].dump(), R"({"role":"tool","tool_call_id":"b","content":"FEHLER: geht nicht"})");
  EXPECT_EQ(bodies[0]["tools"].size(), 5u);
  EXPECT_EQ(bodies[0]["tools"][0]["type"], "function");
  EXPECT_EQ(bodies[0]["tools"][0]["function"]["name"], "read_note");
  EXPECT_TRUE(bodies[0]["tools"][0]["function"].contains("parameters"));
}

// The web switch acts in two places: in the list offered to the model, and in the dispatch, which
// answers for itself when a web tool is called anyway.
TEST(LocalAgent, ToolListsAndTheWebSwitch) {
  auto with_web = agent_tool_list(true);
  ASSERT_EQ(with_web.size(), 7u);
  // The web tools come after the five that are there without web, so those keep their positions.
  EXPECT_EQ(with_web[5]["function"]["name"], "search_web");
  EXPECT_EQ(with_web[6]["function"]["name"], "read_webpage");
  EXPECT_EQ(with_web[6]["function"]["parameters"]["required"].dump(), R"(["url"])");

  // The model calls search_web although the web is off: the tool answers.
  ScriptedServer server({{200, choice(json{{"role", "assistant"},
                                           {"content", nullptr},
                                           {"tool_calls", json::array({call("w", "search_web", R"({"query":"x"})")})}})
                                   .dump()},
                         {200, choice(json{{"role", "assistant"}, {"content", "Ohne Web."}}).dump()}});
  testing::TempDir vault;
  CancelToken cancel;
  // The real dispatch this time, with the web off. It shares the cancel token with the run.
  commands::LocalDispatch tools(vault.path(), false, cancel);
  Log log;
  auto answer = run_agent(server.port(), prompts::agent_system(false, std::nullopt, std::nullopt),
                          {{"user", "Wetter?", {}}}, agent_tool_list(false), 4096, false, tools, log.sinks(), cancel);
  ASSERT_TRUE(answer);
  // The first turn had null content, which adds neither text nor a leading line break.
  EXPECT_EQ(*answer, "Ohne Web.");
  auto bodies = server.bodies();
  // The last message of the second request is the tool result, so the refusal reaches the model as
  // text and the run goes on.
  EXPECT_EQ(bodies[1]["messages"].back()["content"], "FEHLER: Die Web-Suche ist in den KI-Einstellungen deaktiviert.");
  EXPECT_EQ(bodies[0]["chat_template_kwargs"]["enable_thinking"], false);
}

TEST(LocalAgent, SixteenTurnsAtMost) {
  // Only one reply is scripted but sixteen are served, so the server repeats its last one. Each
  // asks for a tool again, and only the turn limit can end the loop.
  ScriptedServer server({{200, choice(json{{"role", "assistant"},
                                           {"content", ""},
                                           {"tool_calls", json::array({call("t", "list_notes", "{}")})}},
                                      "tool_calls")
                                   .dump()}});
  Recorder tools;
  Log log;
  CancelToken cancel;
  auto answer = run_agent(server.port(), std::nullopt, {{"user", "los", {}}}, agent_tool_list(false), 10, false, tools,
                          log.sinks(), cancel);
  // Reaching the limit is not an error: the run returns the text collected so far, here none.
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  EXPECT_EQ(server.bodies().size(), 16u);
  // The tool call of the last turn is still carried out, though no further request follows it.
  EXPECT_EQ(tools.calls.size(), 16u);
}

TEST(LocalAgent, Failures) {
  // Each scripted reply is paired with the expected message. A blank message means the wording
  // comes from the JSON parser, so only the error kind is checked. An error without a message of
  // its own gets the fixed text.
  const std::pair<std::pair<int, std::string>, std::string> cases[] = {
      {{500, "kaputt"}, "provider returned HTTP 500: kaputt"},
      {{200, "kein json"}, ""},
      {{200, R"({"error":{"message":"Kontext zu lang"}})"}, "parse error: Kontext zu lang"},
      {{200, R"({"error":"x"})"}, "parse error: local engine error"},
      {{200, R"({"choices":[]})"}, "parse error: response missing choices[0].message"},
  };
  for (const auto& [reply, message] : cases) {
    ScriptedServer server({reply});
    Recorder tools;
    Log log;
    CancelToken cancel;
    auto answer = run_agent(server.port(), std::nullopt, {{"user", "x", {}}}, agent_tool_list(false), 10, false, tools,
                            log.sinks(), cancel);
    ASSERT_FALSE(answer) << reply.second;
    if (message.empty()) {
      EXPECT_EQ(answer.error().kind(), "parse");
    } else {
      EXPECT_EQ(answer.error().message(), message);
    }
    // A failed first reply must not leave half an answer behind, so no sink may have been called.
    EXPECT_TRUE(log.events.empty());
  }
  // Nothing listens on the port any more.
  uint16_t port;
  {
    // The server picks the port and gives it up at the end of this block, which leaves a number
    // where a connection is refused. That has to count as a network error, not as a bad reply.
    ScriptedServer gone({{200, "{}"}});
    port = gone.port();
  }
  Recorder tools;
  Log log;
  CancelToken cancel;
  auto answer =
      run_agent(port, std::nullopt, {{"user", "x", {}}}, agent_tool_list(false), 10, false, tools, log.sinks(), cancel);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), "network");
}

}  // namespace
}  // namespace nimbra::ki::local
