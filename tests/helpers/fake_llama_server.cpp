// Stands in for the local model server in tests. It takes the real server's
// command line and speaks its HTTP interface on --host/--port: GET /health
// and POST /v1/chat/completions as a stream of "data:" lines. What it does is
// read from the file given with -m (a JSON scenario; anything else means
// "healthy at once, answers "ok""):
//   "record": folder      writes "<pid>.args" (its arguments as a JSON array)
//                         and "<pid>.fds" (its open descriptors and what they
//                         name) there at start, "<pid>.request" with each chat body
//   "unhealthy": n        answers 503 to the first n health checks
//   "never_healthy": true answers 503 to every health check
//   "silent_health": true accepts health checks and never answers them
//   "die_after_ms": n     exits with status 3 after n ms, before it is healthy
//   "log_bytes": n        writes n bytes (whole lines) of log to its error output at start
//   "last_words": text    writes text to its error output just before it exits
//   "grandchild": true    starts a child of its own that sleeps (same group)
//   "status": n           the chat answer's status (200)
//   "lines": [...]        the chat answer's pieces, each a chunk of its own
//   "stall": true         after the pieces, keeps the answer open

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", model;
  int port = 0;
  json args = json::array();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args.push_back(a);
    if (a == "--host" && i + 1 < argc) host = argv[i + 1];
    if (a == "--port" && i + 1 < argc) port = std::stoi(argv[i + 1]);
    if (a == "-m" && i + 1 < argc) model = argv[i + 1];
  }
  json scenario = json::object();
  {
    std::ifstream in(model, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    if (j.is_object()) scenario = j;
  }
  const std::string record = scenario.value("record", std::string());
  const std::string me = std::to_string(::getpid());
  if (!record.empty()) {
    json fds = json::object();
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || std::stoi(name) == ::dirfd(d)) continue;
        char target[4096];
        ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
        fds[name] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
      }
      ::closedir(d);
    }
    std::ofstream(record + "/" + me + ".fds") << fds.dump();
    std::ofstream(record + "/" + me + ".args") << args.dump();
  }
  if (scenario.value("grandchild", false)) {
    pid_t child = ::fork();
    if (child == 0) {
      while (true) ::pause();
    }
    if (!record.empty()) std::ofstream(record + "/" + me + ".grandchild") << child;
  }
  // A full pipe nobody reads would hold the server here.
  for (long left = scenario.value("log_bytes", 0L); left > 0;) {
    std::string line = "srv  load_model: loading tensor block " + std::to_string(left) + "\n";
    if (::write(2, line.data(), line.size()) < 0) break;
    left -= static_cast<long>(line.size());
  }
  if (int ms = scenario.value("die_after_ms", 0); ms > 0) {
    std::thread([ms, words = scenario.value("last_words", std::string())] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (!words.empty() && ::write(2, words.data(), words.size()) < 0) ::_exit(4);
      ::_exit(3);
    }).detach();
  }

  httplib::Server server;
  std::atomic<int> health_calls{0};
  std::atomic<bool> stopping{false};
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    int n = health_calls++;
    if (scenario.value("silent_health", false)) {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (scenario.value("never_healthy", false) || n < scenario.value("unhealthy", 0)) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model"}})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    if (!record.empty()) std::ofstream(record + "/" + me + ".request") << req.body;
    res.status = scenario.value("status", 200);
    std::vector<std::string> lines;
    if (scenario.contains("lines")) {
      for (const auto& l : scenario["lines"]) lines.push_back(l.get<std::string>());
    } else {
      lines = {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n", "data: [DONE]\n\n"};
    }
    const bool stall = scenario.value("stall", false);
    res.set_chunked_content_provider("text/event-stream", [lines, stall, &stopping](size_t, httplib::DataSink& sink) {
      for (const auto& l : lines)
        if (!sink.write(l.data(), l.size())) return false;
      if (stall) {
        while (!stopping && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      }
      sink.done();
      return true;
    });
  });
  if (port == 0) port = server.bind_to_any_port(host);
  else if (!server.bind_to_port(host, port)) port = -1;
  if (port <= 0 || !server.listen_after_bind()) {
    std::cerr << "cannot listen on " << host << ":" << port << "\n";
    return 2;
  }
  return 0;
}
