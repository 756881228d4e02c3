#include "app/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "nb_core/regular_file.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/vault_path.hpp"

namespace nimbra::asset_scope {

namespace fs = std::filesystem;
using nb_core::vault_path::is_under;

namespace {

// A folder is matched by its canonical form; one that does not exist yet is
// resolved as far as it exists.
nb_core::Result<fs::path> canonical_dir(const fs::path& dir) {
  if (!dir.is_absolute()) return nb_core::fail("asset scope: not an absolute path: {}", dir.string());
  std::error_code ec;
  fs::path p = fs::weakly_canonical(dir, ec);
  if (ec) return nb_core::fail("asset scope: {}: {}", dir.string(), ec.message());
  return p;
}

// The build-time pattern "**/.nimbra/backgrounds/**": a file somewhere below a
// folder "backgrounds" whose parent is ".nimbra". The first such folder, if any.
std::optional<fs::path> board_backgrounds_of(const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  for (size_t i = 0; i + 2 < parts.size(); ++i) {
    if (parts[i] == ".nimbra" && parts[i + 1] == "backgrounds") {
      fs::path dir;
      for (size_t k = 0; k <= i + 1; ++k) dir /= parts[k];
      return dir;
    }
  }
  return std::nullopt;
}

// Where the file open at `fd` lies, as the kernel names it.
nb_core::Result<fs::path> path_of(int fd) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return nb_core::fail(ec.message());
  return p;
}

// The number of components of `dir`, a trailing separator not counted.
size_t depth_of(const fs::path& dir) {
  size_t n = 0;
  for (const auto& part : dir)
    if (!part.empty()) ++n;
  return n;
}

void remove_dir(std::vector<fs::path>& list, const fs::path& dir) { std::erase(list, dir); }

}  // namespace

nb_core::Status AssetScope::allow_dir(const fs::path& dir) {
  auto p = canonical_dir(dir);
  if (!p) return std::unexpected(p.error());
  std::lock_guard lock(mu_);
  // Whatever lies below the folder now belongs to it: a vault opened before
  // that was a subfolder of this one is forbidden no more.
  std::erase_if(forbidden_, [&](const fs::path& f) { return is_under(f, *p); });
  if (std::find(allowed_.begin(), allowed_.end(), *p) == allowed_.end()) allowed_.push_back(*p);
  return {};
}

nb_core::Status AssetScope::forbid_dir(const fs::path& dir) {
  auto p = canonical_dir(dir);
  if (!p) return std::unexpected(p.error());
  std::lock_guard lock(mu_);
  remove_dir(allowed_, *p);
  if (std::find(forbidden_.begin(), forbidden_.end(), *p) == forbidden_.end()) forbidden_.push_back(*p);
  return {};
}

std::optional<fs::path> AssetScope::serving_root(const fs::path& path) const {
  // The most specific run-time rule decides: the deepest folder that holds the
  // file, a forbidden one winning over an allowed one of the same depth. Where
  // none holds it, the build-time pattern does.
  const fs::path* allowed = nullptr;
  std::optional<size_t> allowed_depth, forbidden_depth;
  std::lock_guard lock(mu_);
  for (const auto& dir : allowed_)
    if (is_under(path, dir) && depth_of(dir) >= allowed_depth.value_or(0)) {
      allowed_depth = depth_of(dir);
      allowed = &dir;
    }
  for (const auto& dir : forbidden_)
    if (is_under(path, dir)) forbidden_depth = std::max(forbidden_depth.value_or(0), depth_of(dir));
  if (!allowed_depth && !forbidden_depth) return board_backgrounds_of(path);
  if (allowed_depth && (!forbidden_depth || *allowed_depth > *forbidden_depth)) return *allowed;
  return std::nullopt;
}

nb_core::Result<AssetScope::Asset> AssetScope::open(const fs::path& requested) const {
  if (!requested.is_absolute()) return nb_core::fail("asset path is not absolute: {}", requested.string());
  // O_PATH looks the file up without opening it: no device is touched and no
  // pipe waited on before the file is judged.
  nb_core::Fd where(::open(requested.c_str(), O_PATH | O_CLOEXEC));
  if (!where) return nb_core::fail("asset {}: {}", requested.string(), nb_core::os_message(errno));
  struct stat seen;
  if (::fstat(where.get(), &seen) != 0 || !S_ISREG(seen.st_mode))
    return nb_core::fail("asset is not a file: {}", requested.string());
  auto path = path_of(where.get());
  if (!path) return nb_core::fail("asset {}: {}", requested.string(), path.error().message());
  auto root = serving_root(*path);
  if (!root) return nb_core::fail("asset outside the allowed scope: {}", requested.string());

  auto dir = nb_core::VaultDir::open(*root);
  if (!dir) return nb_core::fail("asset {}: {}", requested.string(), dir.error().message());
  auto fd = nb_core::open_regular(*dir, path->lexically_relative(*root));
  if (!fd) return nb_core::fail("asset {}: {}", requested.string(), fd.error().message());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return nb_core::fail("asset changed while it was opened: {}", requested.string());
  return Asset{std::move(*fd), std::move(*path), static_cast<uint64_t>(st.st_size)};
}

AssetScope& global() {
  static AssetScope scope;
  return scope;
}

}  // namespace nimbra::asset_scope
