#pragma once
// Which local files the page may load through the asset protocol: any board
// background ("<vault>/.nimbra/backgrounds/…" of any vault), and whatever lies
// under a folder allowed at run time (the open vault), unless a folder
// forbidden at run time (the previously open vault) holds it. Of the run-time
// folders that hold a file the most specific (deepest) decides, a forbid
// winning at equal depth; the build-time pattern applies where none holds it. Every path is
// canonicalised (".." and symbolic links resolved) before it is matched, so no
// URL reaches outside its scope.

#include <filesystem>
#include <mutex>
#include <vector>

#include "nb_core/error.hpp"

namespace nimbra::asset_scope {

class AssetScope {
 public:
  // Allows `dir` and everything below it; lifts earlier forbids of the same
  // folder and of folders below it.
  nb_core::Status allow_dir(const std::filesystem::path& dir);
  // Forbids `dir` and everything below it; drops an earlier allow of the same folder.
  nb_core::Status forbid_dir(const std::filesystem::path& dir);

  // The canonical path of `requested` when the page may load it; an error
  // when the file does not exist or lies outside the scope.
  nb_core::Result<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> allowed_;
  std::vector<std::filesystem::path> forbidden_;
};

// The scope the shell serves from; vault opening changes it.
AssetScope& global();

}  // namespace nimbra::asset_scope
