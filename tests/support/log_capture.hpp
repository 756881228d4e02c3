#pragma once
// Captures the records of chosen log targets during a test.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "nb_core/log.hpp"

namespace nimbra::testing {

// Records every message of the loggers of `targets` while alive.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets) : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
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

}  // namespace nimbra::testing
