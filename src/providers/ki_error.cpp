/*
 * Turns what went wrong in an exchange with a provider into a KiError, and a KiError into a code
 * and a display text. Two classifiers create the errors: transfer_error reads the client's own
 * error text when the exchange itself broke, and classify_http reads the status and the start of
 * the body when the service refused. Text from a body has its secrets removed before it is
 * shortened, logged or stored. to_dto then packs both renderings for the page.
 */
#include "providers/ki_error.hpp"

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/redact.hpp"
#include "nb_core/unicode.hpp"
#include "providers/http_client.hpp"

namespace nimbra::ki {

// The switch has no default, so a compiler that checks enum switches can point out a Kind added
// without a code. The return after it serves only a value outside the enumeration.
std::string_view KiError::kind() const {
  switch (kind_) {
    case Kind::NoKey:
      return "no_key";
    case Kind::InvalidKey:
      return "invalid_key";
    case Kind::RateLimit:
      return "rate_limit";
    case Kind::PrivacyBlocked:
      return "privacy_blocked";
    case Kind::Unavailable:
      return "unavailable";
    case Kind::Http:
      return "http";
    case Kind::Network:
      return "network";
    case Kind::Truncated:
      return "truncated";
    case Kind::Parse:
      return "parse";
    case Kind::Keychain:
      return "keychain";
    case Kind::DailyLimit:
      return "daily_limit";
    case Kind::Stalled:
      return "stalled";
    case Kind::Overloaded:
      return "overloaded";
  }
  return "";
}

// detail_ plays a different part for each kind: the limit in digits for DailyLimit, the time
// waited for Stalled, the body for Http. daily_limit(50) gives "daily limit of 50 cloud requests
// reached". InvalidKey and Overloaded leave out the colon when there is no detail.
std::string KiError::message() const {
  switch (kind_) {
    case Kind::NoKey:
      return "no API key stored for this provider";
    case Kind::InvalidKey:
      return detail_.empty() ? "invalid or rejected API key" : "invalid or rejected API key: " + detail_;
    case Kind::RateLimit:
      return "rate limit exceeded";
    case Kind::PrivacyBlocked:
      return "note is marked ki-scan: false \u2014 cloud models are blocked for it";
    case Kind::Unavailable:
      return "provider unavailable: " + detail_;
    case Kind::Http:
      return fmt::format("provider returned HTTP {}: {}", status_, detail_);
    case Kind::Network:
      return "network error: " + detail_;
    case Kind::Truncated:
      return "response was cut off: " + detail_;
    case Kind::Parse:
      return "parse error: " + detail_;
    case Kind::Keychain:
      return "keychain error: " + detail_;
    case Kind::DailyLimit:
      return fmt::format("daily limit of {} cloud requests reached", detail_);
    case Kind::Stalled:
      return "no answer for " + detail_;
    case Kind::Overloaded:
      return detail_.empty() ? "provider is overloaded" : "provider is overloaded: " + detail_;
  }
  return {};
}

// The client reports failures as text, so the kind is recognised by the client's own prefix
// constants, and what follows the prefix becomes the detail: the stall prefix followed by "180 s"
// reads "no answer for 180 s".
KiError transfer_error(std::string_view error) {
  if (error.starts_with(http_client::kStallPrefix))
    return KiError::stalled(std::string(error.substr(http_client::kStallPrefix.size())));
  if (error.starts_with(http_client::kTimedOutPrefix))
    return KiError::truncated(
        fmt::format("no complete answer within {}", error.substr(http_client::kTimedOutPrefix.size())));
  // Compared whole and not by prefix, because this text has no variable part.
  if (error == http_client::kKeyNotHeaderValue)
    return KiError::invalid_key("the stored key holds a line break or another control character; store it again");
  return KiError::network(std::string(error));
}

nlohmann::ordered_json to_dto(const KiError& e) {
  return nlohmann::ordered_json{{"code", e.kind()}, {"message", e.message()}};
}

// Each round takes one lead byte and then every continuation byte (10xxxxxx) after it, so the cut
// never falls inside a character. For "aé", three bytes long, n = 1 gives one byte and n = 2 gives
// all three. The result is a view into `s` and must not outlive it.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

KiError KiError::without_secrets(const std::vector<std::string>& secrets) const {
  KiError out = *this;
  out.detail_ = nb_core::redact::without_secrets(detail_, secrets);
  return out;
}

std::optional<std::string> service_message(std::string_view body) {
  // With exceptions switched off, broken JSON comes back as a discarded value. A body cut off in
  // the middle of its object therefore yields no message.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto err = parsed.find("error");
  if (err == parsed.end()) return std::nullopt;
  if (err->is_string()) return err->get<std::string>();
  if (!err->is_object()) return std::nullopt;
  auto message = err->find("message");
  if (message == err->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

KiError classify_http(uint16_t status, std::string_view body, const std::vector<std::string>& secrets) {
  if (status == 401 || status == 403) return KiError::invalid_key();
  if (status == 429) return KiError::rate_limit();
  // The order matters: first_chars needs valid UTF-8, and a secret sliced by the cut would no
  // longer match as a whole, so both replacements come before it.
  std::string text = nb_core::redact::without_secrets(nb_core::unicode::lossy_utf8(body), secrets);
  std::string kept(first_chars(text, kHttpBodyChars));
  nb_core::log::get("nimbra::ki")->warn("ki HTTP {}: {}", status, first_chars(kept, kHttpLogChars));
  // Reads the message from the kept text, so it is already redacted. When none is found the detail
  // stays empty and the display text is the bare "provider is overloaded".
  if (status == 529) return KiError::overloaded(service_message(kept).value_or(""));
  return KiError::http(status, std::move(kept));
}

}  // namespace nimbra::ki
