#pragma once
// Plain blocking transfers (the local engine's downloads and digest questions,
// its server's health check, the updater's manifest and package), each on a
// libcurl handle of its own under the rules of `net/http_policy.hpp`.
// Redirects, when asked for, are followed here one by one, each address
// checked alike; a credential header goes no further than its own origin.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_policy.hpp"

namespace nimbra::net::fetch {

struct Options {
  bool head_only = false;  // HEAD instead of GET
  std::vector<Header> headers;
  int max_redirects = 0;
  // A redirect must lead to https (a plain http start on this machine included).
  bool redirects_https_only = false;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
  // The whole exchange; zero means none.
  std::chrono::milliseconds total_timeout{0};
  // A transfer that receives no byte for this long fails; zero means never.
  std::chrono::seconds stall_timeout{0};
};

// The head of the final answer.
struct Head {
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<uint64_t> length;                            // Content-Length, when announced
  std::string url;                                           // the address that answered
  // The value of the header `name` (lower case), when present.
  std::optional<std::string> header(std::string_view name) const;
};

// What a body callback answers: go on, or stop the transfer.
enum class Take { More, Stop };

using HeadFn = std::function<Take(const Head&)>;
using BodyFn = std::function<Take(std::string_view)>;

// Runs the transfer: `on_head` once the final answer's head is in (a
// redirect that is followed is not final), then `on_body` for every piece of
// its body (not called when `on_head` stops). The error is the client's text,
// or the refusal of an address. A transfer stopped by a callback succeeds.
std::expected<Head, std::string> run(const std::string& url, const Options& opts, const HeadFn& on_head,
                                     const BodyFn& on_body);

// The whole answer, at most `max_body` bytes of body (more fails).
struct Whole {
  Head head;
  std::string body;
};
std::expected<Whole, std::string> get(const std::string& url, const Options& opts, size_t max_body);

}  // namespace nimbra::net::fetch
