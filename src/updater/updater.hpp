#pragma once
// The program's own updater: asks the update endpoint for its release
// manifest, remembers an offered release under a resource id, and downloads
// and verifies its package. The program is installed by a package manager or
// `cmake --install`, so a verified package is kept for the user and never run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "updater/manifest.hpp"
#include "updater/transfer.hpp"
#include "updater/update_config.hpp"

namespace nimbra::updater {

inline constexpr uint64_t kMaxManifestBytes = 1ull << 20;
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;

class Updater {
 public:
  using ConfigSource = std::function<nb_core::Result<UpdateConfig>()>;
  // A progress message: {"event": "Started", "data": {"contentLength"}},
  // {"event": "Progress", "data": {"chunkLength"}} or {"event": "Finished"}.
  using Progress = std::function<void(const nlohmann::ordered_json&)>;

  Updater(ConfigSource config, std::filesystem::path updates_dir, std::string current_version,
          std::string platform = std::string(platform_key()));

  // {rid, currentVersion, version, date, body, rawJson} for a newer release
  // with an entry for this machine; null otherwise.
  nb_core::Result<nlohmann::ordered_json> check(const Headers& headers);

  // Downloads the release `rid` into the updates folder and verifies it. A
  // verified package is saved under the URL's last segment and the answer is
  // the error saying where (installing is not supported); any other outcome
  // leaves nothing of the download behind.
  nb_core::Status download_and_install(uint64_t rid, const Progress& progress);

  // Forgets the release `rid`; unknown ids are ignored.
  void close(uint64_t rid);

 private:
  ConfigSource config_;
  std::filesystem::path dir_;
  std::string current_;
  std::string platform_;
  std::mutex mu_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, PlatformEntry> pending_;
};

// The file name a package URL is saved under: its last path segment with only
// letters, digits, ".", "-" and "_" kept.
std::string package_file_name(const std::string& url);

}  // namespace nimbra::updater
