/*
 * Reads a descriptor on a background thread into a bounded text that callers can copy at any time
 * under the mutex. finish() raises the stop flag, joins the thread and returns what was kept.
 */
#include "nb_core/output_drain.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace nb_core {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr size_t kReadBuffer = 8192;

}  // namespace

OutputDrain::OutputDrain(Fd fd, Keep keep, size_t limit) : fd_(std::move(fd)), keep_(keep), limit_(limit) {
  if (fd_) thread_ = std::thread([this] { drain(); });
}

std::string OutputDrain::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

std::string OutputDrain::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return text();
}

void OutputDrain::drain() {
  char buf[kReadBuffer];
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(kPoll.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      // The flag counts only after a poll that stayed quiet for 100 ms, so output already waiting
      // is still read.
      if (stop_) return;
      continue;
    }
    ssize_t got = ::read(fd_.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const auto size = static_cast<size_t>(got);
    std::lock_guard lock(mu_);
    if (keep_ == Keep::First) {
      // Bytes past the limit are read and dropped, so the writer does not block on a full pipe.
      if (text_.size() < limit_) text_.append(buf, std::min(size, limit_ - text_.size()));
      continue;
    }
    text_.append(buf, size);
    // With a limit of 10, 8 bytes held and 5 read, the oldest 3 go.
    if (text_.size() > limit_) text_.erase(0, text_.size() - limit_);
  }
}

}  // namespace nb_core
