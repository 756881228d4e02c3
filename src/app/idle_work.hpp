#pragma once
// Work done in bounded steps on a thread of its own while the vault's
// commands pause: it begins once no command has run for a quiet period, gives
// way as soon as one runs again, and rests a quiet period after each batch of
// steps, so a large backlog is worked off over several pauses and never holds
// the vault for long at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace nimbra {

class IdleWork {
 public:
  struct Timing {
    std::chrono::milliseconds quiet{1500};  // without a command before a batch
    int steps_per_batch = 32;
    std::chrono::milliseconds gap{2};  // between two steps, for a waiting command to take the lock
  };

  // `step` does one bounded piece of work and returns whether more may
  // remain; it runs on this object's thread, never while `touch` is called
  // from within it.
  IdleWork(std::function<bool()> step, Timing timing);
  // Waits for a running step, then ends the thread.
  ~IdleWork();
  IdleWork(const IdleWork&) = delete;
  IdleWork& operator=(const IdleWork&) = delete;

  // A command ran: the quiet period starts again, and work may be due.
  void touch();

 private:
  void run();
  // Waits for a quiet period after the last command; false when stopping.
  bool wait_quiet(std::unique_lock<std::mutex>& lock);

  std::function<bool()> step_;
  Timing timing_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t touched_ = 0;  // commands so far
  std::chrono::steady_clock::time_point last_touch_;
  bool due_ = false;  // work may remain
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nimbra
