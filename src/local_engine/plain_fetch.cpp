/*
 * Fetches a URL with libcurl, one request at a time, and follows redirects in its own loop, so
 * that each new address passes the same check and proxy choice as the first. While a request runs,
 * libcurl's callbacks gather the header lines into a Head, hand it over at the blank line that
 * ends them, then pass the body on in pieces. An answer whose redirect is followed reaches neither
 * of the caller's functions. Either function may end the transfer early, which counts as a
 * success. `get` builds on `run` and collects the whole body in memory up to a limit.
 */
#include "local_engine/plain_fetch.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "providers/http_client.hpp"

namespace nimbra::ki::fetch {
namespace {

constexpr const char* kUserAgent = "Nimbra/" NIMBRA_VERSION;

// Changes only ASCII letters, so the result does not depend on the locale and other bytes stay as
// they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// `location` resolved against `base`; nothing when it is not a URL.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  // Setting a second URL on a handle that already holds one resolves it against the first: path
  // /a/b with location "c" becomes /a/c.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// One request to one address.
struct Hop {
  // `run` fills the first three fields by position, so their order matters.
  const HeadFn& on_head;
  const BodyFn& on_body;
  bool may_follow = false;
  Head head;
  bool follow = false;  // a redirect to follow: the body is dropped
  bool stopped = false;  // a callback stopped the transfer

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Hop*>(self_ptr);
    std::string_view line(data, size * n);
    // One request can bring several answers, such as an interim one before the final one, so a
    // status line clears what the previous answer left. At most three digits are read: 2, 20, 200.
    if (line.starts_with("HTTP/")) {
      self->head.status = 0;
      self->head.headers.clear();
      self->head.length.reset();
      auto sp = line.find(' ');
      if (sp != std::string_view::npos)
        for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
          self->head.status = static_cast<uint16_t>(self->head.status * 10 + (line[i] - '0'));
      return size * n;
    }
    if (trim(line).empty()) {
      if (self->head.status < 200) return size * n;  // an interim answer
      // A redirect without a location, or one past the limit, goes to the caller like an ordinary
      // answer.
      if (self->may_follow && self->head.status >= 300 && self->head.status <= 399 && self->head.header("location")) {
        self->follow = true;
        return size * n;
      }
      if (self->on_head(self->head) == Take::Stop) {
        self->stopped = true;
        // Returning less than was offered makes libcurl abort; `stopped` lets `run` tell this from
        // a real failure.
        return 0;
      }
      return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name = lower(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (name == "content-length") {
      uint64_t v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // The whole value must be a number that fits: "12, 12" leaves the length unset, though the
      // header itself is still kept.
      if (ec == std::errc() && end == value.data() + value.size()) self->head.length = v;
    }
    self->head.headers.emplace_back(std::move(name), std::move(value));
    return size * n;
  }

  static size_t on_data(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Hop*>(self_ptr);
    // The piece is reported as consumed so that the transfer still ends normally.
    if (self->follow) return size * n;
    if (self->on_body(std::string_view(data, size * n)) == Take::Stop) {
      self->stopped = true;
      return 0;
    }
    return size * n;
  }
};

}  // namespace

// Compares exactly, so `name` must be lower case, as `on_header` stores names. The first of
// repeated headers wins.
std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::expected<Head, std::string> run(const std::string& url, const Options& opts, const HeadFn& on_head,
                                     const BodyFn& on_body) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string current = url;
  for (int hops = 0;; ++hops) {
    if (auto refusal = http_client::refuse_url(current)) return std::unexpected(*refusal);
    // With max_redirects 2, hops 0 and 1 may follow and the third answer is delivered whatever its
    // status.
    Hop hop{on_head, on_body, hops < opts.max_redirects};
    hop.head.url = current;
    CURL* easy = curl_easy_init();
    char errbuf[CURL_ERROR_SIZE];
    // An empty buffer after a failure means that libcurl left no text, and the general text for
    // the code is used.
    errbuf[0] = '\0';
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : opts.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, http_client::kNoProxy);
    // An empty proxy text also overrides a proxy set in the environment.
    if (http_client::local_url(current)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
    if (opts.total_timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.total_timeout.count()));
    // Less than one byte per second over this time ends the transfer. The count is passed on as
    // seconds, while the other two limits are passed as milliseconds.
    if (opts.stall_timeout.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stall_timeout.count()));
    }
    if (opts.head_only) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // libcurl does not copy the list, so it has to live until the transfer is over.
    curl_slist_free_all(headers);
    // Comes before the check of `rc`, because a wanted stop also makes the transfer fail.
    if (hop.stopped) return hop.head;
    if (rc != CURLE_OK) return std::unexpected(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    if (!hop.follow) return hop.head;
    auto next = resolve(current, *hop.head.header("location"));
    if (!next) return std::unexpected(fmt::format("invalid redirect address: {}", *hop.head.header("location")));
    current = std::move(*next);
  }
}

std::expected<Whole, std::string> get(const std::string& url, const Options& opts, size_t max_body) {
  Whole out;
  bool too_large = false;
  auto head = run(
      url, opts, [](const Head&) { return Take::More; },
      [&](std::string_view piece) {
        // A piece that would cross the limit is not added: with a limit of 10 and 8 bytes held, 2
        // more fit and 3 stop the transfer.
        if (out.body.size() + piece.size() > max_body) {
          too_large = true;
          return Take::Stop;
        }
        out.body.append(piece);
        return Take::More;
      });
  if (!head) return std::unexpected(head.error());
  // `run` reports the stop as a success, so only this flag shows that the body is incomplete.
  if (too_large) return std::unexpected(fmt::format("answer larger than {} bytes", max_body));
  out.head = std::move(*head);
  return out;
}

}  // namespace nimbra::ki::fetch
