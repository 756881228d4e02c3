/*
 * Clears old entries out of the vault's trash. The sweep lists the trash folder, dates an entry
 * folder by its metadata or, failing that, by its modification time, and deletes it when that time
 * lies before a cutoff. The clock is read in the one-argument overload and passed on as a number,
 * so the other overload depends on nothing but the disk and its arguments. Times are whole seconds
 * since 1970 and are clamped at 0 throughout.
 */
#include "vault_ops/trash.hpp"

#include <cerrno>
#include <chrono>

#include "nb_core/log.hpp"
#include "nb_core/strict_json.hpp"

namespace nimbra::trash {
namespace {

auto logger() { return nb_core::log::get("nimbra::trash"); }

// Checks the length before it reads, so a caller may ask for digits past the end and get false. On
// false `out` may hold a partial number.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the year is 1969, the era 4, `doy` 306 and
  // `doe` 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Metadata that is missing, does not parse or has no well-formed `deletedAt` falls through to the
// folder's own time.
std::optional<int64_t> entry_time(const nb_core::VaultDir& vault, const std::filesystem::path& entry) {
  if (auto text = vault.read_file(entry / ".meta.json")) {
    auto meta = nb_core::strict_json::parse_strict(*text, {.refuse_repeats = false});
    if (meta && meta->is_object()) {
      auto it = meta->find("deletedAt");
      if (it != meta->end() && it->is_string()) {
        if (auto t = parse_rfc3339(it->get<std::string>())) return t;
      }
    }
  }
  auto st = vault.lstat(entry);
  if (!st) return std::nullopt;
  return st->st_mtime < 0 ? 0 : static_cast<int64_t>(st->st_mtime);
}

}  // namespace

std::filesystem::path trash_dir(const std::filesystem::path& root) { return root / ".nimbra" / "trash"; }

std::optional<int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must stay ahead of the first `s[4]`, since the fixed positions after it are
  // read without a check.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table allows 29 days in February, so the leap rule is applied apart: 2000-02-29 passes and
  // 1900-02-29 does not.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below: 14:00:00+02:00 has the offset 7200 and becomes 12:00:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t t = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset;
  return t < 0 ? 0 : t;
}

nb_core::Result<size_t> sweep_old(const nb_core::VaultDir& vault) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return sweep_old(vault, now.count() < 0 ? 0 : now.count());
}

nb_core::Result<size_t> sweep_old(const nb_core::VaultDir& vault, int64_t now) {
  const std::filesystem::path dir = trash_dir(vault.root());
  auto entries = vault.list(dir);
  if (!entries) {
    if (entries.error().os_error() == ENOENT) return size_t{0};
    return nb_core::fail(entries.error().message());
  }
  // With `now` under 30 days the cutoff is 0, and as entry times are never negative nothing is
  // removed.
  const int64_t cutoff = now - kRetentionSeconds < 0 ? 0 : now - kRetentionSeconds;
  size_t removed = 0;
  for (const auto& e : *entries) {
    if (e.kind != nb_core::VaultDir::Entry::Kind::Dir) continue;
    const auto entry = dir / e.name;
    auto t = entry_time(vault, entry);
    if (!t || *t >= cutoff) continue;
    if (auto rm = vault.remove_all(entry); !rm) {
      logger()->warn("trash sweep: remove failed path={} error={}", entry.string(), rm.error().message());
      continue;
    }
    ++removed;
  }
  if (removed > 0) logger()->info("trash sweep complete removed={}", removed);
  return removed;
}

}  // namespace nimbra::trash
