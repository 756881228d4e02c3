#pragma once
// Installing a catalog model of the local engine: the engine release unless
// it is there, the model file and its vision projector unless a present file
// matches, each checked by length and SHA-256 while it streams; progress goes
// to the page as "nb://local-ai-progress" {phase, received, total}. The
// engine archive unpacks to at most `unpack_bound`, and is removed with all
// it held when anything after its download fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "local_engine/local_sources.hpp"
#include "local_engine/local_store.hpp"
#include "nb_core/vault_dir.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::ki::local_engine {

inline constexpr const char* kProgressEvent = "nb://local-ai-progress";
inline constexpr uint64_t kEngineBytes = 30000000;
inline constexpr uint64_t kProgressStep = 8u << 20;
inline constexpr const char* kInstallRunning = "Installation läuft bereits";

// What a file must hold: its SHA-256 and, when known, its length.
struct Digest {
  std::string sha256;
  std::optional<uint64_t> bytes;
};

// The digest of `file` from its source entry, else the one its host
// publishes: the release's API reply for the engine archive (`release`), the
// model hub's X-Linked-Etag and X-Linked-Size headers for the others.
// Unavailable "Keine Prüfsumme für {file} hinterlegt" when neither has one.
std::expected<Digest, KiError> source_digest(const Source& source, std::string_view file, bool release);

// The address of the release's API reply for a release download address
// ".../{owner}/{repo}/releases/download/{tag}/{file}".
std::optional<std::string> release_api_url(const std::string& download_url);

// Streams `url` into `dest` (relative to `root`) through its partial file
// (last extension replaced by "part"), sending progress events with `phase`;
// `total` when the answer announces no length is the digest's length or
// `expected_total`. A length or digest other than `digest` fails with
// Unavailable "Prüfsumme von {name} stimmt nicht"; no failure leaves the
// partial file behind.
std::expected<void, KiError> download(AppHandle& app, const nb_core::VaultDir& root, const std::string& url,
                                      const std::filesystem::path& dest, std::string_view phase,
                                      uint64_t expected_total, const Digest& digest, std::string_view name);

// The installation of `model_id`, then the engine's status. A second one
// while one runs fails with Unavailable kInstallRunning.
std::expected<EngineStatus, KiError> install(AppHandle& app, std::string_view model_id);

}  // namespace nimbra::ki::local_engine
