#pragma once
// Shared helpers of the index tests: a temporary folder, a log capture, and
// small builders of index records.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nb_core/log.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "support/temp_dir.hpp"

namespace nb_index::testing {

using TempDir = nimbra::testing::TempDir;

// Records what one log target writes while it lives, at every level.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(nb_core::log::get(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& s = logger_->sinks();
    s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    logger_->set_level(old_level_);
  }
  std::vector<std::string> lines() { return sink_->last_formatted(); }
  bool contains(std::string_view needle) {
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

// A task list's JSON text as a string, or its error.
inline nb_core::Result<std::string> as_text(const nb_core::Result<queries::JsonText>& r) {
  if (!r) return std::unexpected(r.error());
  return std::string(r->begin(), r->end());
}

inline Connection open_fresh(const std::filesystem::path& file) {
  auto c = nb_index::open(file);
  if (!c) throw std::runtime_error("open failed: " + c.error().message());
  return std::move(*c);
}

inline writer::IndexedTask task(uint32_t line, std::string text, std::vector<std::string> tags = {}) {
  writer::IndexedTask t;
  t.line = line;
  t.raw = "- [ ] " + text;
  t.text = std::move(text);
  t.tags = std::move(tags);
  return t;
}

inline writer::FileSnapshot file(std::string path, std::vector<writer::IndexedTask> tasks = {},
                                 std::string fts_text = "") {
  writer::FileSnapshot s;
  s.path = std::move(path);
  s.mtime = 1000;
  s.size = 10;
  s.fts_text = fts_text.empty() ? s.path + "\n" : std::move(fts_text);
  s.tasks = std::move(tasks);
  return s;
}

// One integer from a query that returns one row.
inline int64_t scalar(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message());
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error("no row: " + sql);
  return st->column_int(0);
}

}  // namespace nb_index::testing
