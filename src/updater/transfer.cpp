/*
 * Runs one GET through `net::fetch` and turns its outcome into a status. One callback judges the
 * response head, the other counts body bytes and hands them to the sink. Either may stop the
 * transfer, leaving its reason in shared state that is examined once the run has returned.
 */
#include "updater/transfer.hpp"

#include <chrono>

#include <fmt/format.h>

#include "net/fetch.hpp"
#include "updater/update_config.hpp"

namespace nimbra::updater {
namespace {

constexpr int kMaxRedirects = 5;
constexpr const char* kTooLarge = "the download is larger than allowed";

}  // namespace

nb_core::Status get(const std::string& url, const Headers& headers, const TransferLimits& limits, const Sink& sink,
                    const OnLength& on_length) {
  if (!url_allowed(url)) return nb_core::fail("refusing to fetch {}: only https is allowed", url);
  net::fetch::Options opts;
  for (const auto& [k, v] : headers) opts.headers.push_back({k, v});
  opts.max_redirects = kMaxRedirects;
  opts.redirects_https_only = true;
  opts.connect_timeout = std::chrono::seconds(limits.connect_timeout_s);
  opts.stall_timeout = std::chrono::seconds(limits.stall_timeout_s);

  // A callback can only answer Stop, so the reason travels here; non-empty means the transfer was
  // refused.
  std::string why;
  std::optional<uint64_t> announced;
  uint64_t received = 0;
  auto head = net::fetch::run(
      url, opts,
      [&](const net::fetch::Head& h) {
        // Comes before the range test, which would also refuse a 3xx but name only the status.
        if (net::is_redirect(h.status)) {
          why = fmt::format("refused redirect: more than {} redirects", kMaxRedirects);
          return net::fetch::Take::Stop;
        }
        if (h.status < 200 || h.status > 299) {
          why = fmt::format("the server answered HTTP {}", h.status);
          return net::fetch::Take::Stop;
        }
        // A response without a length passes here; the running count below then enforces the cap.
        if (h.length && *h.length > limits.max_bytes) {
          why = kTooLarge;
          return net::fetch::Take::Stop;
        }
        announced = h.length;
        if (on_length) on_length(h.length.value_or(0));
        return net::fetch::Take::More;
      },
      [&](std::string_view piece) {
        // Counted before the sink is called: with a cap of 10 and two pieces of 6, the second
        // makes 12 and is never handed over.
        received += piece.size();
        if (received > limits.max_bytes) {
          why = kTooLarge;
          return net::fetch::Take::Stop;
        }
        if (!sink(piece.data(), piece.size())) {
          why = "the download was stopped";
          return net::fetch::Take::Stop;
        }
        return net::fetch::Take::More;
      });
  if (!head) return nb_core::fail("fetching {}: {}", url, head.error());
  if (!why.empty()) return nb_core::fail("fetching {}: {}", url, why);
  // The sink already holds the pieces by now, so a caller must discard them on failure.
  if (announced && received != *announced) return nb_core::fail("fetching {}: the download ended early", url);
  return {};
}

}  // namespace nimbra::updater
