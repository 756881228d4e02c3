#pragma once
// A fake local model server on 127.0.0.1 for the agent loop, unstreamed, and
// the pieces of its replies: a tool call and a choice.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.hpp"

namespace nimbra::testing {

using ojson = nlohmann::ordered_json;

inline ojson call(const std::string& id, const std::string& name, const std::string& arguments) {
  return ojson{{"id", id}, {"type", "function"}, {"function", ojson{{"name", name}, {"arguments", arguments}}}};
}

inline ojson choice(ojson message, const std::string& finish = "stop") {
  return ojson{
      {"id", "c"},
      {"object", "chat.completion"},
      {"choices", ojson::array({ojson{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}}})}};
}

// Answers each request with the next scripted reply (status and body; the
// last again when they run out) and records the bodies.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::pair<int, std::string>> replies) : replies_(std::move(replies)) {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      size_t n = calls_++;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      auto& [status, body] = replies_[std::min(n, replies_.size() - 1)];
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  std::vector<ojson> bodies() {
    std::lock_guard lock(mu_);
    std::vector<ojson> out;
    for (auto& b : bodies_) out.push_back(ojson::parse(b));
    return out;
  }
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(server.address().substr(10))); }
  FakeHttp server;

 private:
  std::vector<std::pair<int, std::string>> replies_;
  std::atomic<size_t> calls_{0};
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

}  // namespace nimbra::testing
