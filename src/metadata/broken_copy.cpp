/*
 * Saves the bytes of a broken file under a time-stamped name beside it and then thins out older
 * copies. The stamp in the name is the only record of a copy's age: `keep` relies on `copies_of`
 * sorting names to find the oldest.
 */
#include "metadata/broken_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "nb_core/fs.hpp"

namespace fs = std::filesystem;

namespace nimbra::broken_copy {
namespace {

// Millisecond stamps sort as text in the order they were taken.
std::string stamp() {
  const auto now = std::chrono::system_clock::now();
  // Both parts come from the same `now`, and 7 ms is padded to 007, so stamps keep one width.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y%m%dT%H%M%S}{:03d}Z", std::chrono::floor<std::chrono::seconds>(now), ms);
}

// The copies of `file`, oldest first.
std::vector<fs::path> copies_of(const nb_core::VaultDir& vault, const fs::path& file) {
  const std::string prefix = file.filename().string() + ".";
  std::vector<fs::path> out;
  auto entries = vault.list(file.parent_path());
  if (!entries) return out;
  for (const auto& e : *entries) {
    // The 7 is the length of ".broken"; something must stand between prefix and ending.
    if (e.name.size() > prefix.size() + 7 && e.name.starts_with(prefix) && e.name.ends_with(".broken"))
      out.push_back(file.parent_path() / e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

nb_core::Result<fs::path> keep(const nb_core::VaultDir& vault, const fs::path& file, std::string_view bytes) {
  const std::string base = file.filename().string() + "." + stamp();
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? base + ".broken" : fmt::format("{}{}.broken", base, n);
    const fs::path copy = file.parent_path() / name;
    if (vault.lstat(copy)) continue;
    auto out = vault.create_temp(file.parent_path(), name);
    if (!out) return nb_core::fail(out.error().message());
    if (auto w = nb_core::fs::write_all(out->fd(), bytes); !w) return nb_core::fail(std::move(w.error()));
    // The new copy has to be on disk before older ones are removed.
    if (::fsync(out->fd()) != 0) return nb_core::fail(nb_core::os_message(errno));
    auto all = copies_of(vault, file);
    // With 7 copies and kKept 5, indexes 0 and 1 go. Adding to `i` avoids the wrap that a
    // subtraction would give with fewer copies than kKept.
    for (size_t i = 0; i + kKept < all.size(); ++i) (void)vault.unlink(all[i]);
    return copy;
  }
}

}  // namespace nimbra::broken_copy
