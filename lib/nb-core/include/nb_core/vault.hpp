#pragma once
// The places of a vault's layout, as vault-relative '/'-separated paths.
//
// Each vault stores its own record under the `paths` key of its settings, so a
// vault may name its folders differently; code without settings at hand uses
// the default (PARA) layout. Two older layouts are kept for the migration that
// detects and moves them. Plain data: nothing here touches the disk or checks
// a value.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"

namespace nb_core::vault {

struct VaultPaths {
  // Declaration order is the order of the JSON keys.
  std::string inbox = "00_Inbox.md";
  std::string projects = "01_Projekte";
  std::string areas = "02_Bereiche";
  std::string someday_file = "01_Projekte/Someday-Maybe/Someday-Single-Actions.md";
  std::string someday_dir = "01_Projekte/Someday-Maybe";
  std::string resources = "03_Referenzen";
  std::string archive = "04_Archiv";
  std::string single_actions = "Single Actions.md";
  std::string meta_dir = ".nimbra";
  std::string backups_dir = ".nimbra/backups";

  // The current (PARA) layout; the same as a default-constructed record.
  static VaultPaths defaults();
  // The older layout with unnumbered folders at the root.
  static VaultPaths legacy();
  // The numbered layout whose someday file and folder sit at the root as "05_".
  static VaultPaths legacy_pre_someday_quasi_area();

  // Absolute paths under `root`: the root joined with the field's value by the
  // ordinary path join, not normalised and not checked.
  std::filesystem::path projects_dir_in(const std::filesystem::path& root) const;
  std::filesystem::path areas_dir_in(const std::filesystem::path& root) const;
  std::filesystem::path meta_dir_in(const std::filesystem::path& root) const;
  // Where an earlier version kept the vault's index inside the vault; only
  // vault opening uses it, to delete that file and its "-wal"/"-shm" companions.
  std::filesystem::path index_db_in(const std::filesystem::path& root) const;

  // Reads the record from a JSON object. All ten keys are required ("missing
  // field `inbox`"); unknown keys are ignored; a non-object fails with
  // "invalid type: ..., expected struct VaultPaths" and a non-string value with
  // "invalid type: ..., expected a string".
  static Result<VaultPaths> from_json(const nlohmann::ordered_json& j);

  bool operator==(const VaultPaths&) const = default;
};

// The ten fields with their JSON keys, in declaration order (the order of the
// keys in the written record), for code that treats every place alike.
using PathField = std::string VaultPaths::*;
inline constexpr std::array<std::pair<std::string_view, PathField>, 10> kPathFields{{
    {"inbox", &VaultPaths::inbox},
    {"projects", &VaultPaths::projects},
    {"areas", &VaultPaths::areas},
    {"someday_file", &VaultPaths::someday_file},
    {"someday_dir", &VaultPaths::someday_dir},
    {"resources", &VaultPaths::resources},
    {"archive", &VaultPaths::archive},
    {"single_actions", &VaultPaths::single_actions},
    {"meta_dir", &VaultPaths::meta_dir},
    {"backups_dir", &VaultPaths::backups_dir},
}};

// The JSON object with the ten snake_case keys in declaration order (an
// ordered_json keeps that order in the written file).
template <class BasicJson>
void to_json(BasicJson& j, const VaultPaths& p) {
  j = BasicJson::object();
  for (const auto& [key, field] : kPathFields) j[std::string(key)] = p.*field;
}

// For `j.get<VaultPaths>()` inside a larger record: the messages of
// `VaultPaths::from_json`, raised as nlohmann::ordered_json::other_error.
void from_json(const nlohmann::ordered_json& j, VaultPaths& p);

}  // namespace nb_core::vault
