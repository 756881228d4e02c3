#include "nb_core/log.hpp"

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

namespace nb_core::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto [n, l] : names)
    if (s == n) return l;
  return std::nullopt;
}

// Time stamps are UTC RFC 3339; the console leaves out the target.
constexpr const char* kConsolePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v";
constexpr const char* kFilePattern = "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v";

std::unique_ptr<spdlog::formatter> utc_formatter(const char* pattern) {
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::utc);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Appends to "nimbra.log.YYYY-MM-DD" and opens the next day's file when the UTC
// date changes. Old files are kept.
class DailyUtcFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyUtcFileSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

  Status open_for(std::chrono::system_clock::time_point t) {
    auto name = daily_file_name(t);
    if (name == current_name_ && file_) return {};
    if (file_) std::fclose(file_);
    auto path = dir_ / name;
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) return fail("opening log file {}: {}", path.string(), os_message(errno));
    current_name_ = std::move(name);
    return {};
  }
  ~DailyUtcFileSink() override {
    if (file_) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!open_for(msg.time)) return;
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::fwrite(buf.data(), 1, buf.size(), file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  std::filesystem::path dir_;
  std::string current_name_;
  std::FILE* file_ = nullptr;
};

struct Registry {
  std::mutex mu;
  bool initialised = false;
  Filter filter = filter_from_env();
  std::vector<spdlog::sink_ptr> sinks;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  Registry() {
    auto console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    console->set_formatter(utc_formatter(kConsolePattern));
    sinks.push_back(console);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  f.fallback = spdlog::level::err;
  bool any = false;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(item)) {
        f.fallback = *l;
      } else {
        // A bare target name enables everything of it.
        f.directives.emplace_back(std::string(item), spdlog::level::trace);
      }
    } else {
      auto l = parse_level(trim(item.substr(eq + 1)));
      auto target = trim(item.substr(0, eq));
      if (!l || target.empty()) return std::nullopt;
      f.directives.emplace_back(std::string(target), *l);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  size_t best = 0;
  auto level = fallback;
  for (const auto& [name, l] : directives) {
    if (target.starts_with(name) && name.size() >= best) {
      best = name.size();
      level = l;
    }
  }
  return level;
}

Filter filter_from_env() {
  if (const char* env = std::getenv(kFilterEnv))
    if (auto f = Filter::parse(env)) return *f;
  return *Filter::parse(kDefaultFilter);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
  logger->set_level(r.filter.level_for(target));
  logger->flush_on(spdlog::level::warn);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

std::string daily_file_name(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string("nimbra.log.") + buf;
}

Status init(const std::filesystem::path& logs_dir) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (r.initialised) return {};
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    if (ec) return fail("creating {}: {}", logs_dir.string(), ec.message());
    auto file = std::make_shared<DailyUtcFileSink>(logs_dir);
    if (auto st = file->open_for(std::chrono::system_clock::now()); !st) return st;
    file->set_formatter(utc_formatter(kFilePattern));

    const char* no_color = std::getenv("NO_COLOR");
    auto console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
        no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::automatic);
    console->set_formatter(utc_formatter(kConsolePattern));
    r.sinks = {console, file};
    for (auto& [name, logger] : r.loggers) logger->sinks() = r.sinks;
    r.initialised = true;
  }
  get("nimbra::logging")->info("logging initialised log_dir={}", logs_dir.string());
  return {};
}

}  // namespace nb_core::log
