#pragma once
// The local model engine's data on disk: the folder `local-ai` in the
// application data directory with the unpacked engine, the model files and
// `meta.json`, the two models that can be installed, and what is installed.
//
//   engine/b9870/            the unpacked engine release
//   engine/b9870.tar.gz      the engine archive, between download and unpacking
//   engine/b9870.unpack/     the engine while it is unpacked
//   models/<file>            model and projector files
//   models/<stem>.part       a model or projector file while it downloads
//   meta.json                the `Meta` record

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/ki_error.hpp"

namespace nimbra::ki::local_engine {

inline constexpr const char* kEngineTag = "b9870";
inline constexpr const char* kServerProgram = "llama-server";
inline constexpr const char* kNotInstalled = "Lokale KI ist nicht installiert";

// `meta.json`. `lastPidStart` (the process's start time in clock ticks after
// boot) and `lastPidBoot` (the boot id) tell the recorded server from another
// process that got its id later.
struct Meta {
  std::optional<std::string> engine_tag;
  std::optional<std::string> model_id;
  std::optional<uint32_t> last_pid;
  std::optional<uint64_t> last_pid_start;
  std::optional<std::string> last_pid_boot;
  bool operator==(const Meta&) const = default;
};

struct ModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view model_file;      // local name in models/
  std::string_view repository;      // model-hub repository of both files
  std::string_view projector_file;  // local name in models/
  std::string_view projector_remote;
  uint64_t model_bytes;
  uint64_t projector_bytes;
  uint8_t min_ram_gb;
};

inline constexpr std::array<ModelSpec, 2> CATALOG = {{
    {"gemma-4-e4b", "Gemma 4 E4B", "gemma-4-E4B-it-Q4_K_M.gguf", "gemma-4-E4B-it-GGUF", "gemma-4-e4b-mmproj-F16.gguf",
     "mmproj-F16.gguf", 5350000000ull, 990000000ull, 16},
    {"gemma-4-26b-a4b", "Gemma 4 26B (MoE)", "gemma-4-26B-A4B-it-UD-Q4_K_S.gguf", "gemma-4-26B-A4B-it-GGUF",
     "gemma-4-26b-mmproj-F16.gguf", "mmproj-F16.gguf", 17700000000ull, 1190000000ull, 32},
}};

// The entry with exactly this id.
const ModelSpec* find_model(std::string_view id);

struct EngineStatus {
  bool installed = false;
  std::optional<std::string> model_id;
  std::optional<std::string> model_label;
  bool running = false;
};

// {installed, modelId, modelLabel, running}, in this order.
nlohmann::ordered_json to_json(const EngineStatus& s);
// The reply of local_ai_catalog: [{id, label, bytes, minRamGb}, …].
nlohmann::ordered_json catalog_json();

// The application data directory joined with `local-ai` (not created).
// Unavailable "app data dir: {}" when there is none.
std::expected<std::filesystem::path, KiError> base_dir();

// `meta.json` of `dir`; every field absent when it is missing, unreadable,
// not JSON or of the wrong shape.
Meta read_meta(const std::filesystem::path& dir);
// The record as it is stored: pretty-printed by two blanks, no final line break.
std::string meta_text(const Meta& m);
// Writes `meta.json` of `dir` (created with its parents); failures are ignored.
void write_meta(const std::filesystem::path& dir, const Meta& m);

// The server program in `engine_dir` or up to four folders below it, the
// first in depth-first listing order; folders named like it are searched,
// never returned.
std::optional<std::filesystem::path> find_program_below(const std::filesystem::path& engine_dir);
// The same below `engine/b9870` of `dir`.
std::optional<std::filesystem::path> find_server_binary(const std::filesystem::path& dir);

// The catalog entry `meta.json` names when its model file is a regular file
// and the server program is found.
const ModelSpec* installed_model(const std::filesystem::path& dir);

}  // namespace nimbra::ki::local_engine
