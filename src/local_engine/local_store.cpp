/*
 * Reads and writes the record of the installed engine and model, and works out from it and the
 * folders on disk what is installed. installed_model ties the parts together: it takes the model
 * id from read_meta, looks it up in the catalog, then checks for the model file and searches for
 * the server program. Nothing is cached, so each call sees the disk as it is at that moment.
 * Reading problems show as empty results rather than errors.
 */
#include "local_engine/local_store.hpp"

#include <sys/stat.h>

#include <limits>

#include "app/logging.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::ki::local_engine {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int kMaxDepth = 5;
constexpr size_t kMaxMetaBytes = 64 << 10;

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// True means the field is usable or absent, false that it has the wrong type or is out of range.
// Null counts as absent because meta_text writes empty fields as null, which lets a record survive
// a round trip.
template <class T>
bool read_field(const json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
  } else {
    if (!it->is_number_unsigned()) return false;
    auto v = it->template get<uint64_t>();
    // Without this test the cast would cut the value short: a lastPid of 4294967296 would become 0
    // in 32 bits.
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
  }
  return true;
}

std::optional<std::string> read_small_file(const nb_core::VaultDir& dir, const stdfs::path& rel) {
  auto fd = nb_core::open_regular(dir, rel);
  if (!fd) return std::nullopt;
  auto bytes = nb_core::read_limited(fd->get(), kMaxMetaBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Returns a path relative to root. The start folder has depth 0, so folders at depth 4 are still
// listed and those at depth 5 are not. The limit also ends the search when linked folders form a
// circle.
std::optional<stdfs::path> walk(const nb_core::VaultDir& root, const stdfs::path& rel, int depth) {
  if (depth >= kMaxDepth) return std::nullopt;
  auto entries = root.list(rel.empty() ? stdfs::path(".") : rel);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    const stdfs::path p = rel / e.name;
    bool is_dir = e.kind == nb_core::VaultDir::Entry::Kind::Dir;
    // A link's own kind does not tell what it leads to, so its target is looked up; a link to a
    // folder is searched like a folder.
    if (e.kind == nb_core::VaultDir::Entry::Kind::Link) {
      auto st = root.stat(p);
      is_dir = st && S_ISDIR(st->st_mode);
    }
    if (is_dir) {
      // A branch without the program, or one that cannot be listed, does not end the search; the
      // loop goes on with the next entry.
      if (auto found = walk(root, p, depth + 1)) return found;
    } else if (e.name == kServerProgram) {
      return p;
    }
  }
  return std::nullopt;
}

bool is_regular(const stdfs::path& dir, const stdfs::path& rel) {
  auto root = nb_core::VaultDir::open(dir);
  if (!root) return false;
  auto st = root->stat(rel);
  return st && S_ISREG(st->st_mode);
}

}  // namespace

// The pointer leads into the constant catalog: it stays valid for the whole run and must not be
// freed.
const ModelSpec* find_model(std::string_view id) {
  for (const auto& m : CATALOG)
    if (m.id == id) return &m;
  return nullptr;
}

json to_json(const EngineStatus& s) {
  return json{{"installed", s.installed},
              {"modelId", opt(s.model_id)},
              {"modelLabel", opt(s.model_label)},
              {"running", s.running}};
}

json catalog_json() {
  json out = json::array();
  // "bytes" is the size of the model file alone; for the first entry that is 5350000000, without
  // the projector's 990000000.
  for (const auto& m : CATALOG)
    out.push_back(json{{"id", m.id}, {"label", m.label}, {"bytes", m.model_bytes}, {"minRamGb", m.min_ram_gb}});
  return out;
}

std::expected<stdfs::path, KiError> base_dir() {
  auto dir = logging::app_data_dir();
  if (!dir) return std::unexpected(KiError::unavailable("app data dir: " + dir.error().message()));
  return *dir / "local-ai";
}

Meta read_meta(const stdfs::path& dir) {
  auto root = nb_core::VaultDir::open(dir);
  if (!root) return {};
  auto text = read_small_file(*root, "meta.json");
  if (!text) return {};
  auto parsed = nb_core::strict_json::parse_strict(*text, {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return {};
  const json& j = *parsed;
  Meta m;
  // One bad field discards the whole record, so a process id is never returned without the start
  // time and boot id that were stored beside it but could not be read.
  if (!read_field(j, "engineTag", m.engine_tag) || !read_field(j, "modelId", m.model_id) ||
      !read_field(j, "lastPid", m.last_pid) || !read_field(j, "lastPidStart", m.last_pid_start) ||
      !read_field(j, "lastPidBoot", m.last_pid_boot))
    return {};
  return m;
}

std::string meta_text(const Meta& m) {
  json j{{"engineTag", opt(m.engine_tag)},
         {"modelId", opt(m.model_id)},
         {"lastPid", m.last_pid ? json(*m.last_pid) : json(nullptr)},
         {"lastPidStart", m.last_pid_start ? json(*m.last_pid_start) : json(nullptr)},
         {"lastPidBoot", opt(m.last_pid_boot)}};
  return j.dump(2);
}

void write_meta(const stdfs::path& dir, const Meta& m) {
  std::error_code ec;
  // The error code keeps this call from throwing. It is not looked at, since a folder that could
  // not be made shows when opening it fails.
  stdfs::create_directories(dir, ec);
  auto root = nb_core::VaultDir::open(dir);
  if (!root) return;
  (void)root->write_atomic("meta.json", meta_text(m));
}

std::optional<stdfs::path> find_program_below(const stdfs::path& engine_dir) {
  auto root = nb_core::VaultDir::open(engine_dir);
  if (!root) return std::nullopt;
  auto found = walk(*root, {}, 0);
  if (!found) return std::nullopt;
  return engine_dir / *found;
}

std::optional<stdfs::path> find_server_binary(const stdfs::path& dir) {
  const stdfs::path engine = stdfs::path("engine") / kEngineTag;
  auto root = nb_core::VaultDir::open(dir);
  if (!root) return std::nullopt;
  // Only the folder of the current kEngineTag counts, so after a change of tag an engine unpacked
  // under the old one is no longer found.
  auto st = root->stat(engine);
  if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
  return find_program_below(dir / engine);
}

const ModelSpec* installed_model(const stdfs::path& dir) {
  Meta meta = read_meta(dir);
  if (!meta.model_id) return nullptr;
  const ModelSpec* spec = find_model(*meta.model_id);
  if (!spec) return nullptr;
  // The file test comes first because it is a single lookup, while the search for the program may
  // list many folders.
  if (!is_regular(dir, stdfs::path("models") / spec->model_file) || !find_server_binary(dir)) return nullptr;
  return spec;
}

}  // namespace nimbra::ki::local_engine
