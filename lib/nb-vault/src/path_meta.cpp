/*
 * Reads the area and project of a note out of its vault-relative path by splitting at '/' and
 * comparing the first piece with the configured projects and areas folders.
 */
#include "nb_vault/path_meta.hpp"

#include <vector>

namespace nb_vault::path_meta {
namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

ProjectArea derive_project_area(std::string_view rel_path, const nb_core::vault::VaultPaths& paths) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    size_t j = rel_path.find('/', i);
    if (j == std::string_view::npos) {
      parts.push_back(rel_path.substr(i));
      break;
    }
    parts.push_back(rel_path.substr(i, j - i));
    i = j + 1;
  }
  const auto projects = without_trailing_slashes(paths.projects);
  const auto areas = without_trailing_slashes(paths.areas);
  ProjectArea out;
  // Exactly four pieces count here: "P/Work/Site/a.md" with projects "P/" gives area Work and
  // project Site.
  if (parts.size() == 4 && parts[0] == projects) {
    out.area = std::string(parts[1]);
    out.project = std::string(parts[2]);
  } else if (parts.size() >= 3 && parts[0] == areas) {
    out.area = std::string(parts[1]);
  }
  return out;
}

}  // namespace nb_vault::path_meta
