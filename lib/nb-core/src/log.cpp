/*
 * Hands out named loggers that share one set of sinks and take their levels from a filter. The
 * registry starts with the console alone, so get() works before init(); init() then adds the daily
 * file and updates the loggers already handed out. A record passes its logger's level, then goes
 * to each sink, and the file sink picks the day's file, clips long lines and rotates by size. The
 * registry's mutex guards the logger map and setup, while the file state is guarded by the sink's
 * own mutex during logging.
 */
#include "nb_core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

namespace nb_core::log {
namespace {

// Only `a` is lowered, so `b` must already be lower case: "INFO" matches "info", but not the other
// way round.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Takes whole names only. "warning" gives none, and so Filter::parse reads it as a target name.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto [n, l] : names)
    if (iequals(s, n)) return l;
  return std::nullopt;
}

// The level as the filter spells it, upper case and right-aligned to five
// characters (" INFO", "ERROR"), so that the columns after it line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      // Critical shares this branch, as the filter has no name for it.
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // The pattern formatter clones its custom flags when it is cloned itself.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Time stamps are UTC RFC 3339 with microseconds; the console leaves out the
// target and colours the level, the file never carries colour codes.
constexpr const char* kConsolePattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%k%$ %v";
constexpr const char* kFilePattern = "%Y-%m-%dT%H:%M:%S.%fZ %k %n: %v";

std::unique_ptr<spdlog::formatter> utc_formatter(const char* pattern) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be added before the pattern is set, because setting the pattern compiles it
  // with the flags known by then.
  f->add_flag<LevelFlag>('k').set_pattern(pattern);
  return f;
}

// Automatic mode colours only when stderr is a terminal that supports it.
std::shared_ptr<spdlog::sinks::ansicolor_stderr_sink_mt> make_console() {
  auto console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
      console_colours() ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  console->set_formatter(utc_formatter(kConsolePattern));
  return console;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Appends to "nimbra.log.YYYY-MM-DD" (mode 0600) and opens the next day's
// file when the UTC date changes. A day's file that reaches kMaxFileBytes is
// moved aside as "….1" (older pieces to "….2" and so on, up to
// kKeptPieces), so one day never takes more than a fixed amount of disk.
class DailyUtcFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyUtcFileSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Does nothing while the day's file is open. After a failed open file_ is null, so the next
  // record tries again even on the same day. It takes no lock: sink_it_ runs under the base sink's
  // mutex, and open_file_sink calls it before the sink is shared.
  Status open_for(std::chrono::system_clock::time_point t) {
    auto name = daily_file_name(t);
    if (name == current_name_ && file_) return {};
    close();
    auto path = dir_ / name;
    if (auto st = open_file(path); !st) return st;
    current_name_ = std::move(name);
    return {};
  }
  ~DailyUtcFileSink() override { close(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The record's own time picks the file, not the moment of writing. If the file cannot be
    // opened, the record is dropped.
    if (!open_for(msg.time)) return;
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string_view line(buf.data(), buf.size());
    std::string cut;
    if (line.size() > kMaxRecordBytes) {
      // Clipping removes the line break at the end, so one is put back. The note clip adds comes
      // on top of kMaxRecordBytes.
      cut = clip(line, kMaxRecordBytes);
      cut += '\n';
      line = cut;
    }
    // An empty file is not rotated, since that would only push older pieces out.
    if (size_ + line.size() > kMaxFileBytes && size_ > 0) rotate();
    // rotate() can fail to reopen the file; this record is then lost and the next one tries again.
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    size_ += line.size();
    // Records are few; flushing each keeps the file complete if the process dies.
    std::fflush(file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  Status open_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("opening log file {}: {}", path.string(), os_message(errno));
    // A file of an earlier version may still be readable by others.
    ::fchmod(fd, 0600);
    struct stat st {};
    // Appending to a file from an earlier run counts what it already holds, so restarts do not
    // stretch the size limit.
    size_ = ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    file_ = ::fdopen(fd, "ab");
    if (!file_) {
      // Until fdopen succeeds the descriptor is ours to close, and close may overwrite the errno
      // to be reported. Afterwards fclose closes both.
      int err = errno;
      ::close(fd);
      return fail("opening log file {}: {}", path.string(), os_message(err));
    }
    return {};
  }
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  // Moves the current file to ".1", the older pieces one number up (the oldest
  // goes), and starts the file anew.
  void rotate() {
    close();
    auto base = (dir_ / current_name_).string();
    std::error_code ec;
    std::filesystem::remove(base + "." + std::to_string(kKeptPieces), ec);
    // Goes from the highest number down so that each name is free before it is taken. With 3
    // pieces, ".3" is removed, ".2" becomes ".3" and ".1" becomes ".2"; going upwards, ".1" would
    // overwrite ".2". Errors are ignored, as pieces may not exist yet.
    for (int i = kKeptPieces - 1; i >= 1; --i) {
      std::filesystem::rename(base + "." + std::to_string(i), base + "." + std::to_string(i + 1), ec);
    }
    std::filesystem::rename(base, base + ".1", ec);
    // Opening also sets size_ afresh. Should the rename have failed, the old file is opened again
    // with its full size, and the next record tries to rotate once more.
    if (!open_file(base)) current_name_.clear();
  }

  std::filesystem::path dir_;
  std::string current_name_;
  std::FILE* file_ = nullptr;
  // Bytes in the open file, counted here to spare a stat for each record.
  size_t size_ = 0;
};

// The mutex covers the members below it. Loggers stay in the map, so repeated calls for a target
// share one object.
struct Registry {
  std::mutex mu;
  bool initialised = false;
  Filter filter = filter_from_env();
  std::vector<spdlog::sink_ptr> sinks;
  // The transparent comparison lets get() look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  Registry() { sinks.push_back(make_console()); }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// "info,net=debug" sets the fallback to info and net to debug. Without a bare level the fallback
// is error. Empty items are skipped, but one bad pair such as "net=loud" or "=info" rejects the
// whole text, and so does a text with no items.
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

// The longest matching prefix wins, and of equally long ones the last. With "a=warn,a::b=trace",
// "a::b::c" gets trace and "a::x" gets warn. The prefix is plain text, so "net" also covers
// "network".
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

// Steps back to the start of a character when the cut falls inside one. For "aé", 3 bytes, and a
// limit of 2, byte 2 is a continuation, so n drops to 1 and "a" is kept. The note gives the full
// size and may take the result past max_bytes.
std::string clip(std::string_view value, size_t max_bytes) {
  if (value.size() <= max_bytes) return std::string(value);
  size_t n = max_bytes;
  // Not in the middle of a UTF-8 sequence.
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  return fmt::format("{}\u2026 ({} bytes)", value.substr(0, n), value.size());
}

// An empty NO_COLOR counts as unset.
bool console_colours() {
  const char* no_color = std::getenv("NO_COLOR");
  return !(no_color && *no_color);
}

// A filter that does not parse is passed over for the default. kDefaultFilter itself must parse,
// since its result is used unchecked.
Filter filter_from_env() {
  if (const char* env = std::getenv(kFilterEnv))
    if (auto f = Filter::parse(env)) return *f;
  return *Filter::parse(kDefaultFilter);
}

// Must not be called with the registry's mutex held, as it is not recursive.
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

// The date is in UTC, like the time stamps inside, so files change at UTC midnight: the epoch
// gives "nimbra.log.1970-01-01".
std::string daily_file_name(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string("nimbra.log.") + buf;
}

Result<spdlog::sink_ptr> open_file_sink(const std::filesystem::path& logs_dir) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  if (ec) return fail("creating {}: {}", logs_dir.string(), ec.message());
  auto file = std::make_shared<DailyUtcFileSink>(logs_dir);
  // Opens the file now so that the caller learns of an unwritable folder; later failures in the
  // sink only drop records.
  if (auto st = file->open_for(std::chrono::system_clock::now()); !st) return std::unexpected(std::move(st.error()));
  file->set_formatter(utc_formatter(kFilePattern));
  return file;
}

// Once it has succeeded, further calls change nothing, even with another folder. A failure leaves
// the console logging as it was, and init may be called again.
Status init(const std::filesystem::path& logs_dir) {
  auto& r = registry();
  {
    // The lock ends with this block because get() below takes the same mutex and would deadlock.
    std::lock_guard lock(r.mu);
    if (r.initialised) return {};
    auto file = open_file_sink(logs_dir);
    if (!file) return std::unexpected(std::move(file.error()));

    r.filter = filter_from_env();
    r.sinks = {make_console(), *file};
    // Callers may hold these loggers already, so they are changed in place and not replaced.
    for (auto& [name, logger] : r.loggers) {
      logger->sinks() = r.sinks;
      logger->set_level(r.filter.level_for(name));
    }
    r.initialised = true;
  }
  get("nimbra::logging")->info("logging initialised log_dir={}", logs_dir.string());
  return {};
}

}  // namespace nb_core::log
