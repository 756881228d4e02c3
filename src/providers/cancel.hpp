#pragma once
// Stopping running answers. Every assistant request holds a `CancelToken` of
// its own while it runs, registered by a `RunningRequest`; `cancel_running`
// (the `ki_cancel` command) trips the tokens of the requests running at that
// moment and nothing else, so a request that starts afterwards is not touched
// and no request clears another's stop. Streaming loops, the HTTP client's
// transfers and the agent loops watch the token of their request.

#include <atomic>
#include <memory>

namespace nimbra::ki {

class CancelToken {
 public:
  bool cancelled() const { return cancelled_.load(); }
  void cancel() { cancelled_.store(true); }

 private:
  std::atomic<bool> cancelled_{false};
};

// One running request: registers a fresh token on construction and removes it
// when the request ends.
class RunningRequest {
 public:
  RunningRequest();
  ~RunningRequest();
  RunningRequest(const RunningRequest&) = delete;
  RunningRequest& operator=(const RunningRequest&) = delete;

  const CancelToken& token() const { return *token_; }

 private:
  std::shared_ptr<CancelToken> token_;
};

// Trips the token of every request running now. Returns how many there were.
size_t cancel_running();

}  // namespace nimbra::ki
