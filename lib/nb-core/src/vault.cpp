/*
 * Holds the sets of folder and file names a vault can use, joins them to a root, and reads such a
 * set from JSON. Both JSON entry points share one reader: the static from_json returns its error
 * as a Result, while the free from_json throws it for callers that convert through the JSON
 * library.
 */
#include "nb_core/vault.hpp"

#include <utility>

#include "nb_core/json_kind.hpp"

namespace nb_core::vault {
namespace {

template <class BasicJson>
Result<VaultPaths> read(const BasicJson& j) {
  if (!j.is_object()) return fail("invalid type: {}, expected struct VaultPaths", describe_json_value(j));
  VaultPaths p;
  // The table pairs a JSON key with a member pointer. The first missing or non-string key ends the
  // read, and keys outside the table are ignored.
  for (const auto& [key, field] : kPathFields) {
    auto it = j.find(key);
    if (it == j.end()) return fail("missing field `{}`", key);
    if (!it->is_string()) return fail("invalid type: {}, expected a string", describe_json_value(*it));
    p.*field = it->template get<std::string>();
  }
  return p;
}

template <class BasicJson>
void read_or_throw(const BasicJson& j, VaultPaths& p) {
  auto r = read(j);
  if (!r)
    throw nlohmann::ordered_json::other_error::create(501, r.error().message(),
                                                      static_cast<const nlohmann::ordered_json*>(nullptr));
  // Assigned only after a complete read, so a throw leaves `p` as it was.
  p = std::move(*r);
}

}  // namespace

VaultPaths VaultPaths::defaults() { return VaultPaths{}; }

VaultPaths VaultPaths::legacy() {
  VaultPaths p;
  p.projects = "Projekte";
  p.areas = "Bereiche";
  p.someday_file = "Someday-Maybe.md";
  p.someday_dir = "Someday-Maybe";
  p.resources = "Resources";
  p.archive = "Archive";
  return p;
}

VaultPaths VaultPaths::legacy_pre_someday_quasi_area() {
  // Fields not set here keep their defaults.
  VaultPaths p;
  p.someday_file = "05_Someday-Maybe.md";
  p.someday_dir = "05_Someday-Maybe";
  return p;
}

std::filesystem::path VaultPaths::projects_dir_in(const std::filesystem::path& root) const { return root / projects; }
std::filesystem::path VaultPaths::areas_dir_in(const std::filesystem::path& root) const { return root / areas; }
std::filesystem::path VaultPaths::meta_dir_in(const std::filesystem::path& root) const { return root / meta_dir; }
std::filesystem::path VaultPaths::index_db_in(const std::filesystem::path& root) const {
  return root / meta_dir / "index.sqlite";
}

Result<VaultPaths> VaultPaths::from_json(const nlohmann::ordered_json& j) { return read(j); }

void from_json(const nlohmann::ordered_json& j, VaultPaths& p) { read_or_throw(j, p); }

}  // namespace nb_core::vault
