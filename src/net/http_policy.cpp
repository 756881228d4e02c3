/*
 * Decides which URLs may be requested, prepares libcurl handles and reads the lines of an answer's
 * head. URL questions go through libcurl's own parser (parse, then part), so the checks see the
 * same host and scheme as the transfer will. refuse_redirect builds on refuse_url, and configure
 * on local_url. Refusals come back as text, with an empty optional meaning allowed.
 */
#include "net/http_policy.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace nimbra::net {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Gives a null Url when the text does not parse, so callers test the pointer before relying on its
// parts.
Url parse(const std::string& url, unsigned flags = 0) {
  Url u(curl_url(), &curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) u.reset();
  return u;
}

// A null Url, a missing part and a failed lookup all give an empty string. libcurl allocates the
// text, so it is copied before being freed.
std::string part(const Url& u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  std::string out;
  if (u && curl_url_get(u.get(), which, &text, flags) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Changes ASCII letters and nothing else, whatever the locale, which suits header names and
// schemes.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool credential(const Header& h) {
  if (h.is_key) return true;
  const std::string name = lower(h.name);
  return name == "authorization" || name == "proxy-authorization" || name == "cookie";
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // Four decimal numbers up to 255, the first 127: any other run of digits
  // and dots is a name for the resolver, which may place it anywhere.
  int parts = 0;
  for (size_t i = 0; i <= host.size(); ++parts) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view num = host.substr(i, end - i);
    // Three digits at most also keep value at 999 or less, so it cannot overflow.
    if (num.empty() || num.size() > 3) return false;
    int value = 0;
    for (char c : num) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    i = end + 1;
  }
  return parts == 4;
}

bool local_url(const std::string& url) {
  Url u = parse(url);
  return u && loopback_host(part(u, CURLUPART_HOST));
}

std::optional<std::string> refuse_url(const std::string& url) {
  Url u = parse(url);
  if (!u) return fmt::format("malformed URL: {}", url);
  const std::string scheme = part(u, CURLUPART_SCHEME);
  const std::string host = part(u, CURLUPART_HOST);
  if (scheme != "https" && scheme != "http") return fmt::format("unsupported URL scheme: {}", scheme);
  if (scheme == "http" && !loopback_host(host))
    return fmt::format("plain http is only allowed to this machine, not to {}", host);
  return std::nullopt;
}

void init_curl() {
  // The global setup must run once before handles are used; call_once makes concurrent first
  // callers wait for it.
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void configure(CURL* easy, const std::string& url, bool direct) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, kNoProxy);
  // A proxy would see the key and the text meant for this machine, and would
  // resolve a checked host again by itself.
  if (direct || local_url(url)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> redirect_target(const std::string& current, const std::string& location) {
  Url u = parse(current);
  // Setting a URL on a handle that already holds one resolves it as relative: from path /a/b,
  // location "c" gives /a/c, while a full URL replaces everything.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::string out = part(u, CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> refuse_redirect(const std::string& to, bool https_only) {
  // Tested first, so that an http target is refused even on this machine, where refuse_url would
  // allow it.
  if (https_only && !lower(to).starts_with("https://"))
    return fmt::format("refused redirect to {}: only https is allowed", to);
  return refuse_url(to);
}

bool same_origin(const std::string& a, const std::string& b) {
  Url ua = parse(a), ub = parse(b);
  // An unreadable URL matches nothing, not even itself, so credentials are withheld in doubt.
  if (!ua || !ub) return false;
  for (CURLUPart p : {CURLUPART_SCHEME, CURLUPART_HOST})
    if (lower(part(ua, p)) != lower(part(ub, p))) return false;
  // The flag fills in the scheme's default port, so https without a port equals https with 443.
  return part(ua, CURLUPART_PORT, CURLU_DEFAULT_PORT) == part(ub, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::optional<uint16_t> status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  uint16_t status = 0;
  auto sp = line.find(' ');
  // Reads at most three digits after the first space: "HTTP/2 204" builds 2, 20, 204. With no
  // digit there the result is 0, not nothing.
  if (sp != std::string_view::npos)
    for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
      status = static_cast<uint16_t>(status * 10 + (line[i] - '0'));
  return status;
}

bool head_end(std::string_view line) { return trim(line).empty(); }

std::optional<std::pair<std::string_view, std::string_view>> header_line(std::string_view line) {
  // Splits at the first colon, so later colons stay in the value. Both views point into line and
  // last no longer than its buffer.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

}  // namespace nimbra::net
