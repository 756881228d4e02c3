/*
 * Runs HTTP exchanges on libcurl's multi interface, driven from the calling thread. A request has
 * its headers and URL checked, takes a multi handle from the client's pool and is pumped until the
 * answer's head is in; from then on the body is pulled piece by piece, either gathered into one
 * response or handed out as a stream. The libcurl callbacks fill the transfer's state during the
 * pump, which also checks cancellation and the time limits. Destroying the transfer returns its
 * multi handle, with the connections still open on it, to the pool.
 */
#include "providers/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "nb_core/byte_size.hpp"

namespace nimbra::ki::http_client {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait for the network, and so the bound on how late a cancellation or a passed
// limit is noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Handles returned beyond this number are closed, so a burst of parallel requests does not leave
// its connections open for good.
constexpr size_t kIdleMultis = 8;

// Line breaks are among the refused characters, so a value cannot start a header line of its own.
// The bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass instead of comparing as
// negative numbers.
bool valid_header_text(std::string_view s, bool allow_tab) {
  for (unsigned char c : s)
    if ((c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7F) return false;
  return true;
}

std::optional<std::string> refuse_headers(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty() || h.name.find(':') != std::string::npos || !valid_header_text(h.name, false))
      return fmt::format("`{}` is not a valid header name", h.name);
    // The message for a key names no header and quotes no value; the fixed text is enough to tell
    // the user what to correct.
    if (!valid_header_text(h.value, true))
      return h.is_key ? std::string(kKeyNotHeaderValue)
                      : fmt::format("header `{}` is not a valid header value", h.name);
  }
  return std::nullopt;
}

// The limit a test asked for in `name`.
std::optional<std::chrono::milliseconds> test_limit(const char* name) {
  const char* env = std::getenv(name);
  if (!env || !*env) return std::nullopt;
  long long ms = 0;
  for (const char* p = env; *p; ++p) {
    // Testing the size before the next digit is added keeps `ms` at 6000009 or less, so a long row
    // of digits cannot overflow; the check after the loop refuses what is still too large.
    if (*p < '0' || *p > '9' || ms > 600000) return std::nullopt;
    ms = ms * 10 + (*p - '0');
  }
  if (ms < 1 || ms > 600000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

// 180000 ms reads "180 s", while 1500 ms stays "1500 ms" because it is not a whole number of
// seconds.
std::string limit_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::string stall_text(std::chrono::milliseconds waited) { return std::string(kStallPrefix) + limit_text(waited); }

std::string timed_out_text(std::chrono::milliseconds limit) { return std::string(kTimedOutPrefix) + limit_text(limit); }

// "Bearer abc" yields both "Bearer abc" and "abc", since an error text may repeat the key without
// its scheme.
std::vector<std::string> secrets_of(const Request& req) {
  std::vector<std::string> out;
  for (const auto& h : req.headers) {
    if (!h.is_key) continue;
    out.push_back(h.value);
    for (std::string_view scheme : {"Bearer ", "Client-ID "})
      if (std::string_view(h.value).starts_with(scheme)) out.push_back(h.value.substr(scheme.size()));
  }
  return out;
}

// What every request shares: the DNS cache and TLS sessions through a share
// handle, and the connections through a pool of idle multi handles. (This
// libcurl does not support sharing one connection cache between threads; a
// multi handle, with the connections it keeps open, serves one transfer at a
// time and goes back to the pool afterwards.)
struct Client::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the `curl_lock_data` value libcurl passes
  // to the two lock callbacks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  mutable std::mutex timeouts_mu;
  Timeouts timeouts;
  std::mutex pool_mu;
  std::vector<CURLM*> idle;

  // The handle returned last is taken first, as its open connections have been idle for the
  // shortest time.
  CURLM* take_multi() {
    std::lock_guard lock(pool_mu);
    if (idle.empty()) return curl_multi_init();
    CURLM* m = idle.back();
    idle.pop_back();
    return m;
  }
  void give_back(CURLM* m) {
    std::lock_guard lock(pool_mu);
    if (idle.size() < kIdleMultis) {
      idle.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }

  // The lock callbacks are in place before any data is shared. libcurl keeps `this` as their user
  // pointer, so the object must stay at its address; `Client` holds it through a `unique_ptr`.
  Shared() {
    net::init_curl();
    share = curl_share_init();
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data d, curl_lock_access, void* self) { static_cast<Shared*>(self)->locks[d].lock(); });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data d, void* self) { static_cast<Shared*>(self)->locks[d].unlock(); });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // libcurl refuses to free a share that an easy handle still uses, so the transfers must be gone
  // before the client is.
  ~Shared() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    curl_share_cleanup(share);
  }
};

// One exchange on a multi handle of its own, driven from the calling thread.
class Transfer {
 public:
  // The body is copied into the transfer, but the cancel token is kept by reference and must
  // outlive it. Nothing is sent yet: adding the easy handle to the multi handle just prepares the
  // exchange, and the first pump starts it.
  Transfer(const Request& req, const CancelToken& cancel, Client::Shared& shared, Timeouts limits, bool streamed)
      : shared_(shared), cancel_(cancel), limits_(limits), streamed_(streamed), body_(req.body) {
    easy_ = curl_easy_init();
    multi_ = shared.take_multi();
    // An empty buffer is how `failure_text` knows that libcurl left no message of its own.
    errbuf_[0] = '\0';
    net::configure(easy_, req.url, req.checked_host);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_SHARE, shared.share);
    if (!req.connect_to.empty()) {
      connect_to_ = curl_slist_append(nullptr, req.connect_to.c_str());
      curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
    }
    for (const auto& h : req.headers) headers_ = curl_slist_append(headers_, (h.name + ": " + h.value).c_str());
    // A large body would otherwise wait for "100 Continue" first.
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (req.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      // libcurl keeps this pointer without copying the data, which is why it points into the
      // member `body_` and not into the caller's request.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi_, easy_);
    start_ = last_byte_ = Clock::now();
  }

  // The easy handle leaves the multi handle before either is released, so the pool receives a
  // handle with no transfer on it. The header and connect lists are freed last because the easy
  // handle refers to them until its cleanup.
  ~Transfer() {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    shared_.give_back(multi_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(connect_to_);
  }

  uint16_t status() const { return status_; }
  std::string content_type() const { return header("content-type").value_or(""); }
  std::string location() const { return header("location").value_or(""); }

  std::optional<std::string> header(std::string_view name) const {
    const std::string wanted = net::lower(name);
    for (const auto& [n, v] : answer_headers_)
      if (net::lower(n) == wanted) return v;
    return std::nullopt;
  }

  // Drives the transfer until the head has arrived (or the transfer ended).
  std::expected<void, std::string> wait_head() {
    // Pumping also stops when the transfer ends. One that ended well counts as having its head, so
    // a missing head afterwards means that libcurl reported a failure.
    auto r = pump([this] { return head_done_; });
    if (!r) return r;
    if (!head_done_) return std::unexpected(failure_text());
    return {};
  }

  // Buffered bytes go out before a failure is reported, so what arrived ahead of a broken
  // connection is not lost; the call after that returns the error. Bytes already waiting are
  // returned without a look at the cancel token or the limits.
  std::expected<std::optional<std::string>, std::string> next_piece() {
    auto r = pump([this] { return !pending_.empty(); });
    if (!r) return std::unexpected(r.error());
    if (!pending_.empty()) return std::exchange(pending_, {});
    if (result_ != CURLE_OK) return std::unexpected(failure_text());
    return std::nullopt;
  }

 private:
  // Runs until `ready` holds or the transfer is done. Success covers both, so the caller must look
  // at the state and `result_` to tell them apart. An error means cancellation or a passed limit.
  template <class Ready>
  std::expected<void, std::string> pump(Ready ready) {
    while (!ready() && !done_) {
      if (cancel_.cancelled()) return std::unexpected(kCancelled);
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = m->data.result;
          if (result_ == CURLE_OK) head_done_ = true;
        }
      }
      // Checked again after the work above, so that data which has just arrived is neither failed
      // by a limit nor held back by the wait below.
      if (ready() || done_) break;
      if (auto late = overdue()) return std::unexpected(*late);
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    }
    return {};
  }

  // A whole exchange has the total limit alone. A stream is also held to the head limit, counted
  // from the start, and after the head to the idle limit, counted from the last byte. With a total
  // of 180 s and a `stream_total` of 20 s, a stream that still flows after 20 s ends as timed out.
  std::optional<std::string> overdue() const {
    auto now = Clock::now();
    if (!streamed_) {
      if (now - start_ > limits_.total) return head_done_ ? timed_out_text(limits_.total) : stall_text(limits_.total);
      return std::nullopt;
    }
    // However steadily an answer flows, it ends within the total limit.
    auto total = limits_.stream_total ? std::min(*limits_.stream_total, limits_.total) : limits_.total;
    if (now - start_ > total) return timed_out_text(total);
    if (!head_done_) {
      if (now - start_ > limits_.head) return stall_text(limits_.head);
    } else if (now - last_byte_ > limits_.idle) {
      return stall_text(limits_.idle);
    }
    return std::nullopt;
  }

  std::string failure_text() const {
    if (errbuf_[0]) return errbuf_;
    return curl_easy_strerror(result_);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * n);
    self->last_byte_ = Clock::now();
    // A new status line begins a new head, so headers of an interim answer are dropped. A 103
    // followed by a 200 leaves the headers of the 200, and just a status from 200 up completes the
    // head.
    if (auto status = net::status_line(line)) {
      self->status_ = *status;
      self->answer_headers_.clear();
    } else if (net::head_end(line)) {
      if (self->status_ >= 200) self->head_done_ = true;
    } else if (auto header = net::header_line(line)) {
      self->answer_headers_.emplace_back(std::string(header->first), std::string(header->second));
    }
    // Any other count would make libcurl abort the transfer.
    return size * n;
  }

  // Runs inside `curl_multi_perform` on the calling thread, so `pending_` needs no lock. Several
  // calls may add to it before one `next_piece` takes the lot.
  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->last_byte_ = Clock::now();
    self->head_done_ = true;
    self->pending_.append(data, size * n);
    return size * n;
  }

  Client::Shared& shared_;
  const CancelToken& cancel_;
  Timeouts limits_;
  bool streamed_;
  std::string body_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  Clock::time_point start_, last_byte_;
  uint16_t status_ = 0;
  std::vector<std::pair<std::string, std::string>> answer_headers_;
  bool head_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string pending_;
};

// The special members are defined here and not in the header, because the `unique_ptr` needs the
// complete `Transfer` to destroy it.
Stream::Stream(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;
uint16_t Stream::status() const { return t_->status(); }
std::optional<std::string> Stream::header(std::string_view name) const { return t_->header(name); }
std::expected<std::optional<std::string>, std::string> Stream::next_piece() { return t_->next_piece(); }

// A failure while reading ends the prefix like the end of the body does, and what came before it
// is returned. The pieces are consumed, including the part of the last one cut off beyond
// `max_bytes`.
std::string Stream::read_prefix(size_t max_bytes) {
  std::string out;
  while (out.size() < max_bytes) {
    auto piece = t_->next_piece();
    if (!piece || !*piece) break;
    out += **piece;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

Client::Client() : shared_(std::make_unique<Shared>()) {}
Client::~Client() = default;

Timeouts Client::timeouts() const {
  std::lock_guard lock(shared_->timeouts_mu);
  return shared_->timeouts;
}

void Client::set_timeouts(Timeouts t) {
  std::lock_guard lock(shared_->timeouts_mu);
  shared_->timeouts = t;
}

std::expected<std::unique_ptr<Transfer>, std::string> Client::start(const Request& req, const CancelToken& cancel,
                                                                    bool streamed) {
  if (auto refusal = refuse_headers(req.headers)) return std::unexpected(*refusal);
  // A checked host's address has passed the caller's own guard.
  if (!req.checked_host)
    if (auto refusal = net::refuse_url(req.url)) return std::unexpected(*refusal);
  // A copy taken now, which the transfer keeps to its end. The request can shorten the total but
  // not extend it: with 180 s in the client, 20 s applies and 300 s does not.
  Timeouts limits = timeouts();
  if (req.total && *req.total < limits.total) limits.total = *req.total;
  auto t = std::make_unique<Transfer>(req, cancel, *shared_, limits, streamed);
  if (auto head = t->wait_head(); !head) return std::unexpected(head.error());
  return t;
}

// Returns an answer of any status; judging it is left to the caller. The size is tested after a
// piece is added, so a body of exactly `max_body` bytes passes. Leaving early on a cut body drops
// the transfer with the rest unread.
std::expected<Response, std::string> Client::send(const Request& req, const CancelToken& cancel) {
  auto t = start(req, cancel, false);
  if (!t) return std::unexpected(t.error());
  Response out{(*t)->status(), {}, (*t)->content_type(), (*t)->location()};
  while (true) {
    auto piece = (*t)->next_piece();
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) break;
    out.body += **piece;
    if (out.body.size() > req.max_body) {
      if (!req.cut_body) return std::unexpected("answer larger than " + nb_core::byte_size_text(req.max_body));
      out.body.resize(req.max_body);
      break;
    }
  }
  return out;
}

// The stream goes on consulting `cancel` with each wait, so the token must live as long as the
// stream.
std::expected<Stream, std::string> Client::open(const Request& req, const CancelToken& cancel) {
  auto t = start(req, cancel, true);
  if (!t) return std::unexpected(t.error());
  return Stream(std::move(*t));
}

Client& client() {
  static Client c;
  // A static initialiser runs once even when several threads make the first call, so the test
  // variables are read a single time and are in force before any caller gets the client.
  static const bool limited = [] {
    Timeouts t = c.timeouts();
    auto stall = test_limit(kStallLimitEnv);
    if (stall) t.head = t.idle = *stall;
    auto total = test_limit(kTotalLimitEnv);
    if (total) t.total = *total;
    c.set_timeouts(t);
    return stall || total;
  }();
  (void)limited;
  return c;
}

}  // namespace nimbra::ki::http_client
