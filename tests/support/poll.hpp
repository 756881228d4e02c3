#pragma once
// Bounded waiting for something a test cannot be told about directly.

#include <chrono>
#include <thread>

namespace nimbra::testing {

// Polls `pred` every 10 ms until it holds or `limit` has passed (generous, as
// a busy machine lags); the answer of the last poll. A test that goes on after
// a false answer must still end what it started, so that it fails rather than
// hangs.
template <class P>
bool poll_until(P pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace nimbra::testing
