#pragma once
// The errors of the assistant's provider layer: a fixed code for the page and
// an English display text, which may carry a message of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::ki {

class KiError {
 public:
  enum class Kind {
    NoKey,
    InvalidKey,
    RateLimit,
    PrivacyBlocked,
    Unavailable,
    Http,
    Network,
    Truncated,
    Parse,
    Keychain,
    DailyLimit,
    Stalled,
    Overloaded
  };

  static KiError no_key() { return KiError(Kind::NoKey); }
  static KiError invalid_key(std::string why = {}) { return KiError(Kind::InvalidKey, std::move(why)); }
  static KiError rate_limit() { return KiError(Kind::RateLimit); }
  static KiError privacy_blocked() { return KiError(Kind::PrivacyBlocked); }
  static KiError unavailable(std::string m) { return KiError(Kind::Unavailable, std::move(m)); }
  static KiError http(uint16_t status, std::string body) { return KiError(Kind::Http, std::move(body), status); }
  static KiError network(std::string m) { return KiError(Kind::Network, std::move(m)); }
  static KiError truncated(std::string m) { return KiError(Kind::Truncated, std::move(m)); }
  static KiError parse(std::string m) { return KiError(Kind::Parse, std::move(m)); }
  static KiError keychain(std::string m) { return KiError(Kind::Keychain, std::move(m)); }
  // The day's `limit` of requests to cloud models is used up.
  static KiError daily_limit(uint32_t limit) { return KiError(Kind::DailyLimit, std::to_string(limit)); }
  // The provider sent nothing for `waited` ("180 s"): it was reached, and
  // then left the request without an answer.
  static KiError stalled(std::string waited) { return KiError(Kind::Stalled, std::move(waited)); }
  // The service is too busy to answer now (HTTP 529, an "overloaded" error);
  // `detail` is its own word on it, if any.
  static KiError overloaded(std::string detail = {}) { return KiError(Kind::Overloaded, std::move(detail)); }

  Kind kind_of() const { return kind_; }
  // The code the page branches on: "no_key", "invalid_key", ….
  std::string_view kind() const;
  // The display text, e.g. "network error: {message}".
  std::string message() const;
  // The text carried by the variant (the body for Http).
  const std::string& detail() const { return detail_; }
  uint16_t status() const { return status_; }
  // The same error with `secrets` and credentials removed from its text
  // (nb_core::redact), for an error whose text came from a server.
  KiError without_secrets(const std::vector<std::string>& secrets) const;

 private:
  explicit KiError(Kind k, std::string detail = {}, uint16_t status = 0)
      : kind_(k), detail_(std::move(detail)), status_(status) {}
  Kind kind_;
  std::string detail_;
  uint16_t status_;
};

// The error of an HTTP exchange with a provider that failed with the
// client's `error` text: Stalled for a stall, Truncated past the total limit,
// InvalidKey for a key that is no header value, else Network.
KiError transfer_error(std::string_view error);

// {"code": kind, "message": display text}, keys in this order.
nlohmann::ordered_json to_dto(const KiError& e);

// How many characters of a refused answer's body an Http error keeps, and how
// many of those the log line shows.
inline constexpr size_t kHttpBodyChars = 500;
inline constexpr size_t kHttpLogChars = 300;
// Enough bytes of a body for kHttpBodyChars characters, whatever their width.
inline constexpr size_t kHttpBodyBytes = kHttpBodyChars * 4;

// The error for an answer whose status is outside 200 to 299, given the
// start of its body (invalid UTF-8 replaced, `secrets` of the request and
// every credential removed): 401 and 403 InvalidKey, 429 RateLimit, 529
// Overloaded, anything else Http with the first 500 characters, after a log warning
// "ki HTTP {status}: {first 300 characters}".
// The message of a service's error object ({"error": {"message": …}} or
// {"error": "…"}), nothing when `body` holds none.
std::optional<std::string> service_message(std::string_view body);

KiError classify_http(uint16_t status, std::string_view body, const std::vector<std::string>& secrets);

// The first `n` characters (code points) of valid UTF-8 `s`.
std::string_view first_chars(std::string_view s, size_t n);

}  // namespace nimbra::ki
