/*
 * Talks to the photo library over HTTP: searches photos, downloads a chosen image and reports the
 * download. Each of the three calls builds its own OneRequest and gets a response stream from it;
 * search and download_bytes then turn a status outside 200 to 299 into an UnsplashError and read
 * the body through read_capped. The search address is built from the API origin, while the other
 * two calls accept an address only after checked_url has matched it against the expected origin.
 * For the page, payload turns an error into JSON.
 */
#include "backgrounds/unsplash.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "nb_core/byte_size.hpp"
#include "nb_core/log.hpp"
#include "nb_core/redact.hpp"
#include "nb_core/unicode.hpp"
#include "providers/cancel.hpp"
#include "providers/http_client.hpp"

namespace nimbra::unsplash {
namespace {

namespace http = ki::http_client;
using Kind = UnsplashError::Kind;

auto logger() { return nb_core::log::get("nimbra::unsplash"); }

// A body read up to `cap` bytes; `over` when the answer had more.
struct CappedBody {
  std::string bytes;
  bool over = false;
};

std::expected<CappedBody, std::string> read_capped(http::Stream& answer, size_t cap) {
  CappedBody body;
  while (true) {
    auto piece = answer.next_piece();
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return body;
    // The bytes held never exceed cap, so this cannot wrap below zero. With a cap of 10 and 8
    // bytes held, a piece of 5 adds 2 and sets over; a piece of 2 fills the body exactly, and over
    // stays false unless more follows.
    const size_t room = cap - body.bytes.size();
    if ((*piece)->size() > room) {
      body.bytes.append(**piece, 0, room);
      body.over = true;
      return body;
    }
    body.bytes += **piece;
  }
}

// The first `n` characters of `text` (invalid UTF-8 replaced first).
std::string first_chars(std::string_view text, size_t n) {
  std::string valid = nb_core::unicode::lossy_utf8(text);
  size_t chars = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character. For "aéb" and n = 2 the cut falls at
    // the b, byte index 3, so both bytes of é are kept.
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return valid.substr(0, i);
  }
  return valid;
}

// A client for one request: the settings' limit over the whole exchange.
// The answer's stream must not outlive it.
struct OneRequest {
  explicit OneRequest(const ClientSettings& settings) {
    client.set_timeouts({settings.timeout, settings.timeout, settings.timeout, settings.timeout});
  }
  std::expected<http::Stream, std::string> get(const std::string& url, std::vector<http::Header> headers) {
    static const ki::CancelToken never;
    return client.open(http::Request{"GET", url, std::move(headers), {}}, never);
  }
  http::Client client;
};

http::Header key_header(const ClientSettings& settings) {
  return {"Authorization", "Client-ID " + settings.access_key, true};
}

bool success(uint16_t status) { return status >= 200 && status <= 299; }

// One or more decimal digits that fit 64 bits.
std::optional<uint64_t> decimal(std::string_view value) {
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests that n * 10 + digit fits without computing it: 18446744073709551615 passes, while
    // 18446744073709551616 is refused at its last digit, since (UINT64_MAX - 6) / 10 is one less
    // than n.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::string UnsplashError::message() const {
  switch (kind) {
    case Kind::NotConfigured:
      return "Unsplash access key not configured";
    case Kind::InvalidKey:
      return "invalid Unsplash access key";
    case Kind::RateLimit:
      return "Unsplash rate limit exceeded";
    case Kind::Http:
      return fmt::format("Unsplash returned HTTP {}", status);
    case Kind::Network:
      return "network error: " + detail;
    case Kind::Parse:
      return "parse error: " + detail;
  }
  return {};
}

std::string_view UnsplashError::kind_name() const {
  switch (kind) {
    case Kind::NotConfigured:
      return "not_configured";
    case Kind::InvalidKey:
      return "invalid_key";
    case Kind::RateLimit:
      return "rate_limit";
    case Kind::Http:
      return "http";
    case Kind::Network:
      return "network";
    case Kind::Parse:
      return "parse";
  }
  return {};
}

Json payload(const UnsplashError& e) {
  Json j = Json::object();
  j["kind"] = e.kind_name();
  j["message"] = e.message();
  if (e.kind == Kind::RateLimit && e.retry_after) j["retryAfter"] = *e.retry_after;
  return j;
}

Json payload_of_message(std::string message) {
  Json j = Json::object();
  j["kind"] = "parse";
  j["message"] = std::move(message);
  return j;
}

namespace urlencoding {
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: for a byte from 0x80 up, a signed char would make c >> 4 negative
  // and index outside kHex. A space becomes %20 and ü (C3 BC) becomes %C3%BC.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}
}  // namespace urlencoding

std::optional<uint64_t> parse_retry_after(std::string_view value) {
  // Only one sign is dropped: "+60" gives 60, "++60" gives nothing.
  if (value.starts_with('+')) value.remove_prefix(1);
  return decimal(value);
}

UnsplashError classify_error_response(http::Stream& answer, const std::string& access_key) {
  const uint16_t status = answer.status();
  if (status == 401) return {Kind::InvalidKey};
  if (status == 429) {
    auto reset = answer.header("x-ratelimit-reset");
    UnsplashError e{Kind::RateLimit, reset ? parse_retry_after(*reset) : std::nullopt};
    (void)read_capped(answer, kMaxErrorBodyBytes);
    return e;
  }
  // A failed read leaves the text empty, and the status is still logged and returned.
  auto body = read_capped(answer, kMaxErrorBodyBytes);
  // Secrets are removed before the text is shortened; cutting first could leave part of a key that
  // no longer matches.
  const std::string text = nb_core::redact::without_secrets(body ? body->bytes : std::string(), {access_key});
  logger()->warn("unsplash HTTP {}: {}", status, first_chars(text, kLoggedBodyChars));
  return {Kind::Http, std::nullopt, status};
}

std::expected<std::vector<UnsplashImage>, UnsplashError> search(const ClientSettings& settings, std::string_view query,
                                                                uint32_t page, uint32_t per_page) {
  if (settings.access_key.empty()) return std::unexpected(UnsplashError{Kind::NotConfigured});
  per_page = std::clamp<uint32_t>(per_page, 1, kResultsPerPage);
  page = std::max<uint32_t>(page, 1);
  // Encoding keeps the query inside its own parameter: "a&page=9" becomes a%26page%3D9.
  const std::string address = fmt::format("{}/search/photos?query={}&page={}&per_page={}", settings.origins.api.text(),
                                          urlencoding::encode(query), page, per_page);
  // Declared before answer, so it is destroyed after it and the client outlives the stream.
  OneRequest request(settings);
  auto answer = request.get(address, {key_header(settings), {"Accept-Version", "v1"}});
  if (!answer) return std::unexpected(UnsplashError::network(answer.error()));
  if (!success(answer->status())) return std::unexpected(classify_error_response(*answer, settings.access_key));
  auto body = read_capped(*answer, kMaxSearchReplyBytes);
  if (!body) return std::unexpected(UnsplashError::parse(body.error()));
  // Checked before parsing: a reply cut at the cap would otherwise surface as a misleading JSON
  // error.
  if (body->over)
    return std::unexpected(UnsplashError::parse("reply larger than " + nb_core::byte_size_text(kMaxSearchReplyBytes)));
  auto results = search_results_from_text(body->bytes);
  // The reader's message may quote the reply.
  if (!results)
    return std::unexpected(
        UnsplashError::parse(nb_core::redact::without_secrets(results.error(), {settings.access_key})));
  return std::move(*results);
}

std::expected<std::string, UnsplashError> download_bytes(const ClientSettings& settings, std::string_view address) {
  // From here on only the rebuilt url is requested, not the address text itself. No key is needed
  // or sent for images.
  auto url = checked_url(address, settings.origins.images);
  if (!url)
    return std::unexpected(
        UnsplashError::network(fmt::format("refusing to download from non-Unsplash host: {}", address)));
  OneRequest request(settings);
  auto answer = request.get(*url, {});
  if (!answer) return std::unexpected(UnsplashError::network(answer.error()));
  if (!success(answer->status())) return std::unexpected(classify_error_response(*answer, settings.access_key));
  const std::string too_large = "image larger than " + nb_core::byte_size_text(kMaxImageBytes);
  // An announced length lets an oversized image be refused before its body is read. A missing or
  // unreadable length is no error; read_capped enforces the same limit on the bytes that really
  // arrive.
  if (auto length = answer->header("content-length")) {
    auto announced = decimal(*length);
    if (announced && *announced > kMaxImageBytes) return std::unexpected(UnsplashError::network(too_large));
  }
  auto body = read_capped(*answer, kMaxImageBytes);
  if (!body) return std::unexpected(UnsplashError::network(body.error()));
  if (body->over) return std::unexpected(UnsplashError::network(too_large));
  return std::move(body->bytes);
}

void trigger_download_endpoint(const ClientSettings& settings, std::string_view address) {
  auto url = checked_url(address, settings.origins.api);
  if (!url) {
    logger()->warn("unsplash download-trigger: refusing non-Unsplash host");
    return;
  }
  OneRequest request(settings);
  // Only a failed exchange is logged, at debug level; neither status nor body is looked at, and
  // the caller learns nothing of the outcome.
  auto answer = request.get(*url, {key_header(settings)});
  if (!answer) logger()->debug("unsplash download-trigger ping failed: {}", answer.error());
}

}  // namespace nimbra::unsplash
