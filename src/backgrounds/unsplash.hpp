#pragma once
// The photo library's client: the search, the download of a chosen image and
// the download report the service asks for, with their error form.
//
// Every request gets a client of its own (user agent "Nimbra/{version}",
// 10 seconds for the whole exchange, body included) and follows no redirect:
// a 3xx is an answer like any other status. The user's access key goes only
// into the `Authorization` header of requests to the API origin; it is never
// logged or put in a message. Bodies are read up to a cap and no further.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backgrounds/unsplash_origin.hpp"
#include "backgrounds/unsplash_records.hpp"

namespace nimbra::ki::http_client {
class Stream;
}

namespace nimbra::unsplash {

inline constexpr size_t kMaxImageBytes = 32u << 20;
inline constexpr size_t kMaxSearchReplyBytes = 8u << 20;
inline constexpr size_t kMaxErrorBodyBytes = 64u << 10;
inline constexpr uint32_t kResultsPerPage = 30;
// Characters of a failed answer's body that reach the log.
inline constexpr size_t kLoggedBodyChars = 200;

struct UnsplashError {
  enum class Kind { NotConfigured, InvalidKey, RateLimit, Http, Network, Parse };
  Kind kind;
  std::optional<uint64_t> retry_after;  // RateLimit only
  uint16_t status = 0;                  // Http only
  std::string detail;                   // Network and Parse

  static UnsplashError network(std::string why) { return {Kind::Network, std::nullopt, 0, std::move(why)}; }
  static UnsplashError parse(std::string why) { return {Kind::Parse, std::nullopt, 0, std::move(why)}; }

  // "Unsplash rate limit exceeded", "network error: {detail}", …
  std::string message() const;
  // "not_configured", "invalid_key", "rate_limit", "http", "network", "parse".
  std::string_view kind_name() const;
};

// The error object the page receives: {kind, message, retryAfter}, the last
// only for a rate limit that carries one (never null).
Json payload(const UnsplashError& e);
// The same for a failure of the program's own steps (kind "parse").
Json payload_of_message(std::string message);

struct ClientSettings {
  Origins origins;
  // The user's key; empty: not configured.
  std::string access_key;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

namespace urlencoding {
// Every byte but A–Z a–z 0–9 - . _ ~ as %XX (upper-case hex).
std::string encode(std::string_view text);
}  // namespace urlencoding

// The value of an `x-ratelimit-reset` header as the wait the page is told:
// one or more digits, optionally after one "+", fitting 64 bits.
std::optional<uint64_t> parse_retry_after(std::string_view value);

// The error for an answer whose status lies outside 200 to 299: 401 unread,
// 429 with its reset header (body read up to the cap and dropped), any other
// status logged with the start of its body, `access_key` and every
// credential removed from it.
UnsplashError classify_error_response(ki::http_client::Stream& answer, const std::string& access_key);

// One page of results. The page 0 counts as 1; the count is held to 1..30.
std::expected<std::vector<UnsplashImage>, UnsplashError> search(const ClientSettings& settings, std::string_view query,
                                                                uint32_t page, uint32_t per_page);

// The image at `address`, only from the image origin and at most
// kMaxImageBytes ("image larger than 32 MiB").
std::expected<std::string, UnsplashError> download_bytes(const ClientSettings& settings, std::string_view address);

// Tells the service that the photo was downloaded: a GET of the tracking
// address with the key, only on the API origin. Its answer is dropped; a
// failure or a refused address is only logged.
void trigger_download_endpoint(const ClientSettings& settings, std::string_view address);

}  // namespace nimbra::unsplash
