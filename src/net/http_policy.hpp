#pragma once
// The rules every HTTP transfer of the program follows, whichever front end
// drives it (the assistant's client, the plain fetch of downloads and
// digests, the updater): user agent "Nimbra/{version}", only http(s), plain
// http only to this machine, libcurl never following a redirect by itself
// (a redirect is judged hop by hop here, and a credential never crosses to
// another origin), TLS verification as libcurl has it on, and no proxy ever
// for a request to this machine.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nimbra::net {

inline constexpr const char* kUserAgent = "Nimbra/" NIMBRA_VERSION;

// Hosts for which environment proxies are never used.
inline constexpr const char* kNoProxy = "127.0.0.1,localhost,::1";

struct Header {
  std::string name;
  std::string value;
  // The value is an API key: a refusal names it so, never its text.
  bool is_key = false;
};

// Whether `h` authenticates its sender: a key, or an Authorization or Cookie
// header. Such a header is sent only to the origin it was meant for.
bool credential(const Header& h);

// Whether `host` (as a URL names it) is this machine: 127.x.y.z written as
// four decimal numbers, localhost, ::1 (in brackets or not).
bool loopback_host(std::string_view host);
// Whether `url` names this machine (`loopback_host`): such a request is sent
// straight to it, never through a proxy, whatever the environment names (its
// exemptions know only some of the addresses taken here as this machine).
bool local_url(const std::string& url);
// Why `url` must not be requested: not http(s), or plain http to another
// machine; nothing when it may.
std::optional<std::string> refuse_url(const std::string& url);

// libcurl set up once for the process.
void init_curl();
// Sets the shared rules on a fresh handle for `url`: protocols, no redirect
// followed, the user agent, no signals, no proxy for this machine (nor for
// `direct`, a host the caller has checked and pinned itself).
void configure(CURL* easy, const std::string& url, bool direct = false);

// Whether `status` sends the client on to its Location (301, 302, 303, 307,
// 308; the other 3xx are answers).
bool is_redirect(uint16_t status);
// `location` resolved against `current`; nothing when it is no URL. A scheme
// libcurl does not speak still resolves, so that the caller's own check names it.
std::optional<std::string> redirect_target(const std::string& current, const std::string& location);
// Why the hop from `from` to `to` must not be taken: `to` refused by
// `refuse_url`, or not https when `https_only`.
std::optional<std::string> refuse_redirect(const std::string& to, bool https_only);
// Whether both URLs have one scheme, host and port.
bool same_origin(const std::string& a, const std::string& b);

// The status of an answer's status line ("HTTP/1.1 200 OK"); nothing for any
// other line.
std::optional<uint16_t> status_line(std::string_view line);
// Whether `line` is the blank line that ends a head.
bool head_end(std::string_view line);
// A header line's name and value, blanks around each removed; nothing for a
// line without a colon.
std::optional<std::pair<std::string_view, std::string_view>> header_line(std::string_view line);

std::string lower(std::string_view s);

}  // namespace nimbra::net
