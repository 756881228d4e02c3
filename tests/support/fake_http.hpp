#pragma once
// A fake HTTP service on 127.0.0.1 (or another address of this machine; an
// ephemeral port) for one test: records
// every request (method, path, headers, body) and answers with scripted
// bodies, sent in chunks as the real services stream them.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbra::testing {

class FakeHttp {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  // How an answer ends after its pieces.
  enum class End { Complete, Abort, Stall };

  explicit FakeHttp(std::string host = "127.0.0.1") : host_(std::move(host)) {
    // One request per connection, so that stopping never waits for an idle one.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeHttp() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://" + address(); }
  std::string address() const { return host_ + ":" + std::to_string(port_); }
  httplib::Server& server() { return server_; }

  std::vector<Recorded> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Answers `method path` with `status` and the pieces, each sent as its own
  // chunk `gap` after the one before, then ends as `end` says.
  void answer(const std::string& method, const std::string& path, int status, std::vector<std::string> pieces,
              End end = End::Complete, std::chrono::milliseconds gap = std::chrono::milliseconds(0),
              std::string content_type = "text/event-stream") {
    auto handler = [this, status, pieces, end, gap, content_type](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = status;
      res.set_chunked_content_provider(content_type, [this, pieces, end, gap](size_t, httplib::DataSink& sink) {
        for (const auto& p : pieces) {
          if (!pause(gap)) return false;
          if (!sink.write(p.data(), p.size())) return false;
        }
        if (end == End::Abort) return false;
        if (end == End::Stall) {
          while (!stopping_ && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        }
        sink.done();
        return true;
      });
    };
    if (method == "GET") server_.Get(path, handler);
    else server_.Post(path, handler);
  }

  // A response with a whole body and extra headers (a redirect, say).
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             httplib::Headers headers = {}) {
    auto handler = [this, status, body, headers](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = status;
      for (const auto& [k, v] : headers) res.set_header(k, v);
      res.set_content(body, "application/json");
    };
    if (method == "GET") server_.Get(path, handler);
    else server_.Post(path, handler);
  }

  // Replies to `method path` only after `delay` (the head comes late).
  void late(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
    auto handler = [this, delay](const httplib::Request& req, httplib::Response& res) {
      record(req);
      pause(delay);
      res.set_content("{}", "application/json");
    };
    if (method == "GET") server_.Get(path, handler);
    else server_.Post(path, handler);
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.path, req.headers, req.body});
  }

  // Sleeps `d` in short steps; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping_;
  }

  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Recorded> requests_;
};

}  // namespace nimbra::testing
