/*
 * Keeps the tokens of live requests in one set guarded by running_mu. Construction, destruction
 * and cancel_running take the same lock, so a request is either registered before a sweep or
 * untouched by it.
 */
#include "providers/cancel.hpp"

#include <mutex>
#include <unordered_set>

namespace nimbra::ki {
namespace {

std::mutex running_mu;
std::unordered_set<std::shared_ptr<CancelToken>>& running() {
  static std::unordered_set<std::shared_ptr<CancelToken>> set;
  return set;
}

}  // namespace

RunningRequest::RunningRequest() : token_(std::make_shared<CancelToken>()) {
  std::lock_guard lock(running_mu);
  running().insert(token_);
}

RunningRequest::~RunningRequest() {
  std::lock_guard lock(running_mu);
  running().erase(token_);
}

size_t cancel_running() {
  std::lock_guard lock(running_mu);
  for (const auto& t : running()) t->cancel();
  return running().size();
}

}  // namespace nimbra::ki
