#pragma once
// Captures the records of chosen log targets during a test.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "nb_core/log.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::testing {

// Records every message of the loggers of `targets` while alive.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %v");
    for (auto& t : targets) {
      auto logger = nb_core::log::get(t);
      loggers_.push_back({logger, logger->level()});
      logger->sinks().push_back(sink_);
      logger->set_level(spdlog::level::trace);
    }
  }
  ~LogCapture() {
    for (auto& [logger, level] : loggers_) {
      auto& sinks = logger->sinks();
      std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
      logger->set_level(level);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level message" per record, in order.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // The records whose text contains `needle`.
  std::vector<std::string> matching(std::string_view needle) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> loggers_;
};

// Writes the records of chosen log targets to the program's own daily log
// file in a folder of the test's, as the program's log does.
class LogFiles {
 public:
  explicit LogFiles(const std::vector<std::string>& targets) {
    auto sink = nb_core::log::open_file_sink(dir_.path());
    if (!sink) throw std::runtime_error(sink.error().message());
    sink_ = *sink;
    for (auto& t : targets) {
      auto logger = nb_core::log::get(t);
      loggers_.push_back(logger);
      logger->sinks().push_back(sink_);
    }
  }
  ~LogFiles() {
    for (auto& logger : loggers_) std::erase(logger->sinks(), sink_);
  }
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  // Everything the files hold.
  std::string text() const {
    sink_->flush();
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      std::ifstream in(e.path(), std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

 private:
  TempDir dir_;
  spdlog::sink_ptr sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

}  // namespace nimbra::testing
