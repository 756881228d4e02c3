/*
 * Counts requests per local day in two places, a JSON file and the counter's own members, and lets
 * the larger count decide. `reserve` holds one mutex from reading the clock to writing the file:
 * it loads the stored count, merges the kept one, checks the limit and then records the raised
 * count in both. File trouble is logged and does not refuse a request; reaching the limit does.
 * Callers get a closure over the process-wide counter, so gates with different limits still share
 * one count.
 */
#include "agent/daily_limit.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/note_reader.hpp"
#include "app/logging.hpp"
#include "nb_core/log.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::ki {
namespace {

using json = nlohmann::ordered_json;

// A count file is a few dozen bytes; anything longer is not one.
constexpr size_t kCountFileBytes = 256;

auto logger() { return nb_core::log::get("nimbra::ki"); }

// The count the file holds for `day`: zero for a missing file or one of
// another day; nothing for a file that is no count at all.
std::optional<uint32_t> stored_count(const nb_core::VaultDir& dir, const std::string& day) {
  auto note = read_note(dir, dir.root() / kDailyCountFile, kCountFileBytes);
  if (note.kind == NoteRead::Kind::Missing) return 0;
  if (note.kind != NoteRead::Kind::Text || note.cut) return std::nullopt;
  auto parsed = nb_core::strict_json::parse_strict(note.text, {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  auto d = j.find("day");
  auto c = j.find("count");
  if (d == j.end() || !d->is_string() || c == j.end() || !c->is_number_unsigned()) return std::nullopt;
  // Checked in 64 bits before narrowing: 4294967296 would otherwise turn into 0 and reopen the
  // whole day.
  if (c->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // The day is compared last, so a malformed file is reported as one whatever day it names.
  if (d->get<std::string>() != day) return 0;
  return c->get<uint32_t>();
}

}  // namespace

std::string local_day(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

DailyCounter::DailyCounter(Folder folder, Clock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {}

std::expected<void, KiError> DailyCounter::reserve(uint32_t limit) {
  std::lock_guard lock(mu_);
  const std::string day = local_day(clock_());
  auto folder = folder_();
  std::optional<nb_core::VaultDir> dir;
  if (folder) {
    if (auto opened = nb_core::VaultDir::open(*folder)) dir.emplace(std::move(*opened));
    else logger()->warn("daily count: data folder cannot be opened error={}", opened.error().message());
  } else {
    logger()->warn("daily count: no data folder error={}", folder.error().message());
  }
  // An empty path stands for "no folder", so counts taken without a folder match each other and
  // not those of a real one.
  const std::filesystem::path where = folder ? *folder : std::filesystem::path();

  uint32_t count = 0;
  if (dir) {
    auto stored = stored_count(*dir, day);
    if (!stored) logger()->warn("daily count: {} is no count of today; counting from zero", kDailyCountFile);
    count = stored.value_or(0);
  }
  // If the file still says 3 after failed writes but 5 were kept here, 5 counts. Another day or
  // folder makes the kept number irrelevant.
  if (kept_folder_ == where && kept_day_ == day) count = std::max(count, kept_count_);
  if (limit != 0 && count >= limit) return std::unexpected(KiError::daily_limit(limit));
  // Stops at the largest value, since wrapping to 0 would start the day afresh.
  if (count < std::numeric_limits<uint32_t>::max()) ++count;

  // Recorded before the file is written, so a failed write still counts.
  kept_folder_ = where;
  kept_day_ = day;
  kept_count_ = count;
  if (dir) {
    std::string text = json{{"day", day}, {"count", count}}.dump();
    nb_core::VaultDir::AtomicWrite how;
    how.new_mode = 0600;
    if (auto written = dir->write_atomic(kDailyCountFile, text, how); !written)
      logger()->warn("daily count: {} not written error={}", kDailyCountFile, written.error().message());
  }
  return {};
}

DailyCounter& cloud_requests() {
  static DailyCounter counter(logging::app_data_dir, [] { return std::chrono::system_clock::now(); });
  return counter;
}

RequestGate daily_gate(uint32_t limit) {
  return [limit] { return cloud_requests().reserve(limit); };
}

}  // namespace nimbra::ki
