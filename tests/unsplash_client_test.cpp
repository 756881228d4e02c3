// The photo library's client against a fake service on 127.0.0.1 speaking its
// wire format: the search request, its replies and errors, the caps, the
// image download and the download report, and where requests may go.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backgrounds/unsplash.hpp"
#include "support/log_capture.hpp"

namespace nimbra::unsplash {
namespace {

using Json = nlohmann::ordered_json;

// One photo as the service sends it, with keys the program does not keep.
Json service_photo(const std::string& id) {
  // The id is spliced in three times: as the id, in the page link and in the download address. The
  // extra keys, such as likes and small_s3, let the search test show that unknown keys are
  // accepted and not passed on.
  return Json::parse(R"({
    "id": ")" + id + R"(", "slug": "x", "created_at": "2024-01-01T00:00:00Z", "width": 4000, "height": 6000,
    "color": "#0c2626", "blur_hash": "LKO2", "description": null, "alt_description": "a lake at dawn",
    "urls": {"raw": "r", "full": "https://images.unsplash.com/photo-1?q=85", "regular": "https://images.unsplash.com/photo-1?w=1080",
             "small": "https://images.unsplash.com/photo-1?w=400", "thumb": "https://images.unsplash.com/photo-1?w=200",
             "small_s3": "s3"},
    "links": {"self": "s", "html": "https://unsplash.com/photos/)" +
                     id + R"(", "download": "d",
              "download_location": "https://api.unsplash.com/photos/)" +
                     id + R"(/download?ixid=abc"},
    "likes": 12, "liked_by_user": false, "current_user_collections": [], "sponsorship": null,
    "user": {"id": "u1", "username": "ansel", "name": "Ansel Example", "links": {"self": "s", "html": "https://unsplash.com/@ansel", "photos": "p"},
             "profile_image": {"small": "s"}}
  })");
}

std::string search_body(std::vector<Json> photos) {
  // The totals are fixed and do not follow the number of photos given.
  Json body = {{"total", 133}, {"total_pages", 7}, {"results", Json::array()}};
  for (auto& p : photos) body["results"].push_back(std::move(p));
  return body.dump();
}

// One request as the server received it. httplib compares header names without regard to case.
// header() gives "" for a missing header as well as for an empty one, so tests for absence use
// has().
struct Seen {
  std::string target;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// A fake photo service: the API and the image host on one port of 127.0.0.1.
class FakeService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeService() {
    // With one request per connection, no idle connection is left open for stop() to wait on.
    server_.set_keep_alive_max_count(1);
    // Binding comes before the thread starts, so the port is known to the tests at once. The wait
    // that follows makes sure stop() in the destructor meets a server that is already running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The order matters: the flag first, so a handler that is stalling on purpose leaves its loop,
  // then the server, then the thread. The join ends before the members are destroyed, so no
  // handler can touch the mutex or the list afterwards.
  ~FakeService() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  void on(const std::string& path, Handler h) {
    server_.Get(path, [this, h](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads while the test reads the list from its own. The
        // lock is given up before h runs, so a slow handler does not block seen().
        std::lock_guard lock(mu_);
        seen_.push_back({req.target, req.headers});
      }
      h(req, res);
    });
  }
  void reply(const std::string& path, int status, std::string body, httplib::Headers headers = {}) {
    // Body and headers are captured by value because the handler runs later, after the arguments
    // of this call have gone.
    on(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [k, v] : headers) res.set_header(k, v);
      res.set_content(body, "application/json");
    });
  }
  // `total` bytes sent in chunks, without a length.
  void stream(const std::string& path, size_t total) {
    // Without a length in the headers the client cannot refuse the reply up front; it has to count
    // the bytes as they arrive.
    on(path, [total](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/jpeg",
                                       [total, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                         static const std::string chunk(1 << 20, 'x');
                                         // Sends full 1 MiB chunks and then the rest: for 8 MiB
                                         // plus one byte that is eight chunks and a single byte. A
                                         // failed write means the client has hung up, which is
                                         // expected once its cap is passed, so the provider simply
                                         // stops.
                                         while (sent < total) {
                                           const size_t n = std::min(chunk.size(), total - sent);
                                           if (!sink.write(chunk.data(), n)) return false;
                                           sent += n;
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
  }

  std::vector<Seen> seen() {
    // The list is copied under the lock, so a test can walk through it without holding up the
    // server.
    std::lock_guard lock(mu_);
    return seen_;
  }
  Origin origin() const { return {"http", "127.0.0.1", static_cast<uint16_t>(port_)}; }
  std::string base() const { return origin().text(); }
  // API and image host are the same origin here, so what distinguishes the two kinds of request is
  // their headers and paths. The 20 seconds are a ceiling for slow machines; the time limit test
  // sets its own.
  ClientSettings settings(std::string key = "k3y_Abc-123") const {
    return ClientSettings{{origin(), origin()}, std::move(key), std::chrono::seconds(20)};
  }
  bool stopping() const { return stopping_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Written by the destructor's thread and read by handlers on the server's threads, hence atomic.
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST(UnsplashSearch, SendsOneRequestWithKeyAndVersionAndReadsTheResults) {
  FakeService svc;
  svc.reply("/search/photos", 200, search_body({service_photo("a1"), service_photo("b2")}),
            {{"X-Ratelimit-Limit", "50"}, {"X-Ratelimit-Remaining", "49"}});
  auto found = search(svc.settings(), "rote Äpfel & Birnen", 1, 30);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);

  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The query is encoded byte by byte from UTF-8: Ä becomes %C3%84 and a space %20, not a plus.
  // The ampersand becomes %26, as it would otherwise end the query and start a new parameter.
  EXPECT_EQ(seen[0].target, "/search/photos?query=rote%20%C3%84pfel%20%26%20Birnen&page=1&per_page=30");
  EXPECT_EQ(seen[0].header("Authorization"), "Client-ID k3y_Abc-123");
  EXPECT_EQ(seen[0].header("Accept-Version"), "v1");
  EXPECT_EQ(seen[0].header("User-Agent"), "Nimbra/" NIMBRA_VERSION);

  // Written back with every key of the records in their order, nothing else.
  EXPECT_EQ(
      to_json((*found)[0]).dump(),
      R"({"id":"a1","urls":{"full":"https://images.unsplash.com/photo-1?q=85","regular":"https://images.unsplash.com/photo-1?w=1080",)"
      R"("small":"https://images.unsplash.com/photo-1?w=400","thumb":"https://images.unsplash.com/photo-1?w=200"},)"
      R"("user":{"name":"Ansel Example","username":"ansel","links":{"html":"https://unsplash.com/@ansel"}},)"
      R"("links":{"html":"https://unsplash.com/photos/a1","download_location":"https://api.unsplash.com/photos/a1/download?ixid=abc"},)"
      R"("width":4000,"height":6000,"alt_description":"a lake at dawn"})");
}

TEST(UnsplashSearch, PageAndCountAreHeldAndTheQueryEncoded) {
  // The page is raised to at least 1 and otherwise passed on, up to the largest 32-bit value. The
  // count is held between 1 and 30, so 0 becomes 1 and 31 becomes 30.
  struct Case {
    std::string query;
    uint32_t page, per_page;
    std::string target;
  } cases[] = {
      {"berge", 0, 30, "/search/photos?query=berge&page=1&per_page=30"},
      {"berge", 4294967295u, 30, "/search/photos?query=berge&page=4294967295&per_page=30"},
      {"berge", 2, 0, "/search/photos?query=berge&page=2&per_page=1"},
      {"berge", 2, 31, "/search/photos?query=berge&page=2&per_page=30"},
      {"", 1, 30, "/search/photos?query=&page=1&per_page=30"},
      {"a+b/c?d", 1, 30, "/search/photos?query=a%2Bb%2Fc%3Fd&page=1&per_page=30"},
      {"~._-", 1, 30, "/search/photos?query=~._-&page=1&per_page=30"},
  };
  FakeService svc;
  svc.reply("/search/photos", 200, R"({"total":0,"total_pages":0,"results":[]})");
  for (const auto& c : cases) {
    auto found = search(svc.settings(), c.query, c.page, c.per_page);
    ASSERT_TRUE(found) << c.target;
    EXPECT_TRUE(found->empty());
  }
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  // The searches ran one after another against one server, so request i belongs to case i.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, cases[i].target);
}

TEST(UnsplashSearch, UrlEncodingTakesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(urlencoding::encode(""), "");
  // Of the four unreserved marks only the tilde appears here, and it stays as it is; ä is two
  // bytes in UTF-8 and so gives two escapes.
  EXPECT_EQ(urlencoding::encode("a b+c/ä~"), "a%20b%2Bc%2F%C3%A4~");
  EXPECT_EQ(urlencoding::encode("\"')(;%\n"), "%22%27%29%28%3B%25%0A");
}

TEST(UnsplashSearch, FailedAnswersAreClassified) {
  // The status alone picks the kind: 403 with no requests remaining is still "http". The reset
  // value is read as an unsigned 64-bit number that may have a plus sign or leading zeros, so
  // "007" gives 7. 18446744073709551615 is the largest that fits; one more is treated as absent
  // instead of wrapping round to 0, as are signs, fractions and spaces.
  struct Case {
    int status;
    httplib::Headers headers;
    std::string kind, message;
    std::optional<uint64_t> retry_after;
  } cases[] = {
      {401, {}, "invalid_key", "invalid Unsplash access key", std::nullopt},
      {429, {{"X-Ratelimit-Reset", "1700000000"}}, "rate_limit", "Unsplash rate limit exceeded", 1700000000u},
      {429, {{"x-ratelimit-reset", "+60"}}, "rate_limit", "Unsplash rate limit exceeded", 60u},
      {429, {{"X-Ratelimit-Reset", "007"}}, "rate_limit", "Unsplash rate limit exceeded", 7u},
      {429,
       {{"X-Ratelimit-Reset", "18446744073709551615"}},
       "rate_limit",
       "Unsplash rate limit exceeded",
       18446744073709551615u},
      {429,
       {{"X-Ratelimit-Reset", "18446744073709551616"}},
       "rate_limit",
       "Unsplash rate limit exceeded",
       std::nullopt},
      {429, {{"X-Ratelimit-Reset", "-1"}}, "rate_limit", "Unsplash rate limit exceeded", std::nullopt},
      {429, {{"X-Ratelimit-Reset", "1.5"}}, "rate_limit", "Unsplash rate limit exceeded", std::nullopt},
      {429, {{"X-Ratelimit-Reset", "6 0"}}, "rate_limit", "Unsplash rate limit exceeded", std::nullopt},
      {429, {{"X-Ratelimit-Reset", "+"}}, "rate_limit", "Unsplash rate limit exceeded", std::nullopt},
      {429, {}, "rate_limit", "Unsplash rate limit exceeded", std::nullopt},
      {403, {{"X-Ratelimit-Remaining", "0"}}, "http", "Unsplash returned HTTP 403", std::nullopt},
      {302, {{"Location", "/elsewhere"}}, "http", "Unsplash returned HTTP 302", std::nullopt},
      {500, {}, "http", "Unsplash returned HTTP 500", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets its own server because they all answer on the same path.
    FakeService svc;
    svc.reply("/search/photos", c.status, R"({"errors":["no"]})", c.headers);
    // A valid, empty result waits at the redirect's target, so following the 302 would turn this
    // failure into a success.
    svc.reply("/elsewhere", 200, search_body({}));
    auto found = search(svc.settings(), "x", 1, 30);
    ASSERT_FALSE(found) << c.status;
    Json p = payload(found.error());
    EXPECT_EQ(p["kind"], c.kind) << c.status;
    EXPECT_EQ(p["message"], c.message) << c.status;
    if (c.retry_after) {
      EXPECT_EQ(p.dump(), Json({{"kind", c.kind}, {"message", c.message}, {"retryAfter", *c.retry_after}}).dump());
    } else {
      // Without a usable reset value the key is left out altogether, not sent as null.
      EXPECT_FALSE(p.contains("retryAfter")) << p.dump();
    }
    EXPECT_EQ(svc.seen().size(), 1u) << "a redirect is never followed";
  }
}

TEST(UnsplashSearch, AnOtherStatusIsLoggedWithTheStartOfItsBodyOnly) {
  FakeService svc;
  // 1000 characters, each two bytes in UTF-8.
  std::string body;
  // Two-byte characters tell a cut by characters from a cut by bytes. The log keeps 200
  // characters, which are 400 bytes here; a limit of 200 bytes would leave only 100 of them, and
  // an odd limit would split one.
  for (int i = 0; i < 1000; ++i) body += "é";
  svc.reply("/search/photos", 500, body);
  svc.reply("/denied", 401, "secret body");
  testing::LogCapture log({"nimbra::unsplash"});
  EXPECT_FALSE(search(svc.settings(), "x", 1, 30));
  auto lines = log.matching("unsplash HTTP 500: ");
  ASSERT_EQ(lines.size(), 1u);
  std::string expected = "warning unsplash HTTP 500: ";
  for (int i = 0; i < 200; ++i) expected += "é";
  // The line end is stripped before comparing, so the text must stop exactly after the 200th
  // character, with nothing appended.
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1), expected);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("k3y_Abc-123"), std::string::npos) << "the key is never logged";
}

TEST(UnsplashSearch, AKeyTheServiceEchoesIsNeitherLoggedNorShown) {
  // Longer than the default key, with a recognisable beginning. The checks below look for
  // "k3y_Abc" too, so a key that was merely shortened would also fail.
  const std::string key = "k3y_Abc-123-EchoedBack";
  struct Row {
    int status;
    std::string body;
  };
  // The key comes back in plain text, inside a JSON message, in lines that look like headers, and
  // in a 200 reply that is an unterminated JSON string. The last one takes the parse error path
  // instead of the status path, and that error may quote its input.
  const Row rows[] = {
      {500, "upstream failed for Client-ID " + key},
      {403, R"({"errors":["OAuth error: the access key )" + key + R"( is not valid"]})"},
      {503, "Authorization: Bearer " + key + "\nx-api-key: " + key},
      // A reply the reader cannot take, its message quoting the text.
      {200, "\"" + key},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    FakeService svc;
    svc.reply("/search/photos", row.status, row.body);
    testing::LogFiles log({"nimbra::unsplash"});
    auto found = search(svc.settings(key), "x", 1, 30);
    ASSERT_FALSE(found);
    // The payload is what reaches the user, so it is searched separately from the log.
    const std::string shown = payload(found.error()).dump();
    EXPECT_EQ(shown.find(key), std::string::npos) << shown;
    EXPECT_EQ(shown.find("k3y_Abc"), std::string::npos) << shown;
    const std::string logged = log.text();
    EXPECT_EQ(logged.find("k3y_Abc"), std::string::npos) << logged;
  }
}

TEST(UnsplashSearch, ReplyBodiesAreReadStrictly) {
  // Applies one change to a photo that is otherwise valid, so a refused body can be blamed on that
  // change alone.
  auto with = [](const std::function<void(Json&)>& change) {
    Json p = service_photo("a1");
    change(p);
    return search_body({p});
  };
  // Records may also come as arrays, with values in the order in which the fields are written
  // back: id, urls, user, links, width, height, alt_description. The accepted row ends after the
  // height, as the last field is optional; the short one lacks the height and fails. 4294967296 is
  // one more than 32 unsigned bits can hold. A repeated key and a second value after the first are
  // refused, though trailing space is not.
  struct Case {
    std::string name, body;
    bool ok;
  } cases[] = {
      {"alt absent", with([](Json& p) { p.erase("alt_description"); }), true},
      {"alt null", with([](Json& p) { p["alt_description"] = nullptr; }), true},
      {"array form", R"({"results":[["i",["f","r","s","t"],["n","u",["h"]],["h","d"],1,2]]})", true},
      {"empty results", R"({"results":[]} )", true},
      {"name null", with([](Json& p) { p["user"]["name"] = nullptr; }), false},
      {"width negative", with([](Json& p) { p["width"] = -1; }), false},
      {"width fraction", with([](Json& p) { p["width"] = 1.5; }), false},
      {"height too large", with([](Json& p) { p["height"] = 4294967296u; }), false},
      {"alt a number", with([](Json& p) { p["alt_description"] = 3; }), false},
      {"thumb missing", with([](Json& p) { p["urls"].erase("thumb"); }), false},
      {"id upper-case key", with([](Json& p) {
         // The value is still present under "ID", so this fails only because keys are matched by
         // exact case.
         p["ID"] = p["id"];
         p.erase("id");
       }),
       false},
      {"array too short", R"({"results":[["i",["f","r","s","t"],["n","u",["h"]],["h","d"],1]]})", false},
      {"key twice", R"({"results":[],"results":[]})", false},
      {"second value", R"({"results":[]} {})", false},
      {"not JSON", "<html>busy</html>", false},
      {"no results", R"({"total":0})", false},
  };
  for (const auto& c : cases) {
    FakeService svc;
    svc.reply("/search/photos", 200, c.body);
    auto found = search(svc.settings(), "x", 1, 30);
    EXPECT_EQ(found.has_value(), c.ok) << c.name;
    if (!found) {
      // Each refused body came with status 200, so the failure has to be reported as a parse error
      // and not as an HTTP one.
      EXPECT_EQ(payload(found.error())["kind"], "parse") << c.name;
    } else if (c.name == "alt absent") {
      // An absent description is written back as null, so readers find the key either way.
      EXPECT_EQ(to_json((*found)[0])["alt_description"], nullptr);
    }
  }
}

TEST(UnsplashSearch, WithoutKeySendsNothingAndWithoutServiceIsANetworkError) {
  FakeService svc;
  svc.reply("/search/photos", 200, search_body({}));
  auto none = search(svc.settings(""), "x", 1, 30);
  ASSERT_FALSE(none);
  EXPECT_EQ(payload(none.error()).dump(),
            R"({"kind":"not_configured","message":"Unsplash access key not configured"})");
  // The missing key is noticed before a connection is made, so a working service sees no request.
  EXPECT_TRUE(svc.seen().empty());

  ClientSettings gone = svc.settings();
  // Nothing is expected to listen on port 1, so the connection fails at once. Only the start of
  // the message is compared below, since the rest depends on the system.
  gone.origins.api.port = 1;
  auto unreachable = search(gone, "x", 1, 30);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(payload(unreachable.error())["kind"], "network");
  EXPECT_TRUE(payload(unreachable.error())["message"].get<std::string>().starts_with("network error: "));
}

TEST(UnsplashSearch, ReplyCapAndTimeLimit) {
  FakeService svc;
  // One byte over the cap of 8 MiB, sent without a length. Too large a reply counts as a parse
  // error here, whereas an oversized image is reported as a network error.
  svc.stream("/search/photos", (8u << 20) + 1);
  auto big = search(svc.settings(), "x", 1, 30);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "parse error: reply larger than 8 MiB");

  FakeService slow;
  slow.on("/search/photos", [&slow](const httplib::Request&, httplib::Response& res) {
    // Stalls for up to 3 seconds, ten times the limit of 300 ms set below, so the client gives up
    // first. Checking stopping() on each round lets the destructor finish early instead of waiting
    // for the full time.
    for (int i = 0; i < 300 && !slow.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("{}", "application/json");
  });
  ClientSettings s = slow.settings();
  s.timeout = std::chrono::milliseconds(300);
  auto late = search(s, "x", 1, 30);
  ASSERT_FALSE(late);
  EXPECT_EQ(payload(late.error())["kind"], "network");
}

TEST(UnsplashDownload, ImageBytesComeOnlyFromTheImageOriginWithoutKey) {
  FakeService svc;
  // The first two bytes are not valid UTF-8, so the body must be handed on as raw bytes. The space
  // also ends the hex escape before the letters.
  svc.reply("/photo-1", 200, "\xFF\xD8 jpeg bytes");
  auto bytes = download_bytes(svc.settings(), svc.base() + "/photo-1?w=1080");
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "\xFF\xD8 jpeg bytes");
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/photo-1?w=1080");
  // The image host never needs the access key, so it must not be sent there, even though the
  // settings contain one.
  EXPECT_FALSE(seen[0].has("Authorization"));

  // The settings name the fake service, so even the public image host is refused. "localhost"
  // usually leads to the same machine and port, but the host is compared as text and not by what
  // it resolves to. The last address differs only in its port.
  for (const std::string& refused : std::vector<std::string>{
           "", "https://images.unsplash.com/photo-1",
           "http://localhost:" + std::to_string(svc.origin().port) + "/photo-1", "http://127.0.0.1:1/photo-1"}) {
    auto r = download_bytes(svc.settings(), refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "network error: refusing to download from non-Unsplash host: " + refused);
  }
  // Still one: the localhost address could have reached this server, so the check must come before
  // any connection.
  EXPECT_EQ(svc.seen().size(), 1u);

  svc.reply("/gone", 404, "not here");
  svc.reply("/limited", 429, "", {{"X-Ratelimit-Reset", "30"}});
  // Downloads sort failed statuses just as searches do, including the reset time of a 429.
  EXPECT_EQ(payload(download_bytes(svc.settings(), svc.base() + "/gone").error())["kind"], "http");
  EXPECT_EQ(payload(download_bytes(svc.settings(), svc.base() + "/limited").error()).dump(),
            R"({"kind":"rate_limit","message":"Unsplash rate limit exceeded","retryAfter":30})");
}

TEST(UnsplashDownload, ImagesAreCappedAt32MiB) {
  // Three sides of one limit: one byte too many without a length, ten too many with the length
  // announced, and exactly 32 MiB, which is still accepted. Both oversized images give the same
  // message, so callers need not know how the excess was noticed.
  FakeService svc;
  svc.stream("/streamed", (32u << 20) + 1);
  svc.stream("/exact", 32u << 20);
  svc.on("/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string((32u << 20) + 10, 'y'), "image/jpeg");
  });
  for (const char* path : {"/streamed", "/announced"}) {
    auto r = download_bytes(svc.settings(), svc.base() + path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "network error: image larger than 32 MiB") << path;
  }
  auto exact = download_bytes(svc.settings(), svc.base() + "/exact");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 32u << 20);
}

TEST(UnsplashDownload, TheReportGoesWithTheKeyOnlyToTheApiOrigin) {
  FakeService svc;
  // The 500 is deliberate: the call returns nothing, and a failed report must neither disturb the
  // caller nor appear in the log as a failed search would.
  svc.reply("/photos/a1/download", 500, "");
  testing::LogCapture log({"nimbra::unsplash"});
  trigger_download_endpoint(svc.settings(), svc.base() + "/photos/a1/download?ixid=abc");
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/photos/a1/download?ixid=abc");
  EXPECT_EQ(seen[0].header("Authorization"), "Client-ID k3y_Abc-123");
  // Unlike a search, the report carries the key without the version header.
  EXPECT_FALSE(seen[0].has("Accept-Version"));
  EXPECT_TRUE(log.matching("unsplash HTTP").empty()) << "the report's status goes unnoticed";

  // The third address begins with the real API host but continues into another domain, so a prefix
  // test would send the key there. Refusals are logged, one line each, which gives the four lines
  // below.
  for (const std::string& refused : std::vector<std::string>{
           "", "not an address", "https://api.unsplash.com.evil.example/x", "http://127.0.0.1:1/photos/a1/download"})
    trigger_download_endpoint(svc.settings(), refused);
  EXPECT_EQ(svc.seen().size(), 1u);
  EXPECT_EQ(log.matching("unsplash download-trigger: refusing non-Unsplash host").size(), 4u);
}

TEST(UnsplashOrigins, AddressesAreCheckedByTheirWholeOrigin) {
  // Port 0 stands for the scheme's own port. An address may then leave it out or spell out :443,
  // and either way it is sent without one.
  const Origin images{"https", "images.unsplash.com", 0};
  // sent is the address that would be requested, or nothing when it is refused. Scheme and host
  // are lowered while the path is kept, a fragment is dropped, and an empty path becomes "/". User
  // names, a trailing dot, subdomains, longer domains and bare IP addresses are all refused,
  // because the origin must match as a whole.
  struct Case {
    std::string address;
    std::optional<std::string> sent;
  } cases[] = {
      {"https://images.unsplash.com/photo-1?w=1080&q=80", "https://images.unsplash.com/photo-1?w=1080&q=80"},
      {"HTTPS://IMAGES.Unsplash.COM/photo-1", "https://images.unsplash.com/photo-1"},
      {"https://images.unsplash.com:443/p", "https://images.unsplash.com/p"},
      {"https://images.unsplash.com/p#frag", "https://images.unsplash.com/p"},
      {"https://images.unsplash.com", "https://images.unsplash.com/"},
      {"http://images.unsplash.com/p", std::nullopt},
      {"https://images.unsplash.com:8443/p", std::nullopt},
      {"https://images.unsplash.com:80/p", std::nullopt},
      {"https://user@images.unsplash.com/p", std::nullopt},
      {"https://user:pw@images.unsplash.com/p", std::nullopt},
      {"https://images.unsplash.com./p", std::nullopt},
      {"https://plus.images.unsplash.com/p", std::nullopt},
      {"https://images.unsplash.com.evil.example/p", std::nullopt},
      {"https://151.101.1.181/p", std::nullopt},
      {"ftp://images.unsplash.com/p", std::nullopt},
      {"images.unsplash.com/p", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_url(c.address, images), c.sent) << c.address;

  const Origin fake{"http", "127.0.0.1", 4711};
  EXPECT_EQ(checked_url("http://127.0.0.1:4711/p?q=1", fake), "http://127.0.0.1:4711/p?q=1");
  // A missing port means 80 for http, which is not 4711, so it is no match for an origin with an
  // explicit port.
  EXPECT_EQ(checked_url("http://127.0.0.1/p", fake), std::nullopt);
  EXPECT_EQ(checked_url("http://127.0.0.1:4712/p", fake), std::nullopt);
  EXPECT_EQ(checked_url("https://127.0.0.1:4711/p", fake), std::nullopt);
}

TEST(UnsplashOrigins, OnlyLoopbackOverridesCount) {
  EXPECT_EQ(parse_loopback_origin("http://127.0.0.1:4711"), (Origin{"http", "127.0.0.1", 4711}));
  EXPECT_EQ(parse_loopback_origin("http://LOCALHOST:80/"), (Origin{"http", "localhost", 80}));
  EXPECT_EQ(parse_loopback_origin("https://[::1]:5"), (Origin{"https", "[::1]", 5}));
  EXPECT_EQ(parse_loopback_origin("http://127.1.2.3:9"), (Origin{"http", "127.1.2.3", 9}));
  for (const char* refused : {"http://127.0.0.1", "https://api.unsplash.com:443", "http://10.0.0.1:80",
                              "http://127.0.0.1.evil.example:80", "http://127.0.0.1:80/path", "http://u@127.0.0.1:80",
                              "http://127.0.0.1:80?x=1", "ftp://127.0.0.1:21", "http://128.0.0.1:80", ""})
    EXPECT_EQ(parse_loopback_origin(refused), std::nullopt) << refused;

  auto fine = choose_origins("http://127.0.0.1:1000", "http://localhost:2000");
  EXPECT_FALSE(fine.warning);
  EXPECT_EQ(fine.origins.api.text(), "http://127.0.0.1:1000");
  EXPECT_EQ(fine.origins.images.text(), "http://localhost:2000");

  // Overrides count as a pair: one bad value discards the good one too, and both origins return to
  // their defaults with a warning. Keeping just one would mix the local service with the public
  // one.
  auto one_bad = choose_origins("http://127.0.0.1:1000", "https://evil.example:443");
  EXPECT_TRUE(one_bad.warning);
  EXPECT_EQ(one_bad.origins, Origins{});
  EXPECT_EQ(one_bad.origins.api.text(), "https://api.unsplash.com");

  // Having no overrides is the normal case and yields the same defaults without a warning.
  auto unset = choose_origins(std::nullopt, std::nullopt);
  EXPECT_FALSE(unset.warning);
  EXPECT_EQ(unset.origins, Origins{});
}

TEST(UnsplashOrigins, ThePolicyNamesTheImageOriginInUse) {
  const std::string policy =
      "default-src 'self'; img-src 'self' asset: https://images.unsplash.com data:; style-src 'self'";
  // The default image origin is already in the policy, so the text comes back unchanged and no
  // duplicate is added.
  EXPECT_EQ(policy_with_image_origin(policy, Origins{}.images), policy);
  // The origin in use is added at the end of img-src only. The sources already there stay, and the
  // directives before and after keep their text.
  EXPECT_EQ(policy_with_image_origin(policy, {"http", "127.0.0.1", 4711}),
            "default-src 'self'; img-src 'self' asset: https://images.unsplash.com data: http://127.0.0.1:4711; "
            "style-src 'self'");
}

}  // namespace
}  // namespace nimbra::unsplash
