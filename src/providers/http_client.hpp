#pragma once
// The assistant's HTTP client (libcurl) under the rules of
// `net/http_policy.hpp`: one connection cache shared by all requests, no
// redirects followed (so a key never reaches another address; a 3xx answer is
// the caller's to judge), nothing of a request logged.
//
// Each transfer runs on the calling thread and watches the request's
// `CancelToken` at least every 100 ms, so a stop ends even a transfer that
// receives nothing. Time limits: every exchange, a streamed answer included,
// ends within the total limit from its start (`kTimedOutPrefix`); a streamed
// answer (`open`) also has the head limit until its status and headers are in
// and then the idle limit between bytes. A limit passed with nothing received
// is a stall (`kStallPrefix`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_policy.hpp"
#include "providers/cancel.hpp"

namespace nimbra::ki::http_client {

using net::Header;

// The largest body `send` keeps by default; a longer one fails the exchange.
inline constexpr size_t kMaxBody = 32u << 20;

struct Request {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // For a host the caller has checked itself (the page reader): plain http to
  // any host, and the connection made only to `connect_to`
  // ("HOST:PORT:ADDRESS:PORT" as libcurl's CURLOPT_CONNECT_TO takes it).
  bool checked_host = false;
  std::string connect_to;
  // A longer body fails the exchange, or is cut here when `cut_body`.
  size_t max_body = kMaxBody;
  bool cut_body = false;
  // The whole exchange's limit when shorter than the client's.
  std::optional<std::chrono::milliseconds> total;
};

struct Timeouts {
  std::chrono::milliseconds total{std::chrono::seconds(180)};
  std::chrono::milliseconds head{std::chrono::seconds(180)};
  std::chrono::milliseconds idle{std::chrono::seconds(180)};
  // When set and shorter than `total`, a streamed answer must end within this,
  // counted from the start (a caller that reads a capped body piece by piece).
  std::optional<std::chrono::milliseconds> stream_total;
};

// What a refused header reads as; the request is never sent.
inline constexpr const char* kKeyNotHeaderValue = "API key is not a valid header value";
inline constexpr const char* kCancelled = "request cancelled";

// A transfer the other side left without a byte for its limit fails with
// "no answer for {waited}" ("180 s", "300 ms"): before a streamed answer's
// head, between its bytes, or before any byte of a whole exchange.
inline constexpr std::string_view kStallPrefix = "no answer for ";
std::string stall_text(std::chrono::milliseconds waited);

// An exchange that passed its total limit fails with "operation timed out
// after {limit}".
inline constexpr std::string_view kTimedOutPrefix = "operation timed out after ";
std::string timed_out_text(std::chrono::milliseconds limit);
std::string limit_text(std::chrono::milliseconds d);

// NIMBRA_TEST_KI_STALL_MS: a test's shorter head and idle limit for the
// shared client, NIMBRA_TEST_KI_TOTAL_MS its shorter total limit (1 to
// 600000 ms; anything else is ignored).
inline constexpr const char* kStallLimitEnv = "NIMBRA_TEST_KI_STALL_MS";
inline constexpr const char* kTotalLimitEnv = "NIMBRA_TEST_KI_TOTAL_MS";

// A response body read piece by piece.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece (never empty); nothing when the body has ended; the
  // client's error text when reading fails.
  virtual std::expected<std::optional<std::string>, std::string> next_piece() = 0;
};

class Transfer;

// A streamed answer whose head has arrived. It must not outlive the client
// that opened it.
class Stream final : public BodySource {
 public:
  explicit Stream(std::unique_ptr<Transfer> t);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream() override;
  uint16_t status() const;
  // The value of the answer's first header named `name` (compared without
  // regard to case), blanks around it removed; nothing when there is none.
  std::optional<std::string> header(std::string_view name) const;
  std::expected<std::optional<std::string>, std::string> next_piece() override;
  // The start of the body, at most `max_bytes` of it (a refused answer's).
  std::string read_prefix(size_t max_bytes);

 private:
  std::unique_ptr<Transfer> t_;
};

struct Response {
  uint16_t status = 0;
  std::string body;
  // Of the final answer's head, empty when absent.
  std::string content_type;
  std::string location;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer within the total limit.
  std::expected<Response, std::string> send(const Request& req, const CancelToken& cancel);
  // Sends the request and waits for the answer's head.
  std::expected<Stream, std::string> open(const Request& req, const CancelToken& cancel);

  Timeouts timeouts() const;
  // Tests shorten the limits; requests already running keep theirs.
  void set_timeouts(Timeouts t);

  struct Shared;

 private:
  std::expected<std::unique_ptr<Transfer>, std::string> start(const Request& req, const CancelToken& cancel,
                                                              bool streamed);
  std::unique_ptr<Shared> shared_;
};

// The keys `req` carries (its header values marked `is_key`, with and without
// a "Bearer " or "Client-ID " before them), for `nb_core::redact`.
std::vector<std::string> secrets_of(const Request& req);

// The shared client, built on first use.
Client& client();

}  // namespace nimbra::ki::http_client
