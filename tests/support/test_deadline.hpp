#pragma once
// A deadline of its own for every test of a process whose tests wait on
// outside services (the desktop's task store over D-Bus): a test still running
// at the deadline fails with a message naming it and what it waited on, rather
// than hanging silently until ctest ends it. ctest runs each test in a process
// of its own, so ending the process ends just that test.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nimbra::testing {

class TestDeadline final : public ::testing::EmptyTestEventListener {
 public:
  // `tidy` ends what must not outlive the process (run on the watch thread).
  static void install(std::chrono::seconds limit, std::string waits_on, std::function<void()> tidy) {
    static std::once_flag once;
    std::call_once(once, [&] {
      auto* d = new TestDeadline(limit, std::move(waits_on), std::move(tidy));
      ::testing::UnitTest::GetInstance()->listeners().Append(d);  // owned by the listeners from now on
      // Installed from inside a test: that test is watched too.
      if (const auto* running = ::testing::UnitTest::GetInstance()->current_test_info()) d->OnTestStart(*running);
    });
  }

  void OnTestStart(const ::testing::TestInfo& t) override {
    std::lock_guard lock(w_->mu);
    w_->test = std::string(t.test_suite_name()) + "." + t.name();
    w_->until = std::chrono::steady_clock::now() + w_->limit;
    w_->armed = true;
    w_->cv.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(w_->mu);
    w_->armed = false;
    w_->cv.notify_all();
  }

 private:
  // What the watch thread reads; never freed, as the thread lives to the
  // process's end.
  struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    std::chrono::seconds limit;
    std::string waits_on;
    std::function<void()> tidy;
    std::string test;
    std::chrono::steady_clock::time_point until;
    bool armed = false;
  };

  TestDeadline(std::chrono::seconds limit, std::string waits_on, std::function<void()> tidy)
      : w_(new Watch{{}, {}, limit, std::move(waits_on), std::move(tidy), {}, {}, false}) {
    std::thread([w = w_] {
      std::unique_lock lock(w->mu);
      for (;;) {
        if (!w->armed) {
          w->cv.wait(lock);
          continue;
        }
        const auto until = w->until;
        if (w->cv.wait_until(lock, until) == std::cv_status::timeout && w->armed && w->until == until) {
          std::fprintf(stderr, "\n[  FAILED  ] %s did not end within %lld s: %s\n", w->test.c_str(),
                       static_cast<long long>(w->limit.count()), w->waits_on.c_str());
          std::fflush(stderr);
          lock.unlock();
          if (w->tidy) w->tidy();
          std::_Exit(1);
        }
      }
    }).detach();
  }

  Watch* w_;
};

}  // namespace nimbra::testing
