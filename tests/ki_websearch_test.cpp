// The agent's web tools: the results page and page text, the search against a
// fake results page on 127.0.0.1, the page reader's address guard with its
// redirects and caps, and the local agent's dispatcher.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/html_nesting.hpp"
#include "agent/local_dispatch.hpp"
#include "agent/web_guard.hpp"
#include "agent/websearch.hpp"
#include "providers/http_client.hpp"
#include "support/data_home.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::ki::websearch {
namespace {

using testing::FakeHttp;
using testing::ScopedEnv;

TEST(StripHtml, TextAsAReaderSeesIt) {
  // A tag counts as a space, even an inline one, so "<b>fett</b>er" gives "fett er" and not
  // "fetter". Script, style and noscript lose their content, with the names matched in any case,
  // and a script that never closes takes the rest of the page with it. Whitespace runs, including
  // U+00A0 and U+2003, shrink to one space.
  const std::pair<std::string, std::string> cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><p>Ein</p><p>Zwei</p></body></html>", "T Ein Zwei"},
      {"vor<script>var x = '<p>nein</p>';</script>nach<SCRIPT>x</ScRiPt> ende", "vor nach ende"},
      {"<NoScript>aus</noscript>an", "an"},
      {"oben <script>alert(1) und der Rest der Seite", "oben"},
      {"A &amp;amp; B &lt;b&gt; &quot;q&quot; &#39;s&#x27; a&nbsp;b", "A &amp; B <b> \"q\" 's' a b"},
      {"  a \t\n\u00a0\u2003 b  ", "a b"},
      {"a>b", "a b"},
      {"&amp;lt;", "<"},
      {"<!-- Kommentar --><b>fett</b>er", "fett er"},
      {"", ""},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(strip_html(html), text) << html;
}

TEST(StripHtml, ADeeplyNestedPageDoesNotExhaustTheStack) {
  std::string html;
  // Nothing closes these elements, so a walk that recursed once per level would need 300,000 stack
  // frames. The text at the bottom must still come out.
  for (int i = 0; i < 300000; ++i) html += "<div>";
  html += "tief";
  EXPECT_EQ(strip_html(html), "tief");
}

// One hit in the markup the parser looks for. The arguments go in as raw HTML, so callers may pass
// tags and entities; an empty snippet leaves its link out altogether.
std::string result(const std::string& href, const std::string& title, const std::string& snippet) {
  std::string s = "<div class=\"result results_links\"><h2><a rel=\"nofollow\" class=\"result__a\" href=\"" + href +
                  "\">" + title + "</a></h2>";
  if (!snippet.empty()) s += "<a class=\"result__snippet\" href=\"" + href + "\">" + snippet + "</a>";
  return s + "</div>";
}

TEST(ParseDdgHtml, HitsOfAResultsPage) {
  std::string page = "<html><body>" +
                     result("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fa%3Fx%3D1%26y%3D%C3%A4&amp;rut=z",
                            "Erster <b>Treffer</b>", "Der <b>erste</b> Text") +
                     result("//example.com/zwei", "Zweiter", "") + result("https://example.net/", "", "leer") +
                     result("https://example.net/drei", "Dritter &amp; mehr", "Drei") +
                     result("https://example.net/%zz", "Vierter", "Vier") + result("https://e/5", "F\u00fcnfter", "5") +
                     result("https://e/6", "Sechster", "6") + result("https://e/7", "Siebter", "7") + "</body></html>";
  auto hits = parse_ddg_html(page);
  // Eight results go in. The one with an empty title is dropped without taking a place, and the
  // list stops at five, so "Sechster" and "Siebter" are missing.
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].title, "Erster Treffer");
  // The target is taken from the uddg parameter and percent-decoded. "%26" becomes a "&" inside
  // the target, while the "&amp;" before rut ends the parameter.
  EXPECT_EQ(hits[0].url, "https://example.org/a?x=1&y=\u00e4");
  EXPECT_EQ(hits[0].snippet, "Der erste Text");
  EXPECT_EQ(hits[1].url, "https://example.com/zwei");
  EXPECT_EQ(hits[1].snippet, "");  // not the next result's
  EXPECT_EQ(hits[2].title, "Dritter & mehr");
  // A direct link is kept as it stands; "%zz" is no valid escape and must not cost the hit.
  EXPECT_EQ(hits[3].url, "https://example.net/%zz");
  EXPECT_EQ(hits[4].title, "F\u00fcnfter");
  EXPECT_TRUE(parse_ddg_html("<html><body><a href=\"x\">nichts</a></body></html>").empty());
}

TEST(WebSearch, AgainstAFakeResultsPage) {
  FakeHttp server;
  // The base ends in a slash and the route is "/html/", so the two must be joined with a single
  // slash for the request to match.
  ScopedEnv base("NIMBRA_WEB_SEARCH_BASE_URL", server.base_url() + "/");
  std::string page = "<html><body>" + result("https://a.example/", "Eins", "Text eins") +
                     result("https://b.example/", "Zwei", "") + "</body></html>";
  std::vector<std::string> accepts;
  server.server().Get("/html/", [&](const httplib::Request& req, httplib::Response& res) {
    accepts.push_back(req.get_header_value("accept"));
    std::string q = req.get_param_value("q");
    if (q == "verboten") {
      res.status = 403;
      res.set_content("nein", "text/plain");
    } else if (q == "leer") {
      res.set_content("<html></html>", "text/html");
    } else {
      res.set_content(page, "text/html; charset=utf-8");
    }
  });
  CancelToken cancel;
  auto hits = search("a b&c/ä", cancel);
  ASSERT_TRUE(hits) << hits.error().message();
  // Hits are numbered from 1, with link and snippet indented by three spaces. A hit without a
  // snippet keeps its third line, hence the spaces at the very end.
  EXPECT_EQ(*hits, "1. Eins\n   https://a.example/\n   Text eins\n2. Zwei\n   https://b.example/\n   ");
  EXPECT_EQ(accepts, std::vector<std::string>{"text/html"});
  // Finding nothing is a successful answer with a text of its own, not an error.
  EXPECT_EQ(search("leer", cancel).value(), "Keine Treffer.");
  auto refused = search("verboten", cancel);
  ASSERT_FALSE(refused);
  // The body "nein" is not carried into the message, so nothing follows the colon.
  EXPECT_EQ(refused.error().message(), "provider returned HTTP 403: ");
  // Escapes work on UTF-8 bytes: "ä" is C3 A4 and becomes two of them, a space becomes "+", and
  // "~" stays.
  EXPECT_EQ(form_encode("a b&c/\u00e4~"), "a+b%26c%2F%C3%A4~");
}

TEST(WebGuard, AddressTable) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"169.254.169.254", false},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"239.1.1.1", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"2001:4860::8888", true},
      {"fec0::1", true},
      // Reserved IPv4 ranges, at their edges.
      {"192.0.0.1", false},
      {"192.0.0.255", false},
      {"192.0.1.1", true},
      {"191.255.255.255", true},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.17.255.255", true},
      {"198.20.0.0", true},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"239.255.255.255", false},
      {"223.255.255.255", true},
      // NAT64 judged by the IPv4 address it carries, in every spelling.
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::a00:1", false},
      {"64:FF9B::A00:1", false},
      {"0064:ff9b:0000:0000:0000:0000:7f00:0001", false},
      {"64:ff9b::169.254.169.254", false},
      {"64:ff9b::c0a8:101", false},
      {"64:ff9b::198.18.0.1", false},
      {"64:ff9b::", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b::8.8.8.8", true},
      // 6to4 by the IPv4 address in its second and third groups.
      {"2002:a00:1::", false},
      {"2002:0a00:0001::1", false},
      {"2002:C0A8:0101:0:0:0:0:1", false},
      {"2002:7f00:1::", false},
      {"2002:6440:1::1", false},
      {"2002::", false},
      {"2002:c000:1::", false},
      {"2002:f000::1", false},
      {"2002:808:808::1", true},
      {"2002:808:808:ffff:ffff:ffff:ffff:ffff", true},
      // Mapped, spelt in hex.
      {"::ffff:a00:1", false},
      {"::FFFF:7F00:1", false},
      {"::ffff:c612:1", false},
      {"::ffff:808:808", true},
  };
  for (const auto& [text, allowed] : cases) {
    sockaddr_storage ss{};
    // inet_pton returns 1 only for text valid in the given family, so whatever is not dotted IPv4
    // must parse as IPv6 below. It fills in the address alone; the family has to be set by hand,
    // since public_address receives a plain sockaddr.
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
      ss.ss_family = AF_INET;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr), 1) << text;
      ss.ss_family = AF_INET6;
    }
    EXPECT_EQ(web_guard::public_address(reinterpret_cast<sockaddr*>(&ss)), allowed) << text;
  }
}

TEST(WebGuard, LocalNamesAndTheTestOverride) {
  ScopedEnv none(web_guard::kAllowLocalEnv, std::nullopt);
  // The message names the host as it was understood, not as it was typed: 0x7f000001 and
  // 2130706433 are the same number and both show as 127.0.0.1. The port and the zone of fe80::1
  // are left out.
  const std::pair<std::string, std::string> refused[] = {
      {"http://localhost:8080/", "localhost"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"https://[::1]:1/x", "[::1]"},
      {"http://0x7f000001/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:192.168.0.1]"},
      {"http://[fe80::1%25lo]/", "[fe80::1]"},
      {"http://[64:ff9b::10.0.0.1]/", "[64:ff9b::a00:1]"},
      {"https://[2002:c0a8:101::1]:8443/", "[2002:c0a8:101::1]"},
      {"http://198.18.0.9/", "198.18.0.9"},
      {"http://192.0.0.170/", "192.0.0.170"},
      {"http://0xf0000001/", "240.0.0.1"},
      {"http://255.255.255.255/", "255.255.255.255"},
  };
  for (const auto& [url, host] : refused) {
    auto r = web_guard::check(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message(), "parse error: Adresse im lokalen Netz gesperrt: " + host) << url;
  }
  EXPECT_EQ(web_guard::check("ftp://example.org/").error().message(), "parse error: nur http(s)-URLs");

  // Only the listed loopback host and port pass, and only to loopback.
  ScopedEnv allow(web_guard::kAllowLocalEnv, "127.0.0.1:4711,10.0.0.1:80,localhost:4712");
  EXPECT_TRUE(web_guard::check("http://127.0.0.1:4711/a"));
  EXPECT_TRUE(web_guard::check("http://localhost:4712/"));
  // Port 4712 is listed for localhost only; an entry counts as a pair of host and port.
  EXPECT_FALSE(web_guard::check("http://127.0.0.1:4712/"));
  EXPECT_FALSE(web_guard::check("http://10.0.0.1/"));
}

// Pages on a fake server the guard lets through.
struct Site {
  FakeHttp server;
  // Must stay below server: members are initialised in the order of declaration, and this one
  // needs the server's address.
  ScopedEnv allow{web_guard::kAllowLocalEnv, server.address()};
  std::string url(const std::string& path) const { return server.base_url() + path; }
  void page(const std::string& path, std::string body, const std::string& type = "text/html") {
    // The handler runs after page() has returned, so it owns copies of the body and the type.
    server.server().Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  void redirect(const std::string& path, const std::string& to, int status = 302) {
    server.server().Get(path, [to, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", to);
    });
  }
};

TEST(ReadPage, TextRedirectsAndCaps) {
  Site site;
  CancelToken cancel;
  site.page("/a", "<html><body><h1>Titel</h1><script>x()</script><p>Text &amp; mehr</p></body></html>");
  EXPECT_EQ(read_page(site.url("/a"), cancel).value(), "Titel Text & mehr");

  // The literal is split because a hex escape swallows every hex digit after it, and "e" is one.
  // FC and DF are "ü" and "ß" in ISO-8859-1, so the charset of the header has to be honoured to
  // get UTF-8 out.
  site.page("/latin",
            "<p>Gr\xfc\xdf"
            "e</p>",
            "text/html; charset=ISO-8859-1");
  EXPECT_EQ(read_page(site.url("/latin"), cancel).value(), "Gr\u00fc\u00dfe");

  // The limit is 12,000 bytes. After 11,999 of them the two bytes of "ä" would straddle it, so the
  // letter is dropped whole and no broken UTF-8 is left before the marker. Exactly 12,000 bytes,
  // as in /genau, pass without a marker.
  std::string long_text(11999, 'x');
  site.page("/lang", "<p>" + long_text + "\u00e4" + std::string(1000, 'y') + "</p>");
  EXPECT_EQ(read_page(site.url("/lang"), cancel).value(), long_text + "\n\u2026 [gek\u00fcrzt]");
  site.page("/genau", std::string(12000, 'z'));
  EXPECT_EQ(read_page(site.url("/genau"), cancel).value(), std::string(12000, 'z'));

  // A body beyond the cap is not read past it.
  site.page("/riesig", "<p>" + std::string(6u << 20, 'r') + "</p>");
  auto big = read_page(site.url("/riesig"), cancel);
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_TRUE(big->ends_with("[gek\u00fcrzt]"));

  // One chain tries three forms of Location: an absolute path, a full URL, and "a", which resolves
  // against /r3 to /a.
  site.redirect("/r1", "/r2");
  site.redirect("/r2", site.url("/r3"), 301);
  site.redirect("/r3", "a", 307);
  EXPECT_EQ(read_page(site.url("/r1"), cancel).value(), "Titel Text & mehr");

  // The routes lead from /k0 to /k6, so a read takes five hops from /k1 and six from /k0, one on
  // each side of the limit.
  for (int i = 0; i < 6; ++i) site.redirect("/k" + std::to_string(i), "/k" + std::to_string(i + 1));
  site.page("/k6", "Ende");
  EXPECT_EQ(read_page(site.url("/k1"), cancel).value(), "Ende");  // five redirects
  EXPECT_EQ(read_page(site.url("/k0"), cancel).error().message(), "network error: more than 5 redirects");

  const std::pair<std::string, std::string> refused[] = {
      {"http://127.0.0.2:" + site.server.address().substr(10) + "/",
       "parse error: Adresse im lokalen Netz gesperrt: 127.0.0.2"},
      {"http://localhost/", "parse error: Adresse im lokalen Netz gesperrt: localhost"},
      {"ftp://example.org/", "parse error: nur http(s)-URLs"},
      {"file:///etc/passwd", "parse error: nur http(s)-URLs"},
  };
  int n = 0;
  for (const auto& [to, message] : refused) {
    // Each case needs its own path, because the first handler registered for a path keeps
    // answering it.
    std::string from = "/weiter" + std::to_string(n++);
    site.redirect(from, to);
    auto r = read_page(site.url(from), cancel);
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error().message(), message) << to;
  }

  size_t before = site.server.requests().size();
  for (const char* url : {"HTTPS://example.org/", "ftp://example.org/", "javascript:alert(1)"})
    EXPECT_EQ(read_page(url, cancel).error().message(), "parse error: nur http(s)-URLs") << url;
  EXPECT_EQ(site.server.requests().size(), before);

  site.server.server().Get("/fehlt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  EXPECT_EQ(read_page(site.url("/fehlt"), cancel).error().message(), "provider returned HTTP 404: ");
}

TEST(ReadPage, WithoutTheOverrideTheTestServerIsLocal) {
  FakeHttp server;
  ScopedEnv none(web_guard::kAllowLocalEnv, std::nullopt);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/html"); });
  CancelToken cancel;
  EXPECT_EQ(read_page(server.base_url() + "/", cancel).error().message(),
            "parse error: Adresse im lokalen Netz gesperrt: 127.0.0.1");
  // The guard refuses before a request goes out, so the server has seen none.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HtmlNesting, PagesAreCutWhereTheirNestingGoesTooDeep) {
  auto repeat = [](std::string_view piece, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += piece;
    return s;
  };
  // The expected lengths follow the bound if it changes, but the last case has only 1000 pieces
  // and would no longer be cut with a bound above that.
  const size_t max = html_nesting::kMaxDepth;
  struct Case {
    const char* what;
    std::string html;
    size_t whole_or_cut;  // the length read
  };
  const std::string results =
      repeat("<div class=\"r\"><h2><a class=\"result__a\" href=\"x\">T</a></h2><br></div>", 2000);
  // A cut falls just before the tag that would go one level too deep. An ignored "</span>" leaves
  // both its span and its div open, so each 18-byte piece adds two levels and max / 2 pieces fit.
  // In the last case each piece leaves one more "<b>" counted: after max - 1 pieces the next "<p>"
  // reaches the bound with its 3 bytes, and the "<b>" behind it is too much.
  const Case cases[] = {
      {"well-formed results", results, results.size()},
      {"nested to the bound", repeat("<div>", max) + repeat("</div>", max), max * 11},
      {"one level more", repeat("<div>", max + 1) + repeat("</div>", max + 1), max * 5},
      {"paragraphs that close each other", repeat("<p>x", 100'000), 100'000 * 4},
      {"void elements and comments", repeat("<br><img src=a><!-- <div> -->", 10'000), 10'000 * 29},
      {"markup inside a script", "<script>" + repeat("<div>", 1000) + "</script>", 8 + 5000 + 9},
      // An end tag the tree builder ignores closes nothing here either.
      {"ends that do not reach", repeat("<span><div></span>", 1000), 18 * (max / 2)},
      // Formatting the builder reopens after a paragraph's end stays counted.
      {"reopened formatting", repeat("<p><b id=1>x</p>y", 1000), 17 * (max - 1) + 3},
  };
  for (const auto& c : cases) {
    auto read = html_nesting::within_depth(c.html, max, {});
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, c.whole_or_cut) << c.what;
  }
  // A long scan asks whether to go on.
  EXPECT_FALSE(html_nesting::within_depth(repeat("<p>x", 100'000), max, [] { return true; }));
}

TEST(ParseDdgHtml, AStopEndsTheParseAndItsMemoryIsFreed) {
  std::string page = "<html><body>" + result("https://a.example/", "Eins", "");
  for (int i = 0; i < 6000; ++i) page += "<b>x</b>";
  ASSERT_LT(page.size(), 64u * 1024);  // read by the tree builder only
  // A stop gives no value at all, which callers can tell from a page without hits. The 6000 pieces
  // of 8 bytes keep the page near 48,000 bytes, under the size asserted above.
  EXPECT_FALSE(parse_ddg_html(page, [] { return true; }));
  auto read = parse_ddg_html(page, [] { return false; });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1u);
}

TEST(WebSearch, ANestedResultsPageIsReadToItsBoundAndACancelStopsTheSearch) {
  FakeHttp server;
  ScopedEnv base("NIMBRA_WEB_SEARCH_BASE_URL", server.base_url() + "/");
  // A hit, then 200,000 nested elements (1.2 MB) with another hit inside.
  std::string page = "<html><body>" + result("https://a.example/", "Eins", "Text");
  for (int i = 0; i < 200'000; ++i) page += "<div>";
  // This hit lies beneath far more open elements than the bound allows, so it must not appear in
  // the answer.
  page += result("https://deep.example/", "Tief", "");
  server.server().Get("/html/", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("q") == "stau") {
      // Sends the head and then nothing, until the test ends.
      res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
        sink.write("<html>", 6);
        // Stalls for up to 600 times 50 ms, 30 seconds, but leaves early once the client has hung
        // up, so that the server can shut down.
        for (int i = 0; i < 600 && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      });
      return;
    }
    res.set_content(page, "text/html");
  });

  for (const char* query : {"tief", "stau"}) {
    SCOPED_TRACE(query);
    CancelToken cancel;
    auto started = std::chrono::steady_clock::now();
    // The search blocks, so it runs on a thread of its own and the test cancels it from here.
    // cancel must be declared before answer: the future waits in its destructor, and until then
    // the task uses cancel by reference.
    auto answer = std::async(std::launch::async, [&] { return search(query, cancel); });
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) cancel.cancel();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the search did not stop";
    auto r = answer.get();
    if (std::string(query) == "stau") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), std::string("network error: ") + http_client::kCancelled);
      // Below the 30 seconds for which the server stalls, so it was the cancel that ended the
      // search and not the server giving up.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    } else if (r) {
      // Done before the cancel: the page up to where it nests too deep.
      EXPECT_EQ(*r, "1. Eins\n   https://a.example/\n   Text");
    } else {
      EXPECT_EQ(r.error().message(), std::string("network error: ") + http_client::kCancelled);
    }
  }
}

TEST(LocalDispatch, WebSwitchFieldsAndFaults) {
  testing::TempDir vault;
  CancelToken cancel;
  commands::LocalDispatch off(vault.path(), false, cancel);
  // The empty arguments bring no complaint about a missing field: the switch is looked at first.
  EXPECT_EQ(off.call("search_web", nlohmann::ordered_json::object()).text, commands::kWebOff);
  EXPECT_TRUE(off.call("read_webpage", {{"url", "https://example.org"}}).is_error);
  EXPECT_EQ(off.call("list_notes", nlohmann::ordered_json::object()).text, "(keine Notizen)");
  commands::VaultDispatch vault_only(vault.path());
  EXPECT_EQ(vault_only.call("search_web", {{"query", "x"}}).text, "Unbekanntes Werkzeug: search_web");

  commands::LocalDispatch on(vault.path(), true, cancel);
  EXPECT_EQ(on.call("search_web", {{"q", "x"}}).text, "Fehlendes Feld `query`.");
  // A value of the wrong type is treated like a missing one.
  EXPECT_EQ(on.call("read_webpage", {{"url", 3}}).text, "Fehlendes Feld `url`.");
  auto refused = on.call("read_webpage", {{"url", "ftp://x"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, "parse error: nur http(s)-URLs");

  // An exception must come back as an error result and not reach the caller. The return type is
  // spelt out because a body that only throws would be deduced as void.
  auto crashed = commands::block_on_web([]() -> std::expected<std::string, KiError> { throw std::runtime_error("x"); });
  EXPECT_EQ(crashed.text, commands::kWebThreadCrashed);
  EXPECT_TRUE(crashed.is_error);
  auto fine = commands::block_on_web([]() -> std::expected<std::string, KiError> { return "gut"; });
  EXPECT_EQ(fine.text, "gut");
  EXPECT_FALSE(fine.is_error);
}

}  // namespace
}  // namespace nimbra::ki::websearch
