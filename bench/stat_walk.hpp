#pragma once
// The reference the tree's figures are measured against: every entry below
// `root` listed and stat'ed, nothing else done with it.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>

inline size_t stat_walk(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) ++count;
  }
  return count;
}
