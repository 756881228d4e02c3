#pragma once
// The record of outside paths the user handed over during this run: folders
// chosen in a dialog, results of the open dialog, files dropped on the window,
// paths the system gave (the command line, a file manager) and the last vault
// of the application settings. Commands that act on a path outside the open
// vault accept only a recorded one, so a page that is not the user cannot
// widen what the program reads or writes.

#include <filesystem>
#include <mutex>
#include <vector>

namespace nimbra {

class HandedOverPaths {
 public:
  // Records `path`; relative or empty paths are ignored.
  void add(const std::filesystem::path& path);
  void add_all(const std::vector<std::filesystem::path>& paths);

  // True when `path`, with symbolic links and ".." resolved, is a recorded
  // path as it resolved when it was recorded. Only the recorded path itself
  // counts, not what lies below it.
  bool contains(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace nimbra
