// The backup folder of vault-wide changes and the file routines they share.

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "move_io.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops {
namespace {

// Relative to the vault root: the calls on VaultDir take it as it is, while backup_dir_path joins
// it to the root.
constexpr const char* kBackupsDir = ".nimbra/backups";

// Days since 1970-01-01 to the proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Shifts day 0 to 0000-03-01. With years starting in March the leap day comes last, so it does
  // not disturb the month arithmetic. 1970-01-01 is day 719468 after the shift.
  z += 719468;
  // An era is 400 years, or 146097 days. Integer division rounds toward zero, so negative days are
  // lowered first to round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March. 1970-01-01 gives doy 306 and mp 10, hence month 1; January and
  // February belong to the next calendar year, so the line below adds one to 1969.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::string iso_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  // A clock set before 1970 is taken as 1970-01-01, which also keeps the remainders below from
  // going negative.
  if (ms < 0) ms = 0;
  const int64_t secs = ms / 1000;
  int64_t y;
  unsigned m, d;
  civil_from_days(secs / 86400, y, m, d);
  const int64_t sod = secs % 86400;
  // The time uses hyphens where colons are usual, as the text becomes part of a folder name. 3725
  // seconds into the day print as 01-02-05.
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}Z", y, m, d, sod / 3600, sod / 60 % 60, sod % 60,
                     ms % 1000);
}

std::string iso_timestamp() { return iso_timestamp(std::chrono::system_clock::now()); }

// Slashes and dots become '-' too, so a label cannot add a path component. "Café x" gives
// "Caf--x": one '-' for the two bytes of é and one for the space.
std::string label_for_dir_name(std::string_view label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '-';
      // The continuation bytes of a character outside ASCII belong to the same '-'.
      while (c >= 0x80 && i + 1 < label.size() && (static_cast<unsigned char>(label[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

fs::path backup_dir_path(const fs::path& root, std::string_view label) {
  return root / kBackupsDir / fmt::format("{}__{}", iso_timestamp(), label_for_dir_name(label));
}

nb_core::Result<fs::path> make_backup_dir(const nb_core::VaultDir& vault, std::string_view label) {
  const fs::path first = backup_dir_path(vault.root(), label);
  if (auto made = vault.mkdirs(kBackupsDir); !made) return std::unexpected(std::move(made.error()));
  // mkdir itself is the test for a free name, so two backups cannot end up sharing a folder. A
  // second one with the same label in the same millisecond gets "-1" appended to the name; an
  // error other than EEXIST ends the search.
  for (int n = 0; n <= 9999; ++n) {
    fs::path candidate = first;
    if (n > 0) candidate += fmt::format("-{}", n);
    auto made = vault.mkdir(candidate);
    if (made) return candidate;
    if (made.error().os_error() != EEXIST) return std::unexpected(std::move(made.error()));
  }
  return nb_core::fail(nb_core::Error("could not allocate a unique backup dir", EEXIST));
}

// Stops at the first failure and leaves what was copied so far. Links are copied as links, so the
// recursion does not follow them.
nb_core::Status copy_dir_recursive(const nb_core::VaultDir& vault, const fs::path& from, const fs::path& to) {
  if (auto made = vault.mkdirs(to); !made) return made;
  auto entries = vault.list(from);
  if (!entries) return std::unexpected(std::move(entries.error()));
  using Kind = nb_core::VaultDir::Entry::Kind;
  for (const auto& e : *entries) {
    const fs::path src = from / e.name;
    const fs::path dst = to / e.name;
    nb_core::Status done;
    switch (e.kind) {
      case Kind::Dir:
        done = copy_dir_recursive(vault, src, dst);
        break;
      case Kind::File:
        done = vault.copy(src, dst, /*replace=*/false);
        break;
      case Kind::Link:
        done = detail::copy_link(vault, src, dst);
        break;
      case Kind::Other:
        // A pipe, socket or device has no bytes to keep, and reading a pipe
        // would wait for a writer that never comes.
        break;
    }
    if (!done) return done;
  }
  return {};
}

// A single file counts as one whatever its name, while a folder counts only the Markdown files
// below it. Links, and folders that cannot be listed, add nothing.
size_t count_renamed(const nb_core::VaultDir& vault, const fs::path& to) {
  auto st = vault.lstat(to);
  if (!st) return 0;
  if (S_ISREG(st->st_mode)) return 1;
  if (!S_ISDIR(st->st_mode)) return 0;
  size_t n = 0;
  auto entries = vault.list(to);
  if (!entries) return 0;
  using Kind = nb_core::VaultDir::Entry::Kind;
  for (const auto& e : *entries) {
    if (e.kind == Kind::Dir) n += count_renamed(vault, to / e.name);
    if (e.kind == Kind::File && nb_core::vault_path::is_markdown_name(e.name)) ++n;
  }
  return n;
}

// A retention of 0 keeps every backup. Age is judged by the modification time of the entry, not by
// the timestamp in its name: with 7 days, entries more than 604800 seconds old go. A removal that
// fails is passed over, and the next sweep meets the entry again.
nb_core::Status sweep_old_backups(const nb_core::VaultDir& vault, uint32_t retention_days) {
  if (retention_days == 0) return {};
  if (!vault.lstat(kBackupsDir)) return {};
  using namespace std::chrono;
  const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const int64_t cutoff = std::max<int64_t>(0, now - static_cast<int64_t>(retention_days) * 86400);
  auto entries = vault.list(kBackupsDir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& e : *entries) {
    const fs::path entry = fs::path(kBackupsDir) / e.name;
    auto st = vault.lstat(entry);
    if (!st) return std::unexpected(std::move(st.error()));
    if (st->st_mtim.tv_sec < cutoff) (void)vault.remove_all(entry);
  }
  return {};
}

}  // namespace nb_vault::move_ops
