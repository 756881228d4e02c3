#pragma once
// Whether indexed notes still exist, asked for every note of the index at an
// opening: each folder is listed once, so a vault of tens of thousands of
// notes costs a listing per folder instead of a lookup per note.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "nb_core/vault_dir.hpp"
#include "nb_vault/path_safety.hpp"

namespace nimbra::commands {

// The answers of `path_safety::ExistsProbe`. A regular file listed under its
// exact name in its folder exists when the path leaves no doubt which entries
// it names: a plain relative path of valid UTF-8 whose names other than ASCII
// ones have no twin in their folder (another entry of the same composed
// form). Any other path (one the listings do not show, a folder that cannot
// be listed) is asked of the probe.
class ListedFiles {
 public:
  explicit ListedFiles(const nb_core::VaultDir& vault) : vault_(vault), probe_(vault) {}
  bool operator()(std::string_view rel);

 private:
  struct Listing {
    std::unordered_set<std::string> files;  // the regular files' names
    std::unordered_set<std::string> twins;  // composed forms two or more entries share
  };
  // The folder `parent` (vault-relative) as listed on the first question
  // about it; none when it cannot be listed.
  const std::optional<Listing>& listing_of(std::string_view parent);

  const nb_core::VaultDir& vault_;
  nb_vault::path_safety::ExistsProbe probe_;
  std::unordered_map<std::string, std::optional<Listing>> folders_;
};

}  // namespace nimbra::commands
