#pragma once
// The throttled `vault:index-progress` events of the tree walk and the scan.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace nimbra::indexing {

inline constexpr const char* kIndexProgressEvent = "vault:index-progress";

// {processed, currentPath}: the payload of `vault:index-progress`.
nlohmann::ordered_json index_progress_payload(uint64_t processed, const std::string& current_path);

// Forwards progress to the page at most once per 50 ms: the first call always
// emits; a later one emits only when 50 ms or more passed since the last
// emission. One throttle per walk; not shared between threads.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(AppHandle& app, std::function<Clock::time_point()> now = Clock::now);

  void operator()(uint64_t processed, std::string_view current_path);

 private:
  AppHandle& app_;
  std::function<Clock::time_point()> now_;
  bool emitted_ = false;
  Clock::time_point last_;
};

}  // namespace nimbra::indexing
