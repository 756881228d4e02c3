#pragma once
// What the page reader may fetch: a web address whose host resolves only to
// public addresses. Loopback, private, link-local, unique-local, shared
// (100.64/10), multicast and unspecified addresses are refused, IPv4 inside
// IPv6 (::ffff:a.b.c.d) judged as IPv4; the connection then goes to the
// address that was checked, so a second lookup cannot lead elsewhere.
//
// NIMBRA_TEST_ALLOW_LOCAL_HOSTS lists "host:port" pairs a test's own server
// listens on; an entry counts only for a loopback host and lets through only
// loopback addresses.

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>

#include "ki/ki_error.hpp"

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
