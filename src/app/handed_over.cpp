#include "app/handed_over.hpp"

#include <algorithm>
#include <utility>

namespace nimbra {
namespace {

// The real path as far as it exists, the rest lexically normalised.
std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(p, ec);
  if (ec) return p.lexically_normal();
  // A trailing separator would leave an empty last component.
  if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
  return r;
}

}  // namespace

void HandedOverPaths::add(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return;
  // Resolved now: what the user chose is the place its links lead to at the
  // moment of choosing; a link changed later does not move the choice.
  auto r = resolved(path);
  std::lock_guard lock(mu_);
  if (std::find(paths_.begin(), paths_.end(), r) == paths_.end()) paths_.push_back(std::move(r));
}

void HandedOverPaths::add_all(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) add(p);
}

bool HandedOverPaths::contains(const std::filesystem::path& path) const {
  if (path.empty() || !path.is_absolute()) return false;
  const auto wanted = resolved(path);
  std::lock_guard lock(mu_);
  return std::find(paths_.begin(), paths_.end(), wanted) != paths_.end();
}

}  // namespace nimbra
