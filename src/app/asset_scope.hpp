#pragma once
// Which local files the page may load through the asset protocol: any board
// background ("<vault>/.nimbra/backgrounds/…" of any vault), and whatever lies
// under a folder allowed at run time (the open vault), unless a folder
// forbidden at run time (the previously open vault) holds it. Of the run-time
// folders that hold a file the most specific (deepest) decides, a forbid
// winning at equal depth; the build-time pattern applies where none holds it.
//
// A requested file is judged by where the file it names really lies (".." and
// symbolic links resolved on an O_PATH descriptor, which opens nothing) and
// then opened for reading through the vault layer beneath the folder that
// allowed it; the two must be the same file. Nothing is checked by name and
// opened again by name, so a link swapped in meanwhile serves nothing outside
// the scope, and a pipe is never opened for reading.

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"

namespace nimbra::asset_scope {

class AssetScope {
 public:
  // Allows `dir` and everything below it; lifts earlier forbids of the same
  // folder and of folders below it.
  nb_core::Status allow_dir(const std::filesystem::path& dir);
  // Forbids `dir` and everything below it; drops an earlier allow of the same folder.
  nb_core::Status forbid_dir(const std::filesystem::path& dir);

  struct Asset {
    nb_core::Fd fd;              // open for reading, non-blocking
    std::filesystem::path path;  // where the file really lies
    uint64_t size = 0;
  };
  // The regular file `requested` names, open for reading, when the page may
  // load it; an error when it does not exist, is no regular file or lies
  // outside the scope.
  nb_core::Result<Asset> open(const std::filesystem::path& requested) const;

 private:
  // The folder beneath which the file at the canonical `path` is served: the
  // run-time folder that decides for it, or the backgrounds folder of the
  // build-time pattern. Nothing when the page may not load it.
  std::optional<std::filesystem::path> serving_root(const std::filesystem::path& path) const;

  mutable std::mutex mu_;
  std::vector<std::filesystem::path> allowed_;
  std::vector<std::filesystem::path> forbidden_;
};

// The scope the shell serves from; vault opening changes it.
AssetScope& global();

}  // namespace nimbra::asset_scope
