/*
 * Decides whether a URL may be fetched and which address the connection must then use. `check`
 * tests the scheme, lets libcurl split the URL, resolves the host and judges each address found;
 * one refused address refuses the whole host. The first address is returned as the pin, so the
 * caller has to pass it on to the request. Hosts listed in the environment for tests take another
 * branch, in which loopback addresses are the only ones accepted.
 */
#include "agent/web_guard.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace nimbra::ki::web_guard {
namespace {

constexpr const char* kOnlyHttp = "nur http(s)-URLs";

// Both addresses are in host byte order. Zero bits are handled apart because shifting a 32-bit
// value by 32 is undefined. For 0x64400000 with 10 bits the mask is 0xFFC00000: 0x647FFFFF lies
// inside the network, 0x64800000 outside.
bool in_v4(uint32_t a, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (a & mask) == (net & mask);
}

// Takes host byte order, so callers convert with ntohl first. An address in none of the listed
// networks counts as public.
bool public_v4(uint32_t a) {
  struct Net {
    uint32_t net;
    int bits;
  };
  static constexpr Net kLocal[] = {
      {0x00000000, 8},   // unspecified, "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments (192.0.0.0/24)
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking (198.18.0.0/15)
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, and the broadcast address
  };
  for (const auto& n : kLocal)
    if (in_v4(a, n.net, n.bits)) return false;
  return true;
}

// Judges the addresses of a test host. An IPv6 address that maps an IPv4 one counts as loopback
// when the IPv4 part in its last four bytes does.
bool loopback_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return in_v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr), 0x7F000000, 8);
  if (sa->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
  uint32_t v4;
  std::memcpy(&v4, a.s6_addr + 12, 4);
  return in_v4(ntohl(v4), 0x7F000000, 8);
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> parts_of(const std::string& url) {
  // The handle owns the parsed URL and is cleaned up on each early return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  // Host and port are both required later. CURLU_DEFAULT_PORT supplies the port of the scheme when
  // the URL names none, such as 443 for https.
  for (auto [part, dest, flags] :
       {std::tuple{CURLUPART_SCHEME, &out.scheme, 0u}, std::tuple{CURLUPART_HOST, &out.host, 0u},
        std::tuple{CURLUPART_PORT, &out.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, flags) != CURLUE_OK) return std::nullopt;
    *dest = v;
    // libcurl allocated the string, so it is copied first and then released with libcurl's own
    // function.
    curl_free(v);
  }
  return out;
}

// An IPv6 host is expected in brackets, as libcurl returns it. inet_pton needs a terminated
// string, hence the copy, and it accepts dotted IPv4 text but no host name.
bool loopback_name(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr a{};
  std::string h(host);
  return inet_pton(AF_INET, h.c_str(), &a) == 1 && in_v4(ntohl(a.s_addr), 0x7F000000, 8);
}

// Whether the test settings let `host:port` through.
bool allowed_by_test(const std::string& host, const std::string& port) {
  const char* env = std::getenv(kAllowLocalEnv);
  if (!env) return false;
  std::string wanted = host + ":" + port;
  std::string_view list(env);
  // Takes one entry off the front per round; the last one has no comma and leaves the list empty.
  while (!list.empty()) {
    auto comma = list.find(',');
    auto entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // The last colon separates the port, since an IPv6 host such as "[::1]" has colons of its own.
    auto colon = entry.rfind(':');
    if (colon == std::string_view::npos) continue;
    if (entry == wanted && loopback_name(entry.substr(0, colon))) return true;
  }
  return false;
}

// Expects an IPv4 or IPv6 address, the two families the checks accept. IPv6 gets brackets so that
// a port can follow it without ambiguity.
std::string address_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    return buf;
  }
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  return fmt::format("[{}]", buf);
}

}  // namespace

bool public_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return public_v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
  if (sa->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  // IPv6 addresses that lead to an IPv4 host are judged by that host:
  // mapped ::ffff:a.b.c.d, NAT64 64:ff9b::a.b.c.d (a translator reaches any
  // IPv4 address, private ones too) and 6to4 2002:aabb:ccdd::/48.
  auto v4_at = [&](size_t offset) {
    // Copied out bytewise, as the offset need not be aligned for a 32-bit read.
    uint32_t v4;
    std::memcpy(&v4, a.s6_addr + offset, 4);
    return public_v4(ntohl(v4));
  };
  static constexpr uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (IN6_IS_ADDR_V4MAPPED(&a)) return v4_at(12);
  if (std::memcmp(a.s6_addr, kNat64, sizeof kNat64) == 0) return v4_at(12);
  // The IPv4 address follows the two prefix bytes: 2002:0a00:0001:: carries 0x0A000001, which is
  // private and so refused.
  if (a.s6_addr[0] == 0x20 && a.s6_addr[1] == 0x02) return v4_at(2);
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_MULTICAST(&a)) return false;
  if ((a.s6_addr[0] & 0xFE) == 0xFC) return false;                          // unique-local fc00::/7
  if (a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
  return true;
}

std::expected<Checked, KiError> check(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Tested before parsing, so that a scheme libcurl does not know is answered with the scheme
  // message and not as a malformed URL.
  if (scheme != "http" && scheme != "https") return std::unexpected(KiError::parse(kOnlyHttp));
  auto parts = parts_of(url);
  if (!parts) return std::unexpected(KiError::network(fmt::format("malformed URL: {}", url)));
  if (parts->scheme != "http" && parts->scheme != "https") return std::unexpected(KiError::parse(kOnlyHttp));
  // The resolver wants an IPv6 address without its brackets, while messages and the test list keep
  // them.
  std::string name = parts->host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // A zone index ("fe80::1%eth0") names a local link by itself.
  if (name.find('%') != std::string::npos)
    return std::unexpected(KiError::parse("Adresse im lokalen Netz gesperrt: " + parts->host));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(name.c_str(), parts->port.c_str(), &hints, &found);
  if (rc != 0 || !found)
    return std::unexpected(
        KiError::network(fmt::format("Could not resolve host: {} ({})", parts->host, gai_strerror(rc))));
  // Owns the list. `first` points into it, so the list must live until the pin has been formatted.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  bool test_host = allowed_by_test(parts->host, parts->port);
  const sockaddr* first = nullptr;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    // A test host is held to loopback and is refused if it resolves to a public address.
    bool ok = test_host ? loopback_address(ai->ai_addr) : public_address(ai->ai_addr);
    if (!ok) return std::unexpected(KiError::parse("Adresse im lokalen Netz gesperrt: " + parts->host));
    if (!first) first = ai->ai_addr;
  }
  // Every request of the page reader is one address: the pin applies to any
  // host and port the handle connects to.
  return Checked{fmt::format("::{}:{}", address_text(first), parts->port)};
}

}  // namespace nimbra::ki::web_guard
