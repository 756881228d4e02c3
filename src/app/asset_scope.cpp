#include "app/asset_scope.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace nimbra::asset_scope {

namespace fs = std::filesystem;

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

// True when `path` is `dir` or lies below it (both canonical).
bool within(const fs::path& path, const fs::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  // A trailing separator leaves an empty last component on `dir`.
  return d == dir.end() || (std::next(d) == dir.end() && d->empty());
}

// The build-time pattern "**/.nimbra/backgrounds/**": a file somewhere below a
// folder "backgrounds" whose parent is ".nimbra".
bool is_board_background(const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  for (size_t i = 0; i + 2 < parts.size(); ++i) {
    if (parts[i] == ".nimbra" && parts[i + 1] == "backgrounds") return true;
  }
  return false;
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
  std::erase_if(forbidden_, [&](const fs::path& f) { return within(f, *p); });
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

nb_core::Result<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return nb_core::fail("asset path is not absolute: {}", requested.string());
  std::error_code ec;
  fs::path path = fs::canonical(requested, ec);
  if (ec) return nb_core::fail("asset {}: {}", requested.string(), ec.message());
  if (!fs::is_regular_file(path, ec)) return nb_core::fail("asset is not a file: {}", requested.string());

  // The most specific run-time rule decides: the deepest folder that holds the
  // file, a forbidden one winning over an allowed one of the same depth. Where
  // none holds it, the build-time pattern does.
  std::optional<size_t> allowed_depth, forbidden_depth;
  std::lock_guard lock(mu_);
  for (const auto& dir : allowed_)
    if (within(path, dir)) allowed_depth = std::max(allowed_depth.value_or(0), depth_of(dir));
  for (const auto& dir : forbidden_)
    if (within(path, dir)) forbidden_depth = std::max(forbidden_depth.value_or(0), depth_of(dir));
  bool allowed = !allowed_depth && !forbidden_depth
                     ? is_board_background(path)
                     : allowed_depth && (!forbidden_depth || *allowed_depth > *forbidden_depth);
  if (allowed) return path;
  return nb_core::fail("asset outside the allowed scope: {}", requested.string());
}

AssetScope& global() {
  static AssetScope scope;
  return scope;
}

}  // namespace nimbra::asset_scope
