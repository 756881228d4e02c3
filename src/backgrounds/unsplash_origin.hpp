#pragma once
// Where the photo library's requests may go. The access key goes only to the
// API origin and image bytes come only from the image origin, each compared
// as a whole origin (scheme, exact host, port, no user info), and every
// request is sent to an address rebuilt from the parts that were checked, so
// the address checked is the address contacted.
//
// Tests point both origins at fake services on this machine with
// NIMBRA_UNSPLASH_API_BASE and NIMBRA_UNSPLASH_IMAGE_ORIGIN, read once at
// first use. Only loopback origins count (http or https, 127.x.x.x,
// localhost or [::1], with a port): any other value makes the program ignore
// both with a warning, so no build can be pointed elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::unsplash {

struct Origin {
  std::string scheme;  // "https" or "http"
  std::string host;    // lower case; "[::1]" for IPv6
  uint16_t port = 0;   // 0: the scheme's default port
  // "https://api.unsplash.com", "http://127.0.0.1:8080".
  std::string text() const;
  bool operator==(const Origin&) const = default;
};

struct Origins {
  Origin api{"https", "api.unsplash.com", 0};
  Origin images{"https", "images.unsplash.com", 0};
  bool operator==(const Origins&) const = default;
};

// The origins from the two override values (none: not set). A warning text
// comes back when a value was refused; then both defaults are used.
struct OriginChoice {
  Origins origins;
  std::optional<std::string> warning;
};
OriginChoice choose_origins(const std::optional<std::string>& api_base, const std::optional<std::string>& image_origin);

// The origins in force for this run (the environment read on first use, the
// warning logged then).
const Origins& configured_origins();

// The page's content-security policy with `images` among its img-src
// sources, so the thumbnails of a test origin show too.
std::string policy_with_image_origin(std::string_view policy, const Origin& images);

// `text` as an origin when it is exactly a loopback origin with a port
// ("http://127.0.0.1:4711", a final "/" allowed), else nothing.
std::optional<Origin> parse_loopback_origin(std::string_view text);

// The address to contact for `address` when it lies on `origin`: https (or
// the origin's scheme), the origin's host in any letter case, no port or the
// origin's own, no user name or password. Built from the checked parts; the
// fragment is dropped. Nothing when the address is refused.
std::optional<std::string> checked_url(std::string_view address, const Origin& origin);

}  // namespace nimbra::unsplash
