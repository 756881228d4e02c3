#include "templates/migration.hpp"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/move_ops.hpp"
#include "templates/scaffold.hpp"

namespace fs = std::filesystem;
namespace mo = nb_vault::move_ops;

namespace nimbra::migration {
namespace {

using nb_core::VaultDir;
using nb_core::vault::VaultPaths;

auto logger() { return nb_core::log::get("nimbra::migration"); }

struct Pair {
  std::string source;
  std::string target;
  MigrationKind kind;
};

// The eight pairs in the order the migration processes them. The someday
// folder and file of both older layouts share a target, so whichever moves
// first wins and the other stays.
std::array<Pair, 8> migration_pairs() {
  const VaultPaths para = VaultPaths::defaults();
  const VaultPaths legacy = VaultPaths::legacy();
  const VaultPaths pre = VaultPaths::legacy_pre_someday_quasi_area();
  using K = MigrationKind;
  return {{{legacy.projects, para.projects, K::FolderRename},
           {legacy.resources, para.resources, K::FolderRename},
           {legacy.archive, para.archive, K::FolderRename},
           {legacy.someday_dir, para.someday_dir, K::FolderRename},
           {legacy.someday_file, para.someday_file, K::SomedayFile},
           {pre.someday_dir, para.someday_dir, K::FolderRename},
           {pre.someday_file, para.someday_file, K::SomedayFile},
           {legacy.areas, para.areas, K::FolderRename}}};
}

// Detection lists the areas right after the projects.
constexpr std::array<size_t, 8> kDetectionOrder = {0, 7, 1, 2, 3, 4, 5, 6};

bool present(const VaultDir& vault, const fs::path& p) { return vault.exists(p); }

bool is_markdown_ext(const fs::path& p) {
  const std::string ext = p.extension().native();
  return ext.size() == 3 && ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'd';
}

nb_core::Error move_failed(const mo::MoveError& e, std::string outer) {
  return nb_core::Error(e.message()).context(std::move(outer));
}

void record(MigrationReport& report, const fs::path& root, const fs::path& from, const fs::path& to,
            MigrationKind kind, const mo::MoveReport& done) {
  report.backups.push_back(done.backup_dir.string());
  report.total_links_rewritten += done.links_rewritten;
  report.moves.push_back({rel_or_display(root, from), rel_or_display(root, to), kind, done.links_rewritten});
}

mo::MoveOptions options(std::string label) {
  mo::MoveOptions o;
  o.label = std::move(label);
  return o;
}

nb_core::Status nest_area_notes(const VaultDir& vault, MigrationReport& report) {
  const fs::path& root = vault.root();
  const fs::path areas = root / VaultPaths::defaults().areas;
  auto st = vault.stat(areas);
  if (!st || !S_ISDIR(st->st_mode)) return {};
  auto entries = vault.list(areas);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    const fs::path note = areas / e.name;
    auto file = vault.stat(note);
    if (!file || !S_ISREG(file->st_mode) || !is_markdown_ext(note)) continue;
    const std::string stem = note.stem().native();
    if (!nb_core::unicode::valid_utf8(stem)) continue;
    const fs::path dir = areas / stem;
    const fs::path target = dir / (stem + ".md");
    if (vault.lstat(target)) {
      logger()->warn("area .md not moved into folder \u2014 name collision file={} dir={}", note.string(),
                     dir.string());
      continue;
    }
    if (auto made = vault.mkdirs(dir); !made) return made;
    auto moved = mo::move_path_with_link_updates(root, note, target, options("migrate-area-" + stem));
    if (!moved)
      return std::unexpected(
          move_failed(moved.error(), fmt::format("nesting area file {} \u2192 {}", note.string(), target.string())));
    record(report, root, note, target, MigrationKind::AreaFileIntoFolder, *moved);
  }
  return {};
}

}  // namespace

std::string_view to_string(MigrationKind kind) {
  switch (kind) {
    case MigrationKind::FolderRename: return "folderrename";
    case MigrationKind::SomedayFile: return "somedayfile";
    case MigrationKind::AreaFileIntoFolder: return "areafileintofolder";
  }
  return "";
}

nlohmann::ordered_json to_json(const LegacyDetection& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["eligible"] = d.eligible;
  j["mixedState"] = d.mixed_state;
  j["legacyPathsPresent"] = d.legacy_paths_present;
  j["userDismissed"] = d.user_dismissed;
  return j;
}

nlohmann::ordered_json to_json(const MigrationReport& r) {
  nlohmann::ordered_json moves = nlohmann::ordered_json::array();
  for (const auto& m : r.moves) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["from"] = m.from;
    j["to"] = m.to;
    j["kind"] = to_string(m.kind);
    j["linksRewritten"] = m.links_rewritten;
    moves.push_back(std::move(j));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["moves"] = std::move(moves);
  j["totalLinksRewritten"] = r.total_links_rewritten;
  j["backups"] = r.backups;
  return j;
}

LegacyDetection detect_legacy(const VaultDir& vault, const vault_init::VaultSettings& settings) {
  const auto pairs = migration_pairs();
  LegacyDetection d;
  size_t conflicts = 0, migratable = 0;
  for (size_t i : kDetectionOrder) {
    const Pair& p = pairs[i];
    if (!present(vault, vault.root() / p.source)) continue;
    d.legacy_paths_present.push_back(p.source);
    if (present(vault, vault.root() / p.target)) ++conflicts;
    else ++migratable;
  }
  d.mixed_state = conflicts > 0;
  d.eligible = conflicts == 0 && migratable > 0;
  d.user_dismissed = settings.migration.never_offer_para_migration;
  return d;
}

nb_core::Status migrate(const VaultDir& vault, MigrationReport& report) {
  const fs::path& root = vault.root();
  for (const Pair& p : migration_pairs()) {
    const fs::path from = root / p.source, to = root / p.target;
    if (!present(vault, from) || present(vault, to)) continue;
    auto moved = mo::move_path_with_link_updates(root, from, to, options("migrate-" + to.filename().string()));
    if (!moved)
      return std::unexpected(
          move_failed(moved.error(), fmt::format("migrating {} \u2192 {}", from.string(), to.string())));
    record(report, root, from, to, p.kind, *moved);
  }
  return nest_area_notes(vault, report);
}

bool follow_moves(VaultPaths& paths, const MigrationReport& report) {
  bool changed = false;
  for (const auto& [key, field] : nb_core::vault::kPathFields) {
    std::string& value = paths.*field;
    for (const auto& m : report.moves) {
      if (value == m.from) {
        value = m.to;
      } else if (value.size() > m.from.size() && value.starts_with(m.from) && value[m.from.size()] == '/') {
        value = m.to + value.substr(m.from.size());
      } else {
        continue;
      }
      changed = true;
    }
  }
  return changed;
}

std::string rel_or_display(const fs::path& root, const fs::path& path) { return scaffold::rel_to_unix(root, path); }

}  // namespace nimbra::migration
