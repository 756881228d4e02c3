/*
 * Decides which origins the photo library's addresses may have. The API and image origins are
 * settled once by configured_origins, from two environment variables or the defaults; checked_url
 * then holds an address against one origin and rebuilds it from that origin. Both kinds of text
 * are taken apart by libcurl's URL API through parse and part. The image origin can also be added
 * to a page's content policy, so that its pictures may load.
 */
#include "backgrounds/unsplash_origin.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "net/http_policy.hpp"

namespace nimbra::unsplash {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed address; nothing when the address has none.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The parsed address, refused when it does not parse or carries user info.
Url parse(std::string_view address) {
  Url u(curl_url());
  if (!u) return nullptr;
  std::string text(address);
  // With flags 0 curl does not guess a scheme, so a bare "host/path" is refused.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD)) return nullptr;
  return u;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string Origin::text() const {
  if (port == 0) return fmt::format("{}://{}", scheme, host);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

std::optional<Origin> parse_loopback_origin(std::string_view text) {
  Url u = parse(text);
  if (!u) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT);
  auto path = part(u.get(), CURLUPART_PATH);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || !port) return std::nullopt;
  // For a text without a path curl reports "/", so an origin passes with or without a final slash,
  // while one ending in /v1 is refused.
  if (part(u.get(), CURLUPART_QUERY) || part(u.get(), CURLUPART_FRAGMENT) || (path && *path != "/"))
    return std::nullopt;
  Origin o{*scheme, net::lower(*host), 0};
  if (!net::loopback_host(o.host)) return std::nullopt;
  const long value = std::strtol(port->c_str(), nullptr, 10);
  // 0 is refused because Origin uses it for the scheme's default port.
  if (value <= 0 || value > 65535) return std::nullopt;
  o.port = static_cast<uint16_t>(value);
  return o;
}

OriginChoice choose_origins(const std::optional<std::string>& api_base,
                            const std::optional<std::string>& image_origin) {
  OriginChoice choice;
  if (!api_base && !image_origin) return choice;
  std::optional<Origin> api = api_base ? parse_loopback_origin(*api_base) : choice.origins.api;
  std::optional<Origin> images = image_origin ? parse_loopback_origin(*image_origin) : choice.origins.images;
  // One unusable override discards both: a valid API base beside a refused image origin still
  // leaves both defaults and sets the warning. An override that is simply absent keeps its default
  // beside the other.
  if (!api || !images) {
    choice.warning = "photo library test origins ignored: only loopback origins with a port are allowed";
    return choice;
  }
  choice.origins = {*api, *images};
  return choice;
}

const Origins& configured_origins() {
  // The static initialiser runs once, on the first call, so later changes to the environment have
  // no effect and the warning is logged at most once.
  static const Origins origins = [] {
    auto choice = choose_origins(env("NIMBRA_UNSPLASH_API_BASE"), env("NIMBRA_UNSPLASH_IMAGE_ORIGIN"));
    if (choice.warning) nb_core::log::get("nimbra::unsplash")->warn("{}", *choice.warning);
    return choice.origins;
  }();
  return origins;
}

std::string policy_with_image_origin(std::string_view policy, const Origin& images) {
  std::string out(policy);
  const std::string source = images.text();
  const size_t at = out.find("img-src");
  if (at == std::string::npos) return out;
  // The directive ends at the next semicolon or at the end of the policy: "img-src 'self'; x"
  // becomes "img-src 'self' {source}; x".
  size_t end = out.find(';', at);
  if (end == std::string::npos) end = out.size();
  if (out.substr(at, end - at).find(" " + source) != std::string::npos) return out;
  out.insert(end, " " + source);
  return out;
}

std::optional<std::string> checked_url(std::string_view address, const Origin& origin) {
  Url u = parse(address);
  if (!u) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  // Only the address is lowered here, so an origin must be held in lower case to match.
  if (!scheme || net::lower(*scheme) != origin.scheme || !host || net::lower(*host) != origin.host) return std::nullopt;
  // An address without a port counts as having the scheme's default: for an https origin with port
  // 0, no port and :443 both match, and :8443 does not.
  const long wanted = origin.port ? origin.port : default_port(origin.scheme);
  const auto port = part(u.get(), CURLUPART_PORT);
  if (port && port->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if ((port ? std::strtol(port->c_str(), nullptr, 10) : default_port(origin.scheme)) != wanted) return std::nullopt;
  // The result takes scheme, host and port from the origin and only path and query from the
  // address, so a fragment is dropped.
  Url out(curl_url());
  if (!out) return std::nullopt;
  const std::string port_text = origin.port ? std::to_string(origin.port) : std::string();
  const auto path = part(u.get(), CURLUPART_PATH).value_or("/");
  const auto query = part(u.get(), CURLUPART_QUERY);
  bool ok = curl_url_set(out.get(), CURLUPART_SCHEME, origin.scheme.c_str(), 0) == CURLUE_OK &&
            curl_url_set(out.get(), CURLUPART_HOST, origin.host.c_str(), 0) == CURLUE_OK &&
            curl_url_set(out.get(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK &&
            (port_text.empty() || curl_url_set(out.get(), CURLUPART_PORT, port_text.c_str(), 0) == CURLUE_OK) &&
            (!query || curl_url_set(out.get(), CURLUPART_QUERY, query->c_str(), 0) == CURLUE_OK);
  if (!ok) return std::nullopt;
  return part(out.get(), CURLUPART_URL);
}

}  // namespace nimbra::unsplash
