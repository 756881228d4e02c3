#pragma once
// The async runtime: a fixed pool of worker threads for command bodies and a
// separate pool for blocking work, plus abortable tasks for long-running loops.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbra {

// A pool of threads that run queued jobs in order of submission.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();  // finishes queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Shared between a long-running task and whoever may abort it.
class AbortToken {
 public:
  void abort();
  bool aborted() const { return aborted_.load(); }
  // Sleeps up to `d`; returns false at once when the task is (or gets) aborted.
  bool sleep_for(std::chrono::milliseconds d);

 private:
  std::atomic<bool> aborted_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// The handle kept by the owner of a task; aborting wakes the task's sleeps.
class AbortHandle {
 public:
  AbortHandle() : token_(std::make_shared<AbortToken>()) {}
  void abort() const { token_->abort(); }
  std::shared_ptr<AbortToken> token() const { return token_; }

 private:
  std::shared_ptr<AbortToken> token_;
};

class Runtime {
 public:
  Runtime();
  Runtime(unsigned workers, unsigned blocking);
  // Joins the threads of `spawn_dedicated` (their owners must have ended
  // them), then the pools.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> job) { workers_.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }
  // Runs a job that lives long (a loop that sleeps until it is aborted) on a
  // thread of its own, so that it never holds a worker of the pools.
  void spawn_dedicated(std::function<void()> job);

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
  struct Dedicated {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex dedicated_mu_;
  std::vector<Dedicated> dedicated_;
};

}  // namespace nimbra
