#pragma once
// The program's structured log: one logger per target (a module path such as
// "nb_index::writer"), filtered by directives "level,target=level,...".
//
// Records carry their named fields in the message as `name=value` pairs:
//   nb_core::log::get("nb_index::writer")->debug("index: upserted path={} tasks={}", p, n);

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "nb_core/error.hpp"

namespace nb_core::log {

inline constexpr std::string_view kDefaultFilter = "warn,nimbra=info,nb_core=info,nb_index=info";
// The environment variable that overrides the filter.
inline constexpr const char* kFilterEnv = "SPDLOG_LEVEL";

// A parsed filter. A directive matches every target that begins with its name;
// the longest matching directive wins, else the bare default level applies.
struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives;

  static std::optional<Filter> parse(std::string_view text);
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Bounds of the log files: a record is cut to kMaxRecordBytes; a day's file
// that would grow beyond kMaxFileBytes is moved aside as "….1" (the older
// pieces one number up), and at most kKeptPieces such pieces are kept.
inline constexpr size_t kMaxRecordBytes = 4096;
inline constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr int kKeptPieces = 3;
// How much of a value from outside (a path, a URL) a record shows.
inline constexpr size_t kMaxValueBytes = 256;

// `value` cut to at most `max_bytes` bytes (not inside a UTF-8 sequence),
// followed by "…" and the full length in bytes when it was longer.
std::string clip(std::string_view value, size_t max_bytes = kMaxValueBytes);

// The filter from `kFilterEnv` when it is set and parses, else the default.
Filter filter_from_env();

// False when NO_COLOR is set to a non-empty value. With colours on, the error
// stream gets ANSI colours when it is a terminal.
bool console_colours();

// The logger of one target. Before `init` the records go to the error stream only.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Name of the log file for a UTC day: "nimbra.log.YYYY-MM-DD".
std::string daily_file_name(std::chrono::system_clock::time_point t);

// The daily file output writing into `logs_dir` (created when missing), with
// the file format; `init` installs it. Exposed for the tests of its bounds.
Result<spdlog::sink_ptr> open_file_sink(const std::filesystem::path& logs_dir);

// Installs the console and daily file outputs with the environment's filter and
// logs "logging initialised". A second call is ignored.
Status init(const std::filesystem::path& logs_dir);

}  // namespace nb_core::log
