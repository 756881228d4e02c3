#pragma once
// The two older vault layouts and their migration to the numbered PARA
// layout: detection, the folder and file moves (each with its backup and
// wikilink rewriting), and putting every loose area note into a folder of its
// own. Both always use the fixed paths of the three layouts, never the layout
// paths of the vault settings.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault.hpp"
#include "nb_core/vault_dir.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::migration {

enum class MigrationKind { FolderRename, SomedayFile, AreaFileIntoFolder };
// "folderrename", "somedayfile", "areafileintofolder".
std::string_view to_string(MigrationKind kind);

struct LegacyDetection {
  bool eligible = false;                          // something to move and no pair with both sides present
  bool mixed_state = false;                       // some pair has both its source and its target
  std::vector<std::string> legacy_paths_present;  // detection order
  bool user_dismissed = false;
};

struct MigrationMove {
  std::string from;  // vault-relative
  std::string to;
  MigrationKind kind;
  size_t links_rewritten = 0;
};

struct MigrationReport {
  std::vector<MigrationMove> moves;  // in the order done
  size_t total_links_rewritten = 0;
  std::vector<std::string> backups;  // absolute backup folder of each move
};

// {"eligible", "mixedState", "legacyPathsPresent", "userDismissed"}.
nlohmann::ordered_json to_json(const LegacyDetection& d);
// {"moves": [{"from", "to", "kind", "linksRewritten"}…], "totalLinksRewritten", "backups"}.
nlohmann::ordered_json to_json(const MigrationReport& r);

// Which older paths exist and whether the vault can be migrated. Never fails:
// a path whose metadata cannot be read counts as absent.
LegacyDetection detect_legacy(const nb_core::VaultDir& vault, const vault_init::VaultSettings& settings);

// Phase 1 moves each older path whose PARA target is absent (tested just
// before it is processed); phase 2 moves each "02_Bereiche/{stem}.md" to
// "02_Bereiche/{stem}/{stem}.md" unless that exists. A failed move stops the
// migration ("migrating {} → {}", "nesting area file {} → {}"); it was undone
// by the move itself, the moves before it stay done and are in `done`.
nb_core::Status migrate(const nb_core::VaultDir& vault, MigrationReport& done);

// Where a migration stands, before each move and once at the end.
struct MigrationProgress {
  size_t done = 0;   // moves finished
  size_t total = 0;  // moves the migration expects to make (it may make fewer)
  std::string from;  // the move starting now, vault-relative; empty at the end
  std::string to;
};
// {"done", "total", "from", "to", "finished"}.
nlohmann::ordered_json to_json(const MigrationProgress& p);

struct MigrationHooks {
  // Runs one move; the command holds the vault lock only around each move,
  // so the program stays usable while the migration runs.
  std::function<nb_core::Status(const std::function<nb_core::Status()>&)> each_move;
  std::function<void(const MigrationProgress&)> progress;
};

// The same with each move run through `hooks.each_move` and progress told.
// A failure's message says what it left: the reason, whether the failed move
// was undone, and which moves before it stay done.
nb_core::Status migrate(const nb_core::VaultDir& vault, MigrationReport& done, const MigrationHooks& hooks);

// The layout paths that named a moved place follow it (a path below a moved
// folder too); true when any changed.
bool follow_moves(nb_core::vault::VaultPaths& paths, const MigrationReport& report);

// `path` below `root` joined with '/', or the whole path when it is not below.
std::string rel_or_display(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace nimbra::migration
