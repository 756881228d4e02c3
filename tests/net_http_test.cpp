// The rules all HTTP front ends share (the assistant's client, the plain fetch,
// the updater), against fake servers on this machine.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "net/fetch.hpp"
#include "net/http_policy.hpp"
#include "providers/cancel.hpp"
#include "providers/http_client.hpp"
#include "support/data_home.hpp"
#include "support/fake_http.hpp"
#include "updater/transfer.hpp"

namespace nimbra::net {
namespace {

using testing::FakeHttp;
using testing::ScopedEnv;

// The version comes from the build as a string literal and is joined to the name at compile time.
constexpr const char* kUserAgent = "Nimbra/" NIMBRA_VERSION;

// A fake proxy: counts every request that reaches it, whatever its target.
struct FakeProxy {
  FakeHttp http;
  // Atomic because the handler runs on the server's threads while the test reads the count.
  std::atomic<int> seen{0};
  FakeProxy() {
    // Runs before any route is looked up and answers at once, so a request counts whatever host or
    // path it names. The handler holds a pointer to this object, which must therefore stay where
    // it was built.
    http.server().set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      ++seen;
      res.set_content("{}", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
  }
};

// Every proxy variable libcurl reads names `proxy`, and nothing is exempt.
std::vector<std::unique_ptr<ScopedEnv>> proxied_through(const FakeProxy& proxy) {
  // Held through pointers so that the settings can be handed to the caller, who keeps the vector
  // for as long as they should apply.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(std::make_unique<ScopedEnv>(var, proxy.http.base_url()));
  // Unset rather than left alone: an exemption for local addresses on the machine running the
  // tests would hide a request that wrongly goes to the proxy.
  for (const char* exempt : {"no_proxy", "NO_PROXY"}) env.push_back(std::make_unique<ScopedEnv>(exempt, std::nullopt));
  return env;
}

nb_core::Status updater_get(const std::string& url, uint64_t max_bytes, std::string* body = nullptr) {
  // The sink returns true to go on with the transfer. It collects the body only when the caller
  // passed a string for it.
  return updater::get(url, {}, {max_bytes}, [&](const char* d, size_t n) {
    if (body) body->append(d, n);
    return true;
  });
}

// This machine is a loopback address written out: any other run of digits
// and dots is a name a resolver may place anywhere, so plain http to it is
// refused and a proxy may carry it.
TEST(HttpPolicy, ThisMachineIsALoopbackAddressWrittenOut) {
  const struct {
    const char* host;
    bool here;
  } cases[] = {
      {"127.0.0.1", true}, {"127.255.0.9", true},  {"localhost", true},    {"[::1]", true},
      {"::1", true},       {"127.0.0.256", false}, {"127.0.0.1.4", false}, {"127..0.1", false},
      {"127.0.0.", false}, {"0127.0.0.1", false},  {"128.0.0.1", false},   {"127.0.0.1.evil.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_host(c.host), c.here) << c.host;
  // No value means the address is accepted. The port plays no part in the decision.
  EXPECT_EQ(refuse_url("http://127.0.0.9:8080/x"), std::nullopt);
  EXPECT_EQ(refuse_url("http://127.0.0.1.4/"), "plain http is only allowed to this machine, not to 127.0.0.1.4");
}

// The proxy variables are set for all three front ends at once, and the count at the end must
// still be 0.
TEST(HttpFrontEnds, EachGoesStraightToThisMachineAndSaysWhoItIs) {
  FakeProxy proxy;
  FakeHttp first, second("127.0.0.2");
  first.reply("GET", "/data", 200, "ok");
  // A hop from one address of this machine to another is as local as the first.
  first.reply("GET", "/moved", 302, "", {{"Location", second.base_url() + "/data"}});
  second.reply("GET", "/data", 200, "ok");
  auto env = proxied_through(proxy);

  ki::CancelToken cancel;
  auto sent = ki::http_client::client().send({"GET", second.base_url() + "/data", {}, {}}, cancel);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->body, "ok");
  // The redirect leads from the first server to the second, which takes the one hop allowed.
  auto fetched = fetch::get(first.base_url() + "/moved", {.max_redirects = 1}, 1024);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->body, "ok");
  // The reported address is that of the last hop, not the one asked for.
  EXPECT_EQ(fetched->head.url, second.base_url() + "/data");
  std::string body;
  auto updated = updater_get(first.base_url() + "/data", 1024, &body);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(body, "ok");

  EXPECT_EQ(proxy.seen, 0);
  std::vector<std::string> agents;
  for (auto* server : {&first, &second})
    for (const auto& r : server->requests()) agents.push_back(r.path + " " + r.header("User-Agent"));
  const std::string ua = std::string(" ") + kUserAgent;
  // Listed by server, not by time: the first saw the redirect and the updater's request, the
  // second the client's request and then the redirected fetch.
  EXPECT_EQ(agents, (std::vector<std::string>{"/moved" + ua, "/data" + ua, "/data" + ua, "/data" + ua}));
}

// The route is home, home, other, home. Credentials must be left out at the third stop and be sent
// again at the fourth, so they are decided anew for each hop from the original origin.
TEST(HttpFrontEnds, ACredentialStaysWithItsOrigin) {
  FakeHttp home, other;
  home.reply("GET", "/start", 302, "", {{"Location", "/same"}});
  home.reply("GET", "/same", 307, "", {{"Location", other.base_url() + "/away"}});
  other.reply("GET", "/away", 301, "", {{"Location", home.base_url() + "/back"}});
  home.reply("GET", "/back", 200, "done");
  fetch::Options opts;
  opts.max_redirects = 3;
  // X-Api-Key carries a true flag. Authorization and Cookie go without it and are held back from
  // the other server all the same.
  opts.headers = {{"Authorization", "Bearer sk-secret"},
                  {"X-Api-Key", "k-secret", true},
                  {"Cookie", "session=s-secret"},
                  {"Accept", "application/json"}};
  auto r = fetch::get(home.base_url() + "/start", opts, 1024);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "done");

  auto seen = [](FakeHttp& server) {
    std::vector<std::string> out;
    for (const auto& q : server.requests())
      out.push_back(q.path + " " + q.header("Authorization") + "|" + q.header("X-Api-Key") + "|" + q.header("Cookie") +
                    "|" + q.header("Accept"));
    return out;
  };
  const std::string all = "Bearer sk-secret|k-secret|session=s-secret|application/json";
  EXPECT_EQ(seen(home), (std::vector<std::string>{"/start " + all, "/same " + all, "/back " + all}));
  // The three credentials arrive empty, while the harmless Accept header still goes along.
  EXPECT_EQ(seen(other), (std::vector<std::string>{"/away |||application/json"}));
}

// Running out of hops is not an error, as the caller then gets the redirect itself. A forbidden
// target is an error, even when hops are left.
TEST(HttpFrontEnds, RedirectsAreJudgedHopByHop) {
  FakeHttp server;
  struct Case {
    const char* name;
    int status;
    std::string location;
    int max_redirects;
    bool https_only;
    std::string error;      // empty: the transfer succeeds
    uint16_t final_status;  // then: the status of the answer it ends with
  };
  server.reply("GET", "/target", 200, "here");
  server.reply("GET", "/twice", 302, "", {{"Location", "/target"}});
  // In "one hop too many" the single hop is spent on reaching /twice, so its 302 is the final
  // answer. A 300 is returned as it is, although it has a Location.
  const std::vector<Case> cases = {
      {"followed", 302, "/target", 1, false, "", 200},
      {"not asked to follow", 302, "/target", 0, false, "", 302},
      {"one hop too many", 302, "/twice", 1, false, "", 302},
      {"an answer, not a redirect", 300, "/target", 1, false, "", 300},
      {"plain http elsewhere", 302, "http://example.com/x", 1, false,
       "plain http is only allowed to this machine, not to example.com", 0},
      {"another scheme", 308, "file:///etc/passwd", 1, false, "unsupported URL scheme: file", 0},
      {"https only", 303, "/target", 1, true,
       "refused redirect to " + server.base_url() + "/target: only https is allowed", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a path of its own, so an answer set up for one cannot serve another.
    const std::string path = "/case" + std::to_string(n++);
    server.reply("GET", path, c.status, "", {{"Location", c.location}});
    fetch::Options opts;
    opts.max_redirects = c.max_redirects;
    opts.redirects_https_only = c.https_only;
    auto r = fetch::get(server.base_url() + path, opts, 1024);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->head.status, c.final_status) << c.name;
  }
  // The updater takes only redirects to https, and says it refused.
  auto updated = updater_get(server.base_url() + "/twice", 1024);
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().message().find("refused redirect"), std::string::npos) << updated.error().message();
}

// One answer states its length and the other comes in two parts of 2048 bytes without one, so the
// limit must also hold by counting what arrives.
TEST(HttpFrontEnds, BodiesAreCappedWithAndWithoutAnAnnouncedLength) {
  FakeHttp server;
  const std::string big(4096, 'x');
  server.reply("GET", "/announced", 200, big);
  server.answer("GET", "/chunked", 200, {big.substr(0, 2048), big.substr(2048)}, FakeHttp::End::Complete,
                std::chrono::milliseconds(0), "application/octet-stream");
  ki::CancelToken cancel;
  for (const std::string path : {"/announced", "/chunked"}) {
    const std::string url = server.base_url() + path;
    // The body has 4096 bytes: a limit of 4095 refuses it and one of 4096 lets it pass, so the
    // limit itself is still allowed.
    auto fetched = fetch::get(url, {}, 4095);
    ASSERT_FALSE(fetched) << path;
    EXPECT_EQ(fetched.error(), "answer larger than 4095 bytes") << path;
    EXPECT_TRUE(fetch::get(url, {}, 4096)) << path;

    auto updated = updater_get(url, 4095);
    ASSERT_FALSE(updated) << path;
    EXPECT_EQ(updated.error().message(), "fetching " + url + ": the download is larger than allowed") << path;
    EXPECT_TRUE(updater_get(url, 4096)) << path;

    ki::http_client::Request req{"GET", url, {}, {}};
    req.max_body = 4095;
    auto sent = ki::http_client::client().send(req, cancel);
    ASSERT_FALSE(sent) << path;
    EXPECT_EQ(sent.error(), "answer larger than 4095 bytes") << path;
    // With this set, the same oversized answer is a success holding its first 4095 bytes instead
    // of an error.
    req.cut_body = true;
    sent = ki::http_client::client().send(req, cancel);
    ASSERT_TRUE(sent) << path << ": " << sent.error();
    EXPECT_EQ(sent->body, big.substr(0, 4095)) << path;
  }
}

}  // namespace
}  // namespace nimbra::net
