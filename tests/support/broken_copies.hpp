/*
 * Picks a file's siblings by name and reads them in path order, which is oldest first only while
 * the middle of the name sorts by time.
 */
#pragma once
// The contents of the copies kept aside for an unusable file, oldest first.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/vault_harness.hpp"

namespace nimbra::testing {

inline std::vector<std::string> broken_copies(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> paths;
  const std::string prefix = file.filename().string() + ".";
  std::error_code ec;
  // With `ec`, a missing folder gives an empty result instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    // For a.json, a.json.1.broken counts and a.json2.broken does not.
    if (name.starts_with(prefix) && name.ends_with(".broken")) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(read_text(p));
  return out;
}

}  // namespace nimbra::testing
