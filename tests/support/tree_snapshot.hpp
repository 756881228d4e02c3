#pragma once
// Every entry below a folder with its bytes (files) or target (links), never
// following a link, so a test can assert that a folder did not change at all.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace nimbra::testing {

inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[rel] = "file " + bytes.str();
    }
  }
  return out;
}

}  // namespace nimbra::testing
