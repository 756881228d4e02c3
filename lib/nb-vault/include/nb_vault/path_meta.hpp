#pragma once
// What a note's place in the layout says about it: the project and area a note
// belongs to, derived from its vault-relative path.

#include <optional>
#include <string>
#include <string_view>

#include "nb_core/vault.hpp"

namespace nb_vault::path_meta {

struct ProjectArea {
  std::optional<std::string> project;
  std::optional<std::string> area;
  bool operator==(const ProjectArea&) const = default;
};

// "<projects>/<area>/<project>/<file>" (exactly four parts) gives area and
// project; "<areas>/<area>/…" (three parts or more) gives the area alone;
// anything else neither. Parts are cut at every '/', empty pieces included;
// the layout values lose trailing '/' and are compared byte for byte.
ProjectArea derive_project_area(std::string_view rel_path, const nb_core::vault::VaultPaths& paths);

}  // namespace nb_vault::path_meta
