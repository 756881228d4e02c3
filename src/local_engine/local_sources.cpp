/*
 * Builds the table of download addresses and expected digests for the engine archive and the model
 * files. load_sources reads it through parse_sources from the JSON file the environment variable
 * names, or else puts it together from the catalog and the archive name that fits the processor
 * uname reports. Failures on the way come back as a KiError, and those about the JSON file start
 * with the variable's name. unpack_bound and sha256_hex work on their arguments alone.
 */
#include "local_engine/local_sources.hpp"

#include <stdlib.h>
#include <cerrno>
#include <sys/utsname.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_engine/local_store.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/strict_json.hpp"

namespace nimbra::ki::local_engine {
namespace {

using json = nlohmann::json;

// The refusal text in load_sources spells this limit out as 1 MiB, so the two have to change
// together.
constexpr size_t kMaxSourcesBytes = 1 << 20;
constexpr const char* kReleaseBase = "https://github.com/ggml-org/llama.cpp/releases/download/";
constexpr const char* kHubBase = "https://huggingface.co/unsloth/";

// The error is the bare reason; parse_sources puts the entry's name before it. An optional key
// that is missing or null leaves its field empty, but one of the wrong type refuses the entry, so
// a mistyped digest cannot pass for an absent one.
std::expected<Source, std::string> parse_source(const json& j) {
  if (!j.is_object() || !j.contains("url") || !j["url"].is_string()) return std::unexpected("\"url\" missing");
  Source s{j["url"].get<std::string>(), std::nullopt, std::nullopt};
  if (j.contains("sha256") && !j["sha256"].is_null()) {
    if (!j["sha256"].is_string()) return std::unexpected("\"sha256\" is not text");
    s.sha256 = sha256_hex(j["sha256"].get<std::string>());
    if (!s.sha256) return std::unexpected("\"sha256\" is not 64 hex digits");
  }
  if (j.contains("bytes") && !j["bytes"].is_null()) {
    // Negative and fractional numbers are refused along with text; 0 is taken as a length.
    if (!j["bytes"].is_number_unsigned()) return std::unexpected("\"bytes\" is not a length");
    s.bytes = j["bytes"].get<uint64_t>();
  }
  if (j.contains("unpackedBytes") && !j["unpackedBytes"].is_null()) {
    if (!j["unpackedBytes"].is_number_unsigned()) return std::unexpected("\"unpackedBytes\" is not a length");
    s.unpacked_bytes = j["unpackedBytes"].get<uint64_t>();
  }
  return s;
}

KiError refused(std::string_view why) { return KiError::unavailable(fmt::format("{}: {}", kSourcesEnv, why)); }

}  // namespace

std::optional<std::string> engine_archive_name(std::string_view machine) {
  std::string_view cpu;
  // Two spellings lead to each build, so "amd64" gives "x64" just as "x86_64" does. The match is
  // exact, and cpu stays empty for other names.
  if (machine == "x86_64" || machine == "amd64") cpu = "x64";
  if (machine == "aarch64" || machine == "arm64") cpu = "arm64";
  if (cpu.empty()) return std::nullopt;
  return fmt::format("llama-{}-bin-ubuntu-{}.tar.gz", kEngineTag, cpu);
}

std::expected<std::string, KiError> engine_archive_name() {
  struct utsname u;
  if (::uname(&u) != 0) return std::unexpected(KiError::unavailable("uname: " + nb_core::os_message(errno)));
  auto name = engine_archive_name(u.machine);
  if (!name)
    return std::unexpected(KiError::unavailable(fmt::format("Keine Engine für diesen Prozessor ({})", u.machine)));
  return *name;
}

uint64_t unpack_bound(const Source& engine) {
  const uint64_t declared = engine.unpacked_bytes.value_or(kEngineUnpackedBytes);
  // With 250000000 declared the margin is 62500000 and the bound 312500000. The next line compares
  // by subtraction because the sum itself could wrap round to a tiny bound.
  const uint64_t margin = declared / 4;
  return declared > UINT64_MAX - margin ? UINT64_MAX : declared + margin;
}

std::optional<std::string> sha256_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    // Folding comes before the test, so the test needs only the lower-case range and out is
    // already normalised when the loop ends.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

std::expected<Sources, KiError> parse_sources(std::string_view text) {
  auto parsed = nb_core::strict_json::parse_as<json>(text, {.refuse_repeats = false});
  if (!parsed) return std::unexpected(refused(parsed.error()));
  json& j = *parsed;
  if (!j.is_object()) return std::unexpected(refused("not a JSON object"));
  if (!j.contains("engine")) return std::unexpected(refused("\"engine\" missing"));
  auto engine = parse_source(j["engine"]);
  if (!engine) return std::unexpected(refused("engine: " + engine.error()));
  Sources out{std::move(*engine), {}};
  // Without "files" the map stays empty. A null here is refused, unlike a null in an entry's
  // optional keys.
  if (j.contains("files")) {
    if (!j["files"].is_object()) return std::unexpected(refused("\"files\" is not an object"));
    for (const auto& [name, entry] : j["files"].items()) {
      auto s = parse_source(entry);
      if (!s) return std::unexpected(refused(name + ": " + s.error()));
      out.files.emplace(name, std::move(*s));
    }
  }
  return out;
}

std::expected<Sources, KiError> load_sources() {
  // An empty variable counts as unset. On this path the processor is not looked at, so a machine
  // without a listed build can still name its own archive.
  if (const char* file = ::getenv(kSourcesEnv); file && *file) {
    auto fd = nb_core::open_regular_outside(file);
    auto text = fd ? nb_core::read_limited(fd->get(), kMaxSourcesBytes)
                   : nb_core::Result<std::string>(std::unexpected(fd.error()));
    if (!text) {
      const int e = text.error().os_error();
      const bool wrong_kind = e == EISDIR || e == nb_core::kNotRegularFile || e == EFBIG;
      return std::unexpected(refused(wrong_kind ? "not a regular file of at most 1 MiB" : text.error().message()));
    }
    return parse_sources(*text);
  }
  auto archive = engine_archive_name();
  if (!archive) return std::unexpected(std::move(archive.error()));
  Sources out{{fmt::format("{}{}/{}", kReleaseBase, kEngineTag, *archive), std::nullopt, std::nullopt}, {}};
  for (const auto& m : CATALOG) {
    out.files.emplace(std::string(m.model_file),
                      Source{fmt::format("{}{}/resolve/main/{}", kHubBase, m.repository, m.model_file)});
    // Both catalog entries call their projector "mmproj-F16.gguf" on the hub; only the local name
    // used as key keeps the two apart.
    out.files.emplace(std::string(m.projector_file),
                      Source{fmt::format("{}{}/resolve/main/{}", kHubBase, m.repository, m.projector_remote)});
  }
  return out;
}

}  // namespace nimbra::ki::local_engine
