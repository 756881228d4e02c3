/*
 * Moves a vault from two older folder layouts to the numbered PARA layout and tells beforehand
 * whether it can. One table of source and target pairs drives both sides: detect_legacy just
 * looks, while migrate walks the pairs and then nests the loose area notes. Each move passes
 * through one Run, which tells progress, lets a hook wrap the move and counts it; a successful
 * move is then recorded in the caller's report, which stays usable after a failure. follow_moves
 * later replays that report on the configured layout paths, so it needs the moves in the order
 * they were made.
 */
#include "templates/migration.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"
#include "templates/scaffold.hpp"

namespace fs = std::filesystem;
namespace mo = nb_vault::move_ops;

namespace nimbra::migration {
namespace {

using nb_core::VaultDir;
using nb_core::vault::VaultPaths;
using nb_core::vault_path::is_markdown_name;
using nb_core::vault_path::is_under;

auto logger() { return nb_core::log::get("nimbra::migration"); }

// Both paths are vault-relative and get joined to the vault root where they are used. The kind
// does not change how a move is made; it is copied into the report.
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

// One message that keeps the reason and says what the failure left, since
// the page shows only the outermost message.
nb_core::Error move_failed(const mo::MoveError& e, const std::string& what, const MigrationReport& report) {
  std::string left;
  if (e.kind() == mo::MoveError::Kind::RollbackFailed) {
    left = fmt::format("this move could not be undone completely; its backup is at {}", e.backup_dir().string());
  } else if (e.kind() == mo::MoveError::Kind::RolledBack) {
    left = "this move was undone";
  } else {
    left = "this move changed nothing";
  }
  // Earlier moves are not rolled back, so the message has to name them. A failure on the very
  // first move reads like "migrating A → B: reason (this move was undone; no earlier move was
  // made)".
  if (report.moves.empty()) {
    left += "; no earlier move was made";
  } else {
    std::vector<std::string> done;
    for (const auto& m : report.moves) done.push_back(fmt::format("{} \u2192 {}", m.from, m.to));
    left += fmt::format("; these earlier moves stay done: {}", mo::cap_failures(done));
  }
  return nb_core::Error(fmt::format("{}: {} ({})", what, e.message(), left));
}

// Called after a successful move, never for a failed one. The paths are stored relative to the
// root because follow_moves compares them with layout paths, which are vault-relative too.
void record(MigrationReport& report, const fs::path& root, const fs::path& from, const fs::path& to, MigrationKind kind,
            const mo::MoveReport& done) {
  report.backups.push_back(done.backup_dir.string());
  report.total_links_rewritten += done.links_rewritten;
  report.moves.push_back({rel_or_display(root, from), rel_or_display(root, to), kind, done.links_rewritten});
}

mo::MoveOptions options(std::string label) {
  mo::MoveOptions o;
  o.label = std::move(label);
  // The folders move unchanged: the manifest records each move and the notes
  // whose links change are backed up one by one, so the backup never holds a
  // second copy of the vault.
  o.backup_source = false;
  return o;
}

// One Run serves both phases of a migration, so `done` keeps counting across them. It holds the
// hooks by reference and must not outlive them.
struct Run {
  const MigrationHooks& hooks;
  MigrationProgress progress;
  void tell(const fs::path& root, const fs::path& from, const fs::path& to) {
    progress.from = from.empty() ? "" : rel_or_display(root, from);
    progress.to = to.empty() ? "" : rel_or_display(root, to);
    if (hooks.progress) hooks.progress(progress);
  }
  mo::MoveResult<mo::MoveReport> move(const fs::path& root, const fs::path& from, const fs::path& to,
                                      const std::string& label) {
    tell(root, from, to);
    // The hook's Status cannot carry a MoveReport or a MoveError, so the move's result leaves the
    // callback through `out`. `body` returns success even when the move failed; the failure is
    // found in `out`. A hook that returns success must have run `body`, because `out` is
    // dereferenced below.
    std::optional<mo::MoveResult<mo::MoveReport>> out;
    auto body = [&]() -> nb_core::Status {
      out = mo::move_path_with_link_updates(root, from, to, options(label));
      return {};
    };
    if (hooks.each_move) {
      if (auto r = hooks.each_move(body); !r) return std::unexpected(mo::MoveError::other(r.error()));
    } else {
      (void)body();
    }
    // Counted after the move, so the progress told at its start shows the moves before it: the
    // first move is announced with done = 0.
    ++progress.done;
    return std::move(*out);
  }
};

// The loose area notes phase 2 would move.
size_t loose_area_notes(const VaultDir& vault) {
  const fs::path areas = vault.root() / VaultPaths::defaults().areas;
  auto entries = vault.list(areas);
  // The number feeds the progress total alone, so a folder that cannot be listed counts as 0 here
  // instead of stopping the migration.
  if (!entries) return 0;
  size_t n = 0;
  for (const auto& e : *entries)
    if (e.kind == VaultDir::Entry::Kind::File && is_markdown_name(e.name)) ++n;
  return n;
}

nb_core::Status nest_area_notes(const VaultDir& vault, MigrationReport& report, Run& run) {
  const fs::path& root = vault.root();
  const fs::path areas = root / VaultPaths::defaults().areas;
  auto st = vault.stat(areas);
  // A vault without an areas folder has nothing to nest, which is success.
  if (!st || !S_ISDIR(st->st_mode)) return {};
  // The entries are read once before the first move, so the folders made below are not visited in
  // this loop.
  auto entries = vault.list(areas);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    const fs::path note = areas / e.name;
    auto file = vault.stat(note);
    if (!file || !S_ISREG(file->st_mode) || !is_markdown_name(e.name)) continue;
    const std::string stem = note.stem().native();
    // The stem goes into the move's label and the report's paths, which end up in JSON text. A
    // note whose name is not UTF-8 stays where it is.
    if (!nb_core::unicode::valid_utf8(stem)) continue;
    // For "Health.md" the folder is "Health" and the target "Health/Health.md", both inside the
    // areas folder.
    const fs::path dir = areas / stem;
    const fs::path target = dir / (stem + ".md");
    // A taken target is a skip and not an error: the loose note stays, and the loop goes on with
    // the next one.
    if (vault.lstat(target)) {
      logger()->warn("area .md not moved into folder \u2014 name collision file={} dir={}", note.string(),
                     dir.string());
      continue;
    }
    if (auto made = vault.mkdirs(dir); !made) return made;
    auto moved = run.move(root, note, target, "migrate-area-" + stem);
    if (!moved)
      return std::unexpected(move_failed(
          moved.error(), fmt::format("nesting area file {} \u2192 {}", note.string(), target.string()), report));
    record(report, root, note, target, MigrationKind::AreaFileIntoFolder, *moved);
  }
  return {};
}

}  // namespace

std::string_view to_string(MigrationKind kind) {
  switch (kind) {
    case MigrationKind::FolderRename:
      return "folderrename";
    case MigrationKind::SomedayFile:
      return "somedayfile";
    case MigrationKind::AreaFileIntoFolder:
      return "areafileintofolder";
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
  // Each source that exists falls into one of the two counts by whether its target exists too.
  // With three sources present and one target taken, conflicts is 1 and migratable 2, so the state
  // is mixed and the vault is not eligible.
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

nb_core::Status migrate(const VaultDir& vault, MigrationReport& report) { return migrate(vault, report, {}); }

nb_core::Status migrate(const VaultDir& vault, MigrationReport& report, const MigrationHooks& hooks) {
  const fs::path& root = vault.root();
  Run run{hooks, {}};
  // The total is an estimate made before anything moves. Two sources sharing one absent target
  // both count here, though the second is skipped once the first has moved.
  for (const Pair& p : migration_pairs())
    if (present(vault, root / p.source) && !present(vault, root / p.target)) ++run.progress.total;
  // Loose area notes are counted where they lie now or will lie.
  run.progress.total += loose_area_notes(vault);
  // These notes reach the areas folder with the last pair of phase 1 and are nested in phase 2.
  // The condition is the one that lets that pair move, and the target is absent then, so no note
  // is counted twice.
  if (present(vault, root / VaultPaths::legacy().areas) && !present(vault, root / VaultPaths::defaults().areas)) {
    auto entries = vault.list(root / VaultPaths::legacy().areas);
    if (entries)
      for (const auto& e : *entries)
        if (e.kind == VaultDir::Entry::Kind::File && is_markdown_name(e.name)) ++run.progress.total;
  }
  for (const Pair& p : migration_pairs()) {
    const fs::path from = root / p.source, to = root / p.target;
    // Tested again for each pair, not taken from the count above, since an earlier move in this
    // loop may have filled the target.
    if (!present(vault, from) || present(vault, to)) continue;
    auto moved = run.move(root, from, to, "migrate-" + to.filename().string());
    if (!moved)
      return std::unexpected(
          move_failed(moved.error(), fmt::format("migrating {} \u2192 {}", from.string(), to.string()), report));
    record(report, root, from, to, p.kind, *moved);
  }
  // Must follow the pairs, because the older areas folder has to be in place before its notes can
  // be nested. The status is held until the closing progress has been told.
  auto nested = nest_area_notes(vault, report, run);
  // Keeps `done` from exceeding `total` when more was moved than counted: 4 done of 3 expected
  // becomes 4 of 4. A total that was too high stays as it is.
  run.progress.total = std::max(run.progress.total, run.progress.done);
  run.tell(root, {}, {});
  return nested;
}

nlohmann::ordered_json to_json(const MigrationProgress& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["done"] = p.done;
  j["total"] = p.total;
  j["from"] = p.from;
  j["to"] = p.to;
  // An empty `from` marks the closing report, which migrate sends with two empty paths.
  j["finished"] = p.from.empty();
  return j;
}

bool follow_moves(VaultPaths& paths, const MigrationReport& report) {
  bool changed = false;
  for (const auto& [key, field] : nb_core::vault::kPathFields) {
    std::string& value = paths.*field;
    // The moves are applied one after another to the same value, so a path moved by one entry can
    // be moved on by a later one.
    for (const auto& m : report.moves) {
      if (value == m.from) {
        value = m.to;
      } else if (is_under(std::string_view(value), m.from)) {
        // The rest is cut right after the old folder, so it keeps its leading '/': with "Old"
        // moved to "New", "Old/Sub" becomes "New" + "/Sub".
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
