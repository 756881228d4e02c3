/*
 * Runs jobs on fixed pools or on threads of their own, and lets a sleeping loop be woken early.
 * Pool threads share one queue under a mutex; posting wakes one of them, destruction wakes all. A
 * dedicated thread shares a done flag with the runtime, so a later spawn can tell which threads to
 * join.
 */
#include "app/runtime.hpp"

#include <algorithm>

namespace nimbra {

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The queue is empty here only when stopping, so jobs still queued at destruction run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void AbortToken::abort() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock although atomic: otherwise it could fall between a sleeper's check and
    // its wait, and the wake-up would be lost.
    aborted_ = true;
  }
  cv_.notify_all();
}

bool AbortToken::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return aborted_.load(); });
}

// Two cores give 4 workers, sixteen give 16; an unknown count, reported as 0, gives 4.
Runtime::Runtime() : Runtime(std::max(4u, std::thread::hardware_concurrency()), 8) {}

Runtime::Runtime(unsigned workers, unsigned blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  std::vector<Dedicated> threads;
  {
    std::lock_guard lock(dedicated_mu_);
    threads.swap(dedicated_);
  }
  for (auto& d : threads) d.thread.join();
}

void Runtime::spawn_dedicated(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(dedicated_mu_);
  // Threads whose job has ended are joined here, so they do not pile up over
  // the vault openings of a long run.
  std::erase_if(dedicated_, [](Dedicated& d) {
    if (!d.done->load()) return false;
    d.thread.join();
    return true;
  });
  dedicated_.push_back(Dedicated{std::thread([job = std::move(job), done] {
                                   job();
                                   done->store(true);
                                 }),
                                 done});
}

}  // namespace nimbra
