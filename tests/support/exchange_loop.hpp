#pragma once
// Swaps two entries again and again (renameat2 with RENAME_EXCHANGE) on a
// thread of its own while alive: the race a hostile vault runs against a
// check made by name and a use made by name again.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace nimbra::testing {

// With a `pause` between swaps, the entries also stay put for a moment now
// and then, so a test sees both outcomes of the race.
class ExchangeLoop {
 public:
  ExchangeLoop(std::filesystem::path a, std::filesystem::path b,
               std::chrono::microseconds pause = std::chrono::microseconds(0))
      : a_(std::move(a)), b_(std::move(b)), thread_([this, pause] {
          while (!stop_.load()) {
            if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
          }
        }) {}
  ~ExchangeLoop() {
    stop_ = true;
    thread_.join();
  }
  ExchangeLoop(const ExchangeLoop&) = delete;
  ExchangeLoop& operator=(const ExchangeLoop&) = delete;

  uint64_t swaps() const { return swaps_.load(); }

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace nimbra::testing
