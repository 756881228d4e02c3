#pragma once
// What the page reader may fetch: a web address whose host resolves only to
// public addresses. Loopback, private, link-local, unique-local, shared
// (100.64/10), protocol (192.0.0/24), benchmarking (198.18/15), reserved
// (240/4), multicast and unspecified addresses are refused; an IPv6 address
// that carries an IPv4 one (mapped ::ffff:a.b.c.d, NAT64 64:ff9b::/96, 6to4
// 2002::/16) is judged by that IPv4 address. The connection then goes to the
// address that was checked, so a second lookup cannot lead elsewhere.
//
// NIMBRA_TEST_ALLOW_LOCAL_HOSTS lists "host:port" pairs a test's own server
// listens on; an entry counts only for a loopback host and lets through only
// loopback addresses.

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>

#include "providers/ki_error.hpp"

namespace nimbra::ki::web_guard {

inline constexpr const char* kAllowLocalEnv = "NIMBRA_TEST_ALLOW_LOCAL_HOSTS";

// Whether a connection to this address may leave for the public network.
bool public_address(const sockaddr* address);

struct Checked {
  std::string connect_to;  // for http_client::Request::connect_to
};

// Checks the http(s) URL: Parse "nur http(s)-URLs" for another scheme, Network
// when the host does not resolve, Parse "Adresse im lokalen Netz gesperrt:
// {host}" when it names a local address.
std::expected<Checked, KiError> check(const std::string& url);

}  // namespace nimbra::ki::web_guard
