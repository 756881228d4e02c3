#pragma once
// Where each file of the local engine comes from and what it must hold: the
// engine archive and every model and projector file, by local file name.
// The built-in table names the release host and the model hub without
// digests, so their published digests count; the JSON file named by
// NIMBRA_LOCAL_AI_SOURCES replaces it whole:
//   {"engine": {"url", "sha256"?, "bytes"?, "unpackedBytes"?},
//    "files": {"<local name>": {"url", "sha256"?, "bytes"?}}}

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "providers/ki_error.hpp"

namespace nimbra::ki::local_engine {

struct Source {
  std::string url;
  std::optional<std::string> sha256;  // 64 lower-case hex digits
  std::optional<uint64_t> bytes;
  // What an archive holds once unpacked, about; the engine's only.
  std::optional<uint64_t> unpacked_bytes;
};

// About what the engine release holds unpacked, for a table that does not say.
inline constexpr uint64_t kEngineUnpackedBytes = 250000000;

// The most an engine archive may unpack to: what `engine` declares (else
// kEngineUnpackedBytes) and a quarter more.
uint64_t unpack_bound(const Source& engine);

struct Sources {
  Source engine;
  std::map<std::string, Source> files;
};

inline constexpr const char* kSourcesEnv = "NIMBRA_LOCAL_AI_SOURCES";

// The engine archive's name for this processor ("llama-b9870-bin-ubuntu-x64.tar.gz"),
// from the machine name `uname` reports; nothing for a processor without a build.
std::optional<std::string> engine_archive_name(std::string_view machine);
// The same for this machine.
std::expected<std::string, KiError> engine_archive_name();

// The built-in table for this machine, or the file's table when the
// variable names one. Unavailable with the reason when the file cannot be
// read or is not of that form.
std::expected<Sources, KiError> load_sources();
std::expected<Sources, KiError> parse_sources(std::string_view text);

// Normalises a digest to lower-case hex; nothing unless it is 64 hex digits.
std::optional<std::string> sha256_hex(std::string_view text);

}  // namespace nimbra::ki::local_engine
