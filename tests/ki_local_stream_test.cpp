// The local engine's chat stream against a fake server in its wire format,
// the request and answer forms of the local agent loop, and the local route
// of ki_send_message with its thinking events.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "local_engine/local_stream.hpp"
#include "providers/http_client.hpp"
#include "providers/stream_chat.hpp"
#include "support/channel_log.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http.hpp"
#include "support/local_ai_home.hpp"
#include "support/poll.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;
using testing::FakeHttp;
using namespace std::chrono_literals;

// Searching from the right finds the colon before the port even if others come earlier: host:8080
// gives 8080.
uint16_t port_of(const FakeHttp& server) {
  const std::string a = server.address();
  return static_cast<uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)));
}

// Builds one event of the stream: a data line with a single choice holding the given delta, closed
// by the blank line that ends an event.
std::string delta(json d) { return "data: " + json{{"choices", json::array({json{{"delta", d}}})}}.dump() + "\n\n"; }

struct Run {
  std::expected<std::string, KiError> result;
  std::vector<std::string> calls;  // "text:…" and "think:…" in order
};

// Sets up the server's answer, then runs one chat to its end on the calling thread. Both callbacks
// append to the same list, so the order between text and reasoning can be checked and not just the
// order within each. With cancelled set, the token is already cancelled before the request begins.
Run run(FakeHttp& server, std::vector<std::string> pieces, FakeHttp::End end = FakeHttp::End::Complete,
        bool cancelled = false) {
  server.answer("POST", "/v1/chat/completions", 200, std::move(pieces), end);
  Run r;
  CancelToken cancel;
  if (cancelled) cancel.cancel();
  r.result = local::stream(
      port_of(server), {{"user", "Hi", {}}}, 64, false,
      [&](std::string_view t) { r.calls.push_back("text:" + std::string(t)); },
      [&](std::string_view t) { r.calls.push_back("think:" + std::string(t)); }, cancel);
  return r;
}

TEST(LocalStream, AnswerAndReasoningArriveInLineOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string answer;
    std::vector<std::string> calls;
  };
  // Reasoning is passed on but never becomes part of the answer, and where one line carries both,
  // the reasoning is called first. An empty reasoning string still causes a call. The end marker
  // counts without a space after the colon, without a final line break, and when it is split
  // between pieces, so lines must be put together before they are read.
  const Case cases[] = {
      {"two pieces",
       {delta({{"content", "a"}}), delta({{"content", "b"}}), "data: [DONE]\n\n"},
       "ab",
       {"text:a", "text:b"}},
      {"reasoning first",
       {delta({{"reasoning_content", "hm"}}), delta({{"reasoning_content", "so"}, {"content", "Ja"}}), "data:[DONE]\n"},
       "Ja",
       {"think:hm", "think:so", "text:Ja"}},
      {"empty reasoning", {delta({{"reasoning_content", ""}}), "data: [DONE]"}, "", {"think:"}},
      {"done split over two pieces", {delta({{"content", "x"}}), "data: [DO", "NE]\n"}, "x", {"text:x"}},
  };
  for (const auto& c : cases) {
    FakeHttp server;
    auto r = run(server, c.pieces);
    ASSERT_TRUE(r.result) << c.name << ": " << r.result.error().message();
    EXPECT_EQ(*r.result, c.answer) << c.name;
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

TEST(LocalStream, EndsWithoutMarkerBadJsonAndRefusals) {
  {
    // The connection ends in good order, yet without the end marker the answer counts as
    // incomplete and the text received so far is not returned as a success.
    FakeHttp server;
    auto r = run(server, {delta({{"content", "half"}})});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind(), "truncated");
  }
  {
    // The same pieces without a marker are no error once the caller has cancelled. How much text
    // comes back is left open here.
    FakeHttp server;
    auto r = run(server, {delta({{"content", "half"}})}, FakeHttp::End::Complete, /*cancelled=*/true);
    ASSERT_TRUE(r.result);
  }
  {
    // The first line is a complete line with incomplete JSON. The error stands although a proper
    // end marker follows, and neither callback is called.
    FakeHttp server;
    auto r = run(server, {"data: {\"choices\": [\n", "data: [DONE]\n"});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind(), "parse");
    EXPECT_TRUE(r.calls.empty());
  }
  {
    FakeHttp server;
    server.reply("POST", "/v1/chat/completions", 500, R"({"error":{"message":"boom"}})");
    CancelToken never;
    auto r = local::stream(
        port_of(server), {}, 1, false, [](std::string_view) {}, [](std::string_view) {}, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), "http");
    EXPECT_EQ(r.error().status(), 500);
  }
  {
    // Only the port number outlives the inner block. The server is destroyed before the request is
    // made, so the request goes to a port where it no longer answers.
    uint16_t port;
    {
      FakeHttp gone;
      port = port_of(gone);
    }
    CancelToken never;
    auto r = local::stream(
        port, {}, 1, false, [](std::string_view) {}, [](std::string_view) {}, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), "network");
  }
}

TEST(LocalStream, ACancelEndsAStalledAnswerWithTheTextSoFar) {
  FakeHttp server;
  server.answer("POST", "/v1/chat/completions", 200, {delta({{"content", "Hal"}})}, FakeHttp::End::Stall);
  CancelToken cancel;
  // Set on the thread that runs the stream and read by the polling one, hence atomic.
  std::atomic<bool> got{false};
  // The stream call blocks until the answer ends, so it needs a thread of its own while this one
  // waits and then cancels.
  auto r = std::async(std::launch::async, [&] {
    return local::stream(
        port_of(server), {{"user", "Hi", {}}}, 8, true, [&](std::string_view) { got = true; }, [](std::string_view) {},
        cancel);
  });
  // An EXPECT and not an ASSERT: leaving the test here would destroy the future, which waits for
  // the stream to finish, while the cancel below had not yet been given. Waiting for the piece
  // also makes sure there is text to return when the cancel comes.
  EXPECT_TRUE(testing::poll_until([&] { return got.load(); })) << "no piece arrived";
  cancel.cancel();
  auto result = r.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "Hal");
}

// However steadily an answer flows, it ends within the total limit, with
// what came before; thinking aloud counts as coming forward against the idle
// limit.
TEST(LocalStream, AFlowingAnswerEndsAtTheTotalLimitAndThinkingIsProgress) {
  // The client is shared, so limits set here would also apply to later tests. The former ones are
  // kept and put back at the end.
  auto& client = http_client::client();
  const auto saved = client.timeouts();
  {
    // The first value is the total limit. The other two are far longer, so that they cannot be
    // what ends this answer.
    client.set_timeouts({600ms, 30s, 30s});
    FakeHttp server;
    // At 100 ms between pieces, a hundred of them need about ten seconds, and the limit of 600 ms
    // falls after roughly six. The checks below ask only for more than none and fewer than all, as
    // the exact number depends on timing.
    std::vector<std::string> pieces(100, delta({{"content", "."}}));
    server.answer("POST", "/v1/chat/completions", 200, pieces, FakeHttp::End::Complete, 100ms);
    std::string got;
    CancelToken never;
    auto r = local::stream(
        port_of(server), {}, 8, false, [&](std::string_view t) { got += t; }, [](std::string_view) {}, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "response was cut off: no complete answer within 600 ms");
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), 100u);
  }
  {
    // Now the last value, the idle limit, is the short one. Eight reasoning pieces 100 ms apart
    // keep the answer text away for about 800 ms, well over the 300 ms allowed, so this passes
    // only if reasoning restarts the idle clock.
    client.set_timeouts({30s, 30s, 300ms});
    FakeHttp server;
    std::vector<std::string> pieces(8, delta({{"reasoning_content", "hm"}}));
    pieces.push_back(delta({{"content", "Ja"}}));
    pieces.push_back("data: [DONE]\n\n");
    server.answer("POST", "/v1/chat/completions", 200, pieces, FakeHttp::End::Complete, 100ms);
    CancelToken never;
    auto r = local::stream(
        port_of(server), {}, 8, true, [](std::string_view) {}, [](std::string_view) {}, never);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Ja");
  }
  client.set_timeouts(saved);
}

TEST(LocalStream, RequestBodyCarriesImagesAsPartsAndTheThinkingSwitch) {
  FakeHttp server;
  // The outcome of the run does not matter here, only the request that the server recorded.
  run(server, {"data: [DONE]\n"});
  auto body = json::parse(server.requests().at(0).body);
  // Comparing the dumped text also fixes the order of the keys. The thinking switch is sent as an
  // explicit false and not left out.
  EXPECT_EQ(body.dump(),
            R"({"model":"local","stream":true,"max_tokens":64,"messages":[{"role":"user","content":"Hi"}],)"
            R"("chat_template_kwargs":{"enable_thinking":false}})");

  // With images, the content becomes a list of parts. An empty text adds no part of its own, and a
  // text that is present comes before the images.
  EXPECT_EQ(local::to_openai_message({"user", "", {"data:a", "data:b"}}).dump(),
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:a"}},)"
            R"({"type":"image_url","image_url":{"url":"data:b"}}]})");
  EXPECT_EQ(local::to_openai_message({"user", "Was ist das?", {"data:a"}}).dump(),
            R"({"role":"user","content":[{"type":"text","text":"Was ist das?"},)"
            R"({"type":"image_url","image_url":{"url":"data:a"}}]})");
  // Without images the content stays a plain string, even an empty one.
  EXPECT_EQ(local::to_openai_message({"assistant", "", {}}).dump(), R"({"role":"assistant","content":""})");
}

TEST(LocalStream, ReasoningDeltaOfOneLine) {
  struct Case {
    const char* line;
    std::optional<std::string> want;
  };
  // The space after the colon is optional and trailing blanks do no harm. Anything without a
  // reasoning string yields nothing, and that includes broken JSON: this function does not report
  // it as an error.
  const Case cases[] = {
      {R"(data: {"choices":[{"delta":{"reasoning_content":"r"}}]})", "r"},
      {R"(data:{"choices":[{"delta":{"reasoning_content":"r","content":"c"}}]}  )", "r"},
      {R"(data: {"choices":[{"delta":{"reasoning_content":7}}]})", std::nullopt},
      {R"(data: {"choices":[]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":"c"}}]})", std::nullopt},
      {"data: [DONE]", std::nullopt},
      {"data:", std::nullopt},
      {"data: {bad", std::nullopt},
      {"event: x", std::nullopt},
      {"data", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local::parse_sse_reasoning(c.line), c.want) << c.line;
}

TEST(LocalStream, UnstreamedTurnsOfTheAgentLoop) {
  // The three calls differ in their arguments: a string holding JSON, a bare object, and a string
  // that is not JSON. Only the first form is taken over; the other two give an empty input, but
  // their calls stay in the list. The second call also lacks an id, and the choice lacks a finish
  // reason.
  auto turn = local::parse_openai_turn(json::parse(R"({"choices":[{"message":{"content":"Hi","tool_calls":[
      {"id":"c1","function":{"name":"read_note","arguments":"{\"path\":\"A.md\"}"}},
      {"function":{"name":"search","arguments":{"q":"x"}}},
      {"id":"c3","function":{"name":"x","arguments":"not json"}}]}}]})"));
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->text, "Hi");
  // Stands in for the missing finish reason.
  EXPECT_EQ(turn->stop_reason, "stop");
  ASSERT_EQ(turn->tool_uses.size(), 3u);
  EXPECT_EQ(turn->tool_uses[0].id, "c1");
  EXPECT_EQ(turn->tool_uses[0].input.dump(), R"({"path":"A.md"})");
  EXPECT_EQ(turn->tool_uses[1].id, "");
  EXPECT_EQ(turn->tool_uses[1].input.dump(), "{}");
  EXPECT_EQ(turn->tool_uses[2].input.dump(), "{}");

  struct Case {
    const char* reply;
    const char* message;
  };
  // An error in the reply wins even when a usable message stands beside it. Its own message is
  // used as it is, even if empty, and an error that is no object gets the general wording. A
  // choice without a message is treated like an empty list of choices.
  const Case errors[] = {
      {R"({"error":{"message":"ctx full"},"choices":[{"message":{"content":"x"}}]})", "parse error: ctx full"},
      {R"({"error":{"message":""}})", "parse error: "},
      {R"({"error":"x"})", "parse error: local engine error"},
      {R"({"choices":[]})", "parse error: response missing choices[0].message"},
      {R"({"choices":[{"finish_reason":"stop"}]})", "parse error: response missing choices[0].message"},
  };
  for (const auto& c : errors) {
    auto r = local::parse_openai_turn(json::parse(c.reply));
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().message(), c.message) << c.reply;
  }
  // Null content is a valid turn with empty text, and a finish reason that is given is passed
  // through unchanged.
  auto finished = local::parse_openai_turn(
      json::parse(R"({"choices":[{"message":{"content":null},"finish_reason":"tool_calls"}]})"));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->text, "");
  EXPECT_EQ(finished->stop_reason, "tool_calls");
}

TEST(LocalStream, ToolSchemasBecomeFunctions) {
  // The second tool has nothing but a name. Its description becomes null, and its parameters
  // become an object schema without properties, so both keys are present in either case.
  auto tools = local::to_openai_tools(
      {json{{"name", "read_note"}, {"description", "Liest"}, {"input_schema", {{"type", "object"}}}},
       json{{"name", "now"}}});
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(
      tools[0].dump(),
      R"({"type":"function","function":{"name":"read_note","description":"Liest","parameters":{"type":"object"}}})");
  EXPECT_EQ(
      tools[1].dump(),
      R"({"type":"function","function":{"name":"now","description":null,"parameters":{"type":"object","properties":{}}}})");
}

// Arguments for a chat with one image. The thinking key is added only when wanted, so passing
// false tests a request that lacks the key, not one that says false.
json local_chat(bool thinking) {
  json a{{"provider", "local-ai"},
         {"model", "ignored"},
         {"messages",
          json::array(
              {json{{"role", "user"}, {"content", "Bild?"}, {"images", json::array({"data:image/png;base64,AA"})}}})},
         {"onEvent", {{"__nbChannel", 5u}, {"load", "L1"}}}};
  if (thinking) a["thinking"] = true;
  return a;
}

TEST(LocalChat, KiSendMessageStartsTheServerAndStreamsThinkingThenTheAnswer) {
  testing::LocalAiHome home;
  // These lines are what the installed server sends back, reasoning first and the answer in two
  // pieces.
  home.install({{"lines", json::array({delta({{"reasoning_content", "Ein Bild."}}), delta({{"content", "Ein "}}),
                                       delta({{"content", "Hund."}}), "data: [DONE]\n\n"})}});
  testing::DispatchHarness h;
  auto reply = h.call("ki_send_message", local_chat(true));
  ASSERT_TRUE(reply && *reply);
  auto log = testing::ChannelLog::of(h.app);
  // The closing event repeats the whole answer, put together from the token events and without the
  // reasoning.
  EXPECT_EQ(log.texts,
            (std::vector<std::string>{R"({"type":"thinking","text":"Ein Bild."})", R"({"type":"token","text":"Ein "})",
                                      R"({"type":"token","text":"Hund."})", R"({"type":"done","text":"Ein Hund."})"}));
  // The server got the image and the switch.
  std::string request;
  // Read before the second chat below is started, so that the request found here belongs to the
  // first. The loop keeps the last matching file it meets.
  for (const auto& e : std::filesystem::directory_iterator(home.record_dir()))
    if (e.path().extension() == ".request") {
      std::ifstream in(e.path());
      request.assign((std::istreambuf_iterator<char>(in)), {});
    }
  auto body = json::parse(request);
  EXPECT_EQ(body["chat_template_kwargs"]["enable_thinking"], true);
  // Index 1, because the question text takes the first part.
  EXPECT_EQ(body["messages"][0]["content"][1]["image_url"]["url"], "data:image/png;base64,AA");

  // The chat route of other callers passes no reasoning on and switches it off.
  std::vector<std::string> texts;
  CancelToken never;
  // The expected answer is the same as before although the server's lines include reasoning, so
  // the reasoning has to be dropped on the way. The second callback fails the test as soon as it
  // is called.
  auto plain =
      stream_chat(KiProvider::LocalAi, ChatRequest{"", {{"user", "x", {}}}, "", 16, true},
                  ChatSinks{[&](std::string_view t) { texts.emplace_back(t); },
                            [&](std::string_view) { ADD_FAILURE() << "reasoning reached the route's caller"; }},
                  never);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "Ein Hund.");
}

TEST(LocalChat, NotInstalledIsTheOneErrorEvent) {
  // Nothing is installed into this home, so the chat has no model or server to start.
  testing::LocalAiHome home;
  testing::DispatchHarness h;
  // The failure is looked for in the channel and not in the return value. The list must hold this
  // one event, with no token or done event beside it.
  h.call("ki_send_message", local_chat(false));
  auto log = testing::ChannelLog::of(h.app);
  EXPECT_EQ(
      log.texts,
      (std::vector<std::string>{
          R"({"type":"error","code":"unavailable","message":"provider unavailable: Lokale KI ist nicht installiert"})"}));
}

}  // namespace
}  // namespace nimbra::ki
