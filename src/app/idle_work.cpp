#include "app/idle_work.hpp"

namespace nimbra {

using Clock = std::chrono::steady_clock;

IdleWork::IdleWork(std::function<bool()> step, Timing timing)
    : step_(std::move(step)), timing_(timing), last_touch_(Clock::now()) {
  thread_ = std::thread([this] { run(); });
}

IdleWork::~IdleWork() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void IdleWork::touch() {
  {
    std::lock_guard lock(mu_);
    ++touched_;
    last_touch_ = Clock::now();
    due_ = true;
  }
  cv_.notify_all();
}

bool IdleWork::wait_quiet(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (stopping_) return false;
    const auto until = last_touch_ + timing_.quiet;
    if (Clock::now() >= until) return true;
    cv_.wait_until(lock, until);
  }
}

void IdleWork::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return due_ || stopping_; });
    if (!wait_quiet(lock)) return;
    const uint64_t seen = touched_;
    bool more = true;
    for (int i = 0; i < timing_.steps_per_batch && more; ++i) {
      if (i > 0 && cv_.wait_for(lock, timing_.gap, [&] { return stopping_ || touched_ != seen; })) break;
      if (stopping_ || touched_ != seen) break;
      lock.unlock();
      more = step_();
      lock.lock();
    }
    if (stopping_) return;
    // Only a command can make more work once the steps found none.
    if (!more && touched_ == seen) due_ = false;
    // The rest after a full batch: a later command ends it early, as any does.
    if (more && touched_ == seen) last_touch_ = Clock::now();
  }
}

}  // namespace nimbra
