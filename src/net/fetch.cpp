/*
 * Fetches a URL through libcurl, with a fresh handle for each address. run loops over hops:
 * libcurl feeds a Hop header lines and body pieces, then the loop either returns the collected
 * Head or checks the Location and goes round again. Hop carries the state between that loop and
 * its two callbacks. get builds on run and gathers the body under a size limit.
 */
#include "net/fetch.hpp"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "nb_core/byte_size.hpp"

namespace nimbra::net::fetch {
namespace {

// One request to one address.
struct Hop {
  const HeadFn& on_head;
  const BodyFn& on_body;
  bool may_follow = false;
  Head head;
  bool follow = false;   // a redirect to follow: the body is dropped
  bool stopped = false;  // a callback stopped the transfer

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Hop*>(self_ptr);
    std::string_view line(data, size * n);
    if (auto status = status_line(line)) {
      // One request can bring several heads, such as 100 and then 200, so each status line clears
      // what the earlier head left.
      self->head.status = *status;
      self->head.headers.clear();
      self->head.length.reset();
      return size * n;
    }
    if (head_end(line)) {
      if (self->head.status < 200) return size * n;  // an interim answer
      // A redirect without a Location, or one past the hop limit, falls through and reaches
      // on_head as the final answer.
      if (self->may_follow && is_redirect(self->head.status) && self->head.header("location")) {
        self->follow = true;
        return size * n;
      }
      if (self->on_head(self->head) == Take::Stop) {
        // Returning 0 makes libcurl abort with an error; the flag lets run tell this stop from a
        // real failure.
        self->stopped = true;
        return 0;
      }
      return size * n;
    }
    auto header = header_line(line);
    if (!header) return size * n;
    std::string name = lower(header->first);
    std::string value(header->second);
    if (name == "content-length") {
      uint64_t v = 0;
      // The whole value must be a number that fits 64 bits: "1024" is taken, "12a" or an empty
      // value leaves length untouched.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec == std::errc() && end == value.data() + value.size()) self->head.length = v;
    }
    self->head.headers.emplace_back(std::move(name), std::move(value));
    return size * n;
  }

  static size_t on_data(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Hop*>(self_ptr);
    if (self->follow) return size * n;
    if (self->on_body(std::string_view(data, size * n)) == Take::Stop) {
      self->stopped = true;
      return 0;
    }
    return size * n;
  }
};

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::expected<Head, std::string> run(const std::string& url, const Options& opts, const HeadFn& on_head,
                                     const BodyFn& on_body) {
  init_curl();
  if (auto refusal = refuse_url(url)) return std::unexpected(*refusal);
  std::string current = url;
  for (int hops = 0;; ++hops) {
    // With max_redirects 2, hops 0 and 1 may follow and a redirect from the third request is
    // returned as the answer; 0 follows none.
    Hop hop{on_head, on_body, hops < opts.max_redirects};
    hop.head.url = current;
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return std::unexpected("the HTTP client failed to start");
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    // Compared with the first URL, not the previous hop: credentials are left out on a foreign
    // origin and sent again if the chain returns home.
    const bool home = same_origin(current, url);
    curl_slist* list = nullptr;
    for (const auto& h : opts.headers)
      if (home || !credential(h)) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    List headers(list, &curl_slist_free_all);
    CURL* c = easy.get();
    configure(c, current);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
    if (opts.total_timeout.count() > 0)
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.total_timeout.count()));
    if (opts.stall_timeout.count() > 0) {
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stall_timeout.count()));
    }
    if (opts.head_only) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Hop::on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    CURLcode rc = curl_easy_perform(c);
    // Must come before the rc test, since a callback's stop also surfaces as a libcurl error.
    if (hop.stopped) return hop.head;
    if (rc != CURLE_OK) return std::unexpected(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    if (!hop.follow) return hop.head;
    auto next = redirect_target(current, *hop.head.header("location"));
    if (!next) return std::unexpected(fmt::format("invalid redirect address: {}", *hop.head.header("location")));
    if (auto refusal = refuse_redirect(*next, opts.redirects_https_only)) return std::unexpected(*refusal);
    current = std::move(*next);
  }
}

std::expected<Whole, std::string> get(const std::string& url, const Options& opts, size_t max_body) {
  Whole out;
  bool too_large = false;
  auto head = run(
      url, opts, [](const Head&) { return Take::More; },
      [&](std::string_view piece) {
        // With max_body 10 and 8 bytes held, a piece of 2 still fits; a piece of 3 stops the
        // transfer and none of it is added.
        if (out.body.size() + piece.size() > max_body) {
          too_large = true;
          return Take::Stop;
        }
        out.body.append(piece);
        return Take::More;
      });
  if (!head) return std::unexpected(head.error());
  // run reports a stopped transfer as a success, so the flag has to turn it into an error.
  if (too_large) return std::unexpected("answer larger than " + nb_core::byte_size_text(max_body));
  out.head = std::move(*head);
  return out;
}

}  // namespace nimbra::net::fetch
