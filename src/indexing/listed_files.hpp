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

namespace nimbra::indexing {

// The answers of `path_safety::ExistsProbe`, found in listings where they
// leave no doubt: for a plain relative path of valid UTF-8, each name is
// looked up in its folder's listing as the resolution of a path does it (an
// ASCII name matches only itself, any other name the one entry whose composed
// form is its own), and a regular file found so exists. Any other path (a
// name the listings do not show or show twice, a folder that cannot be
// listed) is asked of the probe.
class ListedFiles {
 public:
  explicit ListedFiles(const nb_core::VaultDir& vault) : vault_(vault), probe_(vault) {}
  bool operator()(std::string_view rel);

 private:
  struct Listing {
    std::unordered_set<std::string> files;  // the regular files' names
    // Names other than ASCII ones by their composed form; empty where two
    // entries share one.
    std::unordered_map<std::string, std::string> by_form;
  };
  // The folder `real` (vault-relative, the names as stored) as listed on the
  // first question about it; none when it cannot be listed.
  const std::optional<Listing>& listing_of(const std::string& real);
  // The entry `name` stands for in the folder `real`; none when that is not
  // certain from its listing.
  std::optional<std::string> entry_in(const std::string& real, std::string_view name);

  const nb_core::VaultDir& vault_;
  nb_vault::path_safety::ExistsProbe probe_;
  std::unordered_map<std::string, std::optional<Listing>> folders_;
};

}  // namespace nimbra::indexing
