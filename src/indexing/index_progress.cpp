/*
 * Turns a walk's progress calls into page events; a call that comes too soon is dropped, not
 * queued, so a walk's last count may never be sent.
 */
#include "indexing/index_progress.hpp"

namespace nimbra::indexing {

nlohmann::ordered_json index_progress_payload(uint64_t processed, const std::string& current_path) {
  return {{"processed", processed}, {"currentPath", current_path}};
}

// last_ is initialised by calling now_, so now_ must stay declared before it.
ProgressThrottle::ProgressThrottle(AppHandle& app, std::function<Clock::time_point()> now)
    : app_(app), now_(std::move(now)), last_(now_()) {}

void ProgressThrottle::operator()(uint64_t processed, std::string_view current_path) {
  const auto t = now_();
  if (emitted_ && std::chrono::duration_cast<std::chrono::milliseconds>(t - last_).count() < 50) return;
  emitted_ = true;
  last_ = t;
  app_.emit(kIndexProgressEvent, index_progress_payload(processed, std::string(current_path)));
}

}  // namespace nimbra::indexing
