// The chat stream and the connection check against fake services on
// 127.0.0.1 speaking each service's wire format.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/agent.hpp"
#include "net/fetch.hpp"
#include "providers/cancel.hpp"
#include "providers/check_connection.hpp"
#include "providers/endpoints.hpp"
#include "providers/http_client.hpp"
#include "providers/stream_chat.hpp"
#include "support/data_home.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"
#include "support/poll.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;
using testing::FakeHttp;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// The version macro is a string literal that the compiler joins to the prefix.
constexpr const char* kUserAgent = "Nimbra/" NIMBRA_VERSION;

// Other tests pick events by index: 0 opens the message, 1 is a ping without text, 2 brings the
// first text "Hal". Inserting or moving an event changes what those tests send.
const std::vector<std::string> kAnthropicStream = {
    "event: message_start\ndata: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"role\":\"assistant\"}}\n\n",
    "event: ping\ndata: {\"type\": \"ping\"}\n\n",
    "event: content_block_delta\ndata: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hal\"}}\n\n",
    "event: content_block_delta\ndata: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"lo\"}}\n\n",
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n",
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
};

// One server-sent event: a data line closed by an empty line. Without the second newline the event
// would not be complete.
std::string openai_chunk(const std::string& content) {
  return "data: " +
         json{{"id", "c1"}, {"choices", json::array({json{{"index", 0}, {"delta", {{"content", content}}}}})}}.dump() +
         "\n\n";
}

// One JSON object per line; the line with `done` set to true marks the end of the answer.
std::string ollama_line(const std::string& content, bool done) {
  return json{{"model", "llama3"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}.dump() +
         "\n";
}

// The pieces a route hands its sink, thread-safe for the cancel tests.
struct Pieces {
  // Guards `got` and `signalled`, which the sink may touch on a different thread from the test's.
  std::mutex mu;
  std::vector<std::string> got;
  // Fulfilled by the first piece, so that a test can wait until text has really arrived before it
  // cancels.
  std::promise<void> first;
  // A promise may be set only once and throws the second time, so later pieces must skip it.
  bool signalled = false;
  // The sink captures `this`, so the object has to stay where it is and outlive the call it is
  // passed to. The second sink is left empty.
  ChatSinks sinks() {
    return {[this](std::string_view t) {
              std::lock_guard lock(mu);
              got.emplace_back(t);
              if (!signalled) {
                signalled = true;
                first.set_value();
              }
            },
            {}};
  }
};

// Holds a system message, which the services expect in different places, and a user message with
// an image entry. The request bodies expected below contain only the text of that message.
ChatRequest conversation(std::string model = "m-1") {
  ChatRequest r;
  r.model = std::move(model);
  r.messages = {{"system", "Be brief.", {}}, {"user", "Hi", {"data:image/png;base64,AA"}}};
  r.api_key = "sk-test";
  r.max_tokens = 300;
  return r;
}

// The client's limits for one test.
class ScopedTimeouts {
 public:
  // The old limits are read in the initialiser, before the body overwrites them. The client is
  // shared by the whole process, so limits left behind would reach later tests. Instances can be
  // nested, each putting back what it found.
  explicit ScopedTimeouts(http_client::Timeouts t) : old_(http_client::client().timeouts()) {
    http_client::client().set_timeouts(t);
  }
  ~ScopedTimeouts() { http_client::client().set_timeouts(old_); }

 private:
  http_client::Timeouts old_;
};

TEST(StreamChat, AnthropicSendsItsRequestAndStreamsTheText) {
  FakeHttp server;
  server.answer("POST", "/v1/messages", 200, kAnthropicStream);
  // Read when a request is made and not once at start-up, which is why tests can point the same
  // provider at a new server each time.
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  Pieces pieces;
  CancelToken cancel;
  auto r = stream_chat(KiProvider::Anthropic, conversation(), pieces.sinks(), cancel);
  ASSERT_TRUE(r) << r.error().message();
  // The return value is the streamed pieces joined together, "Hal" and "lo"; the ping and the
  // other events add nothing.
  EXPECT_EQ(*r, "Hallo");
  EXPECT_EQ(pieces.got, (std::vector<std::string>{"Hal", "lo"}));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/messages");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(reqs[0].header("user-agent"), kUserAgent);
  // Compared as exact text, key order included. The system message leaves the list and becomes the
  // field of its own at the end.
  EXPECT_EQ(
      reqs[0].body,
      R"({"model":"m-1","max_tokens":300,"stream":true,"messages":[{"role":"user","content":"Hi"}],"system":"Be brief."})");
}

TEST(StreamChat, OpenAiSendsAllMessagesAndTheTokenLimitLast) {
  FakeHttp server;
  server.answer("POST", "/v1/chat/completions", 200,
                {openai_chunk(""), openai_chunk("Hel"), openai_chunk("lo"), "data: [DONE]\n\n"});
  // The trailing slash must not double up in front of the route: the fake server answers only at
  // the exact path.
  ScopedEnv base("NIMBRA_OPENAI_BASE_URL", server.base_url() + "/");
  // The two models take the token limit under different names: `max_tokens` for the first,
  // `max_completion_tokens` for the second.
  for (const char* model : {"gpt-4o", "o3-mini"}) {
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::OpenAi, conversation(model), pieces.sinks(), cancel);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Hello");
    // The stream opens with an empty delta, which must not reach the sink as a piece.
    EXPECT_EQ(pieces.got, (std::vector<std::string>{"Hel", "lo"}));
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(reqs[0].header("user-agent"), kUserAgent);
  EXPECT_EQ(
      reqs[0].body,
      R"({"model":"gpt-4o","stream":true,"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],"max_tokens":300})");
  EXPECT_EQ(
      reqs[1].body,
      R"({"model":"o3-mini","stream":true,"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],"max_completion_tokens":300})");
}

TEST(StreamChat, OllamaReadsNdjsonAtEveryFormOfItsAddress) {
  FakeHttp server;
  server.answer("POST", "/api/chat", 200, {ollama_line("Hal", false), ollama_line("lo", false), ollama_line("", true)},
                FakeHttp::End::Complete, 0ms, "application/x-ndjson");
  // With and without the scheme, and with a slash at the end, the address has to lead to the same
  // route.
  for (std::string host : {server.address(), server.base_url(), server.base_url() + "/"}) {
    ScopedEnv env("OLLAMA_HOST", host);
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::Ollama, conversation("llama3"), pieces.sinks(), cancel);
    ASSERT_TRUE(r) << host << ": " << r.error().message();
    EXPECT_EQ(*r, "Hallo") << host;
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The conversation carries a key, but it is not sent to Ollama.
  EXPECT_EQ(reqs[0].header("authorization"), "");
  EXPECT_EQ(
      reqs[0].body,
      R"({"model":"llama3","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],"stream":true})");
}

TEST(StreamChat, RefusedAnswersAndBrokenStreams) {
  struct Case {
    int status;
    std::vector<std::string> pieces;
    FakeHttp::End end;
    // The start of the expected message, not necessarily all of it.
    std::string message;
    std::string content_type = "text/event-stream";
  };
  // A 529 adds the service's own message if the body is JSON that has one, and nothing for an HTML
  // page. With status 200 the end decides: a clean close without the completion marker is a
  // cut-off answer, while an aborted connection is a network error. An error object inside the
  // stream outranks both and is reported in its own words.
  const Case cases[] = {
      {529,
       {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
       FakeHttp::End::Complete,
       "provider is overloaded: Overloaded"},
      {529, {"<html>busy</html>"}, FakeHttp::End::Complete, "provider is overloaded"},
      // A sign-in portal or a wrong address answers with a page, not a stream.
      {200,
       {"<!doctype html><html><body>Sign in to the network</body></html>"},
       FakeHttp::End::Complete,
       "parse error: the server answered with a web page (text/html), not an answer stream",
       "text/html; charset=utf-8"},
      // A failure after the answer began, as the service reports it in the stream.
      {200,
       {openai_chunk("Hi"),
        "data: {\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}\n\n"},
       FakeHttp::End::Complete,
       "provider unavailable: The server had an error"},
      {401, {"{\"error\":\"bad key\"}"}, FakeHttp::End::Complete, "invalid or rejected API key"},
      {403, {"{}"}, FakeHttp::End::Complete, "invalid or rejected API key"},
      {429, {"{}"}, FakeHttp::End::Complete, "rate limit exceeded"},
      {500, {"{\"error\":\"boom\"}"}, FakeHttp::End::Complete, "provider returned HTTP 500: {\"error\":\"boom\"}"},
      {200,
       {openai_chunk("Hi")},
       FakeHttp::End::Complete,
       "response was cut off: stream closed before the provider's completion marker"},
      {200, {openai_chunk("Hi")}, FakeHttp::End::Abort, "network error: "},
      {200, {"data: {not json\n\n"}, FakeHttp::End::Complete, "parse error: "},
  };
  for (const auto& c : cases) {
    FakeHttp server;
    server.answer("POST", "/v1/chat/completions", c.status, c.pieces, c.end, 0ms, c.content_type);
    ScopedEnv base("NIMBRA_OPENAI_BASE_URL", server.base_url());
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::OpenAi, conversation(), pieces.sinks(), cancel);
    ASSERT_FALSE(r) << c.status;
    // Network and parse errors end in details from the library underneath, so only the beginning
    // is compared.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.status << ": " << r.error().message();
    // With status 200 a piece may have been delivered before the failure, so emptiness is required
    // only of refused requests.
    if (c.status != 200) { EXPECT_TRUE(pieces.got.empty()); }
  }
}

TEST(StreamChat, ARedirectIsNotFollowed) {
  FakeHttp server;
  server.reply("POST", "/v1/messages", 302, "", {{"Location", server.base_url() + "/elsewhere"}});
  // The target would give a perfect answer, so following the redirect would show as a success and
  // a second request.
  server.answer("POST", "/elsewhere", 200, kAnthropicStream);
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  Pieces pieces;
  CancelToken cancel;
  auto r = stream_chat(KiProvider::Anthropic, conversation(), pieces.sinks(), cancel);
  ASSERT_FALSE(r);
  // The redirect has an empty body, so nothing follows the colon.
  EXPECT_EQ(r.error().message(), "provider returned HTTP 302: ");
  ASSERT_EQ(server.requests().size(), 1u);
}

TEST(StreamChat, AKeyWithControlCharactersIsNeverSent) {
  FakeHttp server;
  server.answer("POST", "/v1/messages", 200, kAnthropicStream);
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  // A line break in a header value would start a new header. The last key needs its explicit
  // length of 4, or the string would end at the NUL.
  for (std::string key : std::vector<std::string>{"sk\r\nX-Injected: 1", "sk\n", "sk\x7f", std::string("sk\0x", 4)}) {
    auto req = conversation();
    req.api_key = key;
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::Anthropic, req, pieces.sinks(), cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), "invalid_key");
    EXPECT_EQ(r.error().message(),
              "invalid or rejected API key: the stored key holds a line break or another control character; store it "
              "again");
  }
  // The check comes before any connection is made: no request arrived for any of the keys.
  EXPECT_TRUE(server.requests().empty());
}

TEST(StreamChat, OllamaNotRunningIsUnavailable) {
  // Taken from a server that is gone by the end of the inner block, which gives a well-formed
  // address where nothing listens any more.
  std::string address;
  {
    FakeHttp gone;
    address = gone.address();
  }
  ScopedEnv env("OLLAMA_HOST", address);
  Pieces pieces;
  CancelToken cancel;
  auto r = stream_chat(KiProvider::Ollama, conversation(), pieces.sinks(), cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), "unavailable");
  // The system's reason for the failed connection follows the address and is left open.
  EXPECT_TRUE(r.error().message().starts_with("provider unavailable: Ollama not reachable at " + address + ": "))
      << r.error().message();
}

TEST(StreamChat, LoopbackNeverGoesThroughAProxy) {
  FakeHttp server;
  server.answer("POST", "/api/chat", 200, {ollama_line("ok", false), ollama_line("", true)});
  ScopedEnv host("OLLAMA_HOST", server.address());
  // Nothing is expected to answer at the proxy's port, so a request sent that way would fail and
  // the test with it.
  ScopedEnv p1("http_proxy", "http://127.0.0.1:9");
  ScopedEnv p2("HTTP_PROXY", "http://127.0.0.1:9");
  ScopedEnv p3("ALL_PROXY", "http://127.0.0.1:9");
  // Removed so that the direct connection is the client's own decision and not the effect of an
  // exemption in the environment.
  ScopedEnv p4("no_proxy", std::nullopt);
  Pieces pieces;
  CancelToken cancel;
  auto r = stream_chat(KiProvider::Ollama, conversation(), pieces.sinks(), cancel);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "ok");
}

// A server of the test on `host`, any address of this machine, recording the
// requests that reach it; or, as a proxy, whatever is sent through it.
class Recorder {
 public:
  explicit Recorder(const std::string& host) {
    // One request per connection, so every exchange has to connect anew and shows which way it
    // took.
    server_.set_keep_alive_max_count(1);
    // Runs before any route is looked up and answers everything itself, so no route is needed.
    // That matters for the proxy role, where the request target can be a full URL instead of a
    // path.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        // The inner block releases the lock before the answer is put together.
        std::lock_guard lock(mu_);
        seen_.push_back(req.method + " " + req.target + " " + req.get_header_value("authorization"));
      }
      // The chat needs a complete event stream to succeed; the other two roads are content with
      // any body.
      if (req.path == "/v1/chat/completions") {
        res.set_content("data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n",
                        "text/event-stream");
      } else {
        res.set_content("{}", "application/json");
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // Binding happens before the thread starts, so the port is known as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port(host);
    // The constructor then waits until the server runs. Otherwise a destructor that came very
    // early could call `stop` before listening had begun, and the join might never return.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Recorder() {
    // Makes `listen_after_bind` return, without which the join would wait forever. The handler
    // uses the members below, so the thread has to be finished before they are destroyed.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, since the server thread may still be adding entries.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(LocalAddresses, NoRequestToThisMachineGoesThroughAProxy) {
  Recorder proxy("127.0.0.1");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* kProxyVars[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  // 127.0.1.1 is what Debian maps the machine's own name to.
  for (const char* host : {"127.0.0.2", "127.0.1.1", "127.0.0.1"}) {
    Recorder target(host);
    const std::string base = "http://" + std::string(host) + ":" + std::to_string(target.port());
    for (const char* var : kProxyVars) {
      // Built up anew for each variable: all proxy variables and exemptions are cleared first,
      // then exactly one is set, so a failure points to the variable that caused it.
      std::vector<std::unique_ptr<ScopedEnv>> env;
      for (const char* other : kProxyVars) env.push_back(std::make_unique<ScopedEnv>(other, std::nullopt));
      for (const char* exempt : {"no_proxy", "NO_PROXY"})
        env.push_back(std::make_unique<ScopedEnv>(exempt, std::nullopt));
      // Has to come after the clearing loop, which removes this variable as well.
      env.push_back(std::make_unique<ScopedEnv>(var, proxy_url));
      env.push_back(std::make_unique<ScopedEnv>("NIMBRA_OPENAI_BASE_URL", base));
      // The three roads: a streamed chat, the agent's whole exchange, and the
      // plain fetch of the local engine's downloads.
      Pieces pieces;
      CancelToken cancel;
      auto streamed = stream_chat(KiProvider::OpenAi, conversation(), pieces.sinks(), cancel);
      EXPECT_TRUE(streamed) << host << " " << var << ": " << streamed.error().message();
      // Needs only a complete reply, so "{}" does for both the request and the answer.
      auto exchanged =
          agent::exchange({"POST", base + "/v1/messages", endpoints::anthropic_headers("sk-test"), "{}"}, cancel);
      EXPECT_TRUE(exchanged) << host << " " << var << ": " << exchanged.error().message();
      auto fetched = net::fetch::get(base + "/release.tar.gz", {}, 1024);
      EXPECT_TRUE(fetched) << host << " " << var << ": " << fetched.error();
    }
    auto reached = target.seen();
    // Three roads for each of the four variables make twelve requests per host. A smaller number
    // would mean that one went elsewhere or was never sent.
    ASSERT_EQ(reached.size(), 3 * std::size(kProxyVars)) << host;
    // `rfind` with position 0 tests for a prefix. The chat runs first for each variable, so it is
    // the first entry.
    EXPECT_EQ(reached[0].rfind("POST /v1/chat/completions Bearer sk-test", 0), 0u) << reached[0];
  }
  // Checked after all hosts: the proxy was running and reachable the whole time, and nothing came
  // through it.
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
}

TEST(StreamChat, PlainHttpOnlyToThisMachine) {
  ScopedEnv base("NIMBRA_OPENAI_BASE_URL", "http://10.255.255.1");
  Pieces pieces;
  CancelToken cancel;
  auto r = stream_chat(KiProvider::OpenAi, conversation(), pieces.sinks(), cancel);
  ASSERT_FALSE(r);
  // Refused by the address alone, before connecting, so the test does not depend on the network or
  // wait for a timeout.
  EXPECT_EQ(r.error().message(), "network error: plain http is only allowed to this machine, not to 10.255.255.1");
}

TEST(StreamChat, CancelEndsAStalledStreamWithTheTextSoFar) {
  FakeHttp server;
  // The opening event and "Hal" arrive, then the server falls silent with the connection still
  // open; only the cancel can end this soon.
  server.answer("POST", "/v1/messages", 200, {kAnthropicStream[0], kAnthropicStream[2]}, FakeHttp::End::Stall);
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  Pieces pieces;
  // Fetched before the thread starts, because a promise hands out its future only once.
  auto first = pieces.first.get_future();
  // Makes its token known to `cancel_running`; a plain `CancelToken`, as in the other tests, is
  // not reached by it.
  RunningRequest running;
  std::thread stopper([&] {
    // Waiting for the first piece makes the result certain: "Hal" has been delivered by the time
    // the cancel comes.
    first.wait();
    EXPECT_EQ(cancel_running(), 1u);
  });
  auto r = stream_chat(KiProvider::Anthropic, conversation(), pieces.sinks(), running.token());
  stopper.join();
  // A cancel counts as success and returns what was received, so the user keeps the partial
  // answer.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "Hal");
}

TEST(StreamChat, CancelWhileWaitingForTheHeadIsAnEmptyAnswer) {
  FakeHttp server;
  // Holds back even the response head, so the client is still waiting for the answer to begin.
  server.late("POST", "/api/chat", 60s);
  ScopedEnv host("OLLAMA_HOST", server.address());
  Pieces pieces;
  RunningRequest running;
  std::thread stopper([&] {
    // No piece will ever come here, so the sign to cancel is the request's arrival at the server.
    // If it never arrives the cancel is sent all the same, which keeps the main thread from
    // waiting out the full delay.
    EXPECT_TRUE(testing::poll_until([&] { return !server.requests().empty(); })) << "the request never arrived";
    cancel_running();
  });
  auto r = stream_chat(KiProvider::Ollama, conversation(), pieces.sinks(), running.token());
  stopper.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "");
}

TEST(StreamChat, OneCancelStopsEveryRunningStreamButNoLaterOne) {
  FakeHttp server;
  server.answer("POST", "/v1/messages", 200, {kAnthropicStream[2]}, FakeHttp::End::Stall);
  ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
  // Each call holds its own `RunningRequest` for exactly as long as its stream runs, so two are
  // registered at the same time.
  auto run = [&](Pieces& pieces, std::promise<void>& started) {
    RunningRequest running;
    started.set_value();
    return stream_chat(KiProvider::Anthropic, conversation(), pieces.sinks(), running.token());
  };
  Pieces a, b;
  std::promise<void> sa, sb;
  auto fa = std::async(std::launch::async, [&] { return run(a, sa); });
  auto fb = std::async(std::launch::async, [&] { return run(b, sb); });
  // Both streams must have delivered text before the single cancel. One that had not started yet
  // would be missed and stall on.
  a.first.get_future().wait();
  b.first.get_future().wait();
  cancel_running();
  EXPECT_EQ(fa.get().value(), "Hal");
  EXPECT_EQ(fb.get().value(), "Hal");

  // A request started after the cancel runs to its end.
  FakeHttp complete;
  complete.answer("POST", "/v1/messages", 200, kAnthropicStream);
  ScopedEnv base2("NIMBRA_ANTHROPIC_BASE_URL", complete.base_url());
  Pieces c;
  // Registered after the cancel, so it must start with a fresh token; a cancel that lingered would
  // return less than "Hallo".
  RunningRequest later;
  EXPECT_EQ(stream_chat(KiProvider::Anthropic, conversation(), c.sinks(), later.token()).value(), "Hallo");
}

TEST(StreamChat, TimeLimits) {
  // The first limit covers the whole request and is kept long here, so the short limits on silence
  // are the ones that act.
  ScopedTimeouts limits({180s, 300ms, 300ms});
  {
    FakeHttp server;
    server.answer("POST", "/v1/messages", 200, {kAnthropicStream[2]}, FakeHttp::End::Stall);
    ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::Anthropic, conversation(), pieces.sinks(), cancel);
    ASSERT_FALSE(r);
    // The provider was reached and then said nothing: a stall, not a network error.
    EXPECT_EQ(r.error().kind(), "stalled");
    EXPECT_EQ(r.error().message(), "no answer for 300 ms");
    // What came before the stall has already reached the sink, although the call itself reports an
    // error.
    EXPECT_EQ(pieces.got, (std::vector<std::string>{"Hal"}));
  }
  {
    FakeHttp server;
    // Here not even the response head arrives; the result is the same as for silence in the middle
    // of the stream.
    server.late("POST", "/v1/messages", 30s);
    ScopedEnv base("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::Anthropic, conversation(), pieces.sinks(), cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), "stalled");
    EXPECT_EQ(r.error().message(), "no answer for 300 ms");
  }
  {
    // A local server that took the request and said nothing was reached.
    FakeHttp server;
    server.late("POST", "/api/chat", 30s);
    ScopedEnv host("OLLAMA_HOST", server.address());
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(KiProvider::Ollama, conversation(), pieces.sinks(), cancel);
    ASSERT_FALSE(r);
    // Distinct from the message for an Ollama that is not running: the connection was made, so
    // "not reachable" would mislead.
    EXPECT_EQ(r.error().message(), "no answer for 300 ms");
  }
  {
    // A whole exchange (the agent's turns) that gets no byte within its limit.
    ScopedTimeouts whole({300ms, 180s, 180s});
    // The limits are now reversed: a short one for the whole and long ones for silence, so only
    // the total can end this exchange. The outer limits return when the block closes.
    FakeHttp server;
    server.late("POST", "/v1/messages", 30s);
    CancelToken cancel;
    auto r = agent::exchange({"POST", server.base_url() + "/v1/messages", {}, "{}"}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), "stalled");
    EXPECT_EQ(r.error().message(), "no answer for 300 ms");
    // The counterpart: a transfer that failed to connect stays a network error and is not taken
    // for a stall.
    EXPECT_EQ(transfer_error("Could not connect to server").message(), "network error: Could not connect to server");
  }
}

// Keep-alive bytes hold the connection open but are no answer, and however
// steadily an answer flows it ends within the total limit; what arrived
// before either end reached the sink.
TEST(StreamChat, KeepAlivesAreNoProgressAndEveryStreamEnds) {
  // The idle limit is twenty gaps between tokens, so that a busy machine's
  // late token still counts as progress.
  ScopedTimeouts limits({3000ms, 1000ms, 1000ms});
  struct Case {
    const char* what;
    KiProvider provider;
    const char* path;
    // Sent once as real text, then followed by many copies of `again`.
    std::string first;
    std::string again;
    const char* kind;
    const char* message;
  };
  // The first two cases repeat something that carries no text, a comment line or a ping, so the
  // idle limit of one second ends them. In the third each repeat is a real token and resets the
  // idle clock, so the stream lasts until the total limit of three seconds, after about 60 of its
  // 600 tokens.
  const Case cases[] = {
      {"comments", KiProvider::OpenAi, "/v1/chat/completions", openai_chunk("Hal"), ": keep-alive\n\n", "stalled",
       "no answer for 1 s"},
      {"pings", KiProvider::Anthropic, "/v1/messages", kAnthropicStream[2], kAnthropicStream[1], "stalled",
       "no answer for 1 s"},
      {"a token every 50 ms", KiProvider::OpenAi, "/v1/chat/completions", openai_chunk("Hal"), openai_chunk("."),
       "truncated", "response was cut off: no complete answer within 3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttp server;
    std::vector<std::string> body{c.first};
    body.insert(body.end(), 600, c.again);  // 30 s at one piece every 50 ms
    server.answer("POST", c.path, 200, body, FakeHttp::End::Complete, 50ms);
    // Both addresses are set, so the case's provider alone decides which one is used.
    ScopedEnv anthropic("NIMBRA_ANTHROPIC_BASE_URL", server.base_url());
    ScopedEnv openai("NIMBRA_OPENAI_BASE_URL", server.base_url());
    Pieces pieces;
    CancelToken cancel;
    auto r = stream_chat(c.provider, conversation(), pieces.sinks(), cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    ASSERT_FALSE(pieces.got.empty());
    EXPECT_EQ(pieces.got[0], "Hal");
    // The body holds 601 pieces, so fewer than 600 proves that the stream was ended early and did
    // not simply run out.
    EXPECT_LT(pieces.got.size(), 600u);
  }
}

TEST(StreamChat, RoutesWithoutAnHttpServiceRefuse) {
  Pieces pieces;
  CancelToken cancel;
  // No server is set up in this test: these providers are turned down without any connection, each
  // with its own message.
  EXPECT_EQ(stream_chat(KiProvider::ClaudeCode, conversation(), pieces.sinks(), cancel).error().message(),
            "provider unavailable: Claude Code läuft über die CLI-Engine, nicht über HTTP");
  EXPECT_EQ(stream_chat(KiProvider::LocalAi, conversation(), pieces.sinks(), cancel).error().message(),
            "provider unavailable: Lokale KI ist nicht installiert");
  EXPECT_EQ(stream_chat(KiProvider::AppleIntelligence, conversation(), pieces.sinks(), cancel).error().message(),
            "provider unavailable: Apple Intelligence is not available on this device");
  EXPECT_TRUE(pieces.got.empty());
}

TEST(CheckConnection, LocalProbes) {
  testing::TempDir home;
  // An empty home hides a Claude Code installed on the machine that runs the test.
  ScopedEnv h("HOME", home.path().string());
  // A shell that exits at once with failure, so asking the shell for the program finds nothing
  // either.
  ScopedEnv s("SHELL", "/bin/false");
  EXPECT_EQ(check_connection(KiProvider::ClaudeCode, "").error().message(),
            "provider unavailable: Claude Code ist nicht installiert");
  std::filesystem::create_directories(home.path() / ".local/bin");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // check. It gets no execute permission: being there is enough for this probe, which therefore
  // cannot have run it.
  std::ofstream(home.path() / ".local/bin/claude") << "#!/bin/sh\n";
  EXPECT_TRUE(check_connection(KiProvider::ClaudeCode, ""));

  EXPECT_EQ(check_connection(KiProvider::AppleIntelligence, "").error().message(),
            "provider unavailable: Apple Intelligence is not available on this device");
  EXPECT_EQ(check_connection(KiProvider::LocalAi, "").error().message(),
            "provider unavailable: Lokale KI ist nicht installiert");
}

TEST(CheckConnection, OllamaAsksForItsTags) {
  FakeHttp server;
  server.reply("GET", "/api/tags", 200, R"({"models":[]})");
  {
    ScopedEnv host("OLLAMA_HOST", server.address());
    // The server lists no models and the check still passes: it asks whether Ollama answers, not
    // whether the named model is installed.
    EXPECT_TRUE(check_connection(KiProvider::Ollama, "any model"));
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("user-agent"), kUserAgent);

  FakeHttp refusing;
  refusing.reply("GET", "/api/tags", 503, "down");
  ScopedEnv host("OLLAMA_HOST", refusing.address());
  // An answer with an error status is a failed check, and its body is added to the message, unlike
  // a server that cannot be reached.
  EXPECT_EQ(check_connection(KiProvider::Ollama, "m").error().message(), "provider returned HTTP 503: down");
}

}  // namespace
}  // namespace nimbra::ki
