// Project templates, areas and projects, and the migration of older layouts:
// the command bodies. Each runs under the vault lock.

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "indexing/reindex.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/scan.hpp"
#include "settings/vault_init.hpp"
#include "templates/areas_projects.hpp"
#include "templates/migration.hpp"
#include "templates/project_templates.hpp"
#include "vault_ops/operation_lock.hpp"

namespace nimbra::commands {
namespace {

namespace pt = project_templates;
using nb_core::VaultDir;

auto logger() { return nb_core::log::get("nimbra::commands"); }

// Runs `body(vault)` under the vault lock with the open vault's directory layer.
template <class F>
auto with_vault_dir(AppState& state, F&& body) {
  using R = std::invoke_result_t<F, const VaultDir&>;
  // The return type is spelled out as R, the body's own result type, so a Status, a Result or a
  // list comes back through with_vault in the form the body gave it.
  return state.with_vault([&](OpenVault& v) -> R { return body(v.dir); });
}

// The entry of `stem` in a fresh listing, or `missing` as the error.
nb_core::Result<nlohmann::ordered_json> listed_entry(const VaultDir& vault, const std::string& locale,
                                                     const std::string& stem, const char* missing) {
  // Reads the folder again after the write, so the reply has the same form as an entry of
  // list_project_templates. If the stem is not in that listing, the caller's text becomes the
  // error.
  for (const auto& info : pt::list_all(vault, pt::folder_in(vault.root()), locale, pt::kFolderRel))
    if (info.stem == stem) return pt::to_json(info);
  return nb_core::fail(std::string(missing));
}

// The settings are loaded on every call because the listing depends on their locale; if they can't
// be read, the command fails rather than falling back to a default language.
Reply list_project_templates(const Call& c) {
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) -> nb_core::Result<nlohmann::ordered_json> {
    auto settings = vault_init::load_settings(vault.root());
    if (!settings) return std::unexpected(settings.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& info : pt::list_all(vault, pt::folder_in(vault.root()), settings->locale, pt::kFolderRel))
      out.push_back(pt::to_json(info));
    return out;
  }));
}

Reply create_project_template(const Call& c) {
  const auto title = c.args.get<std::string>("title");
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) -> nb_core::Result<nlohmann::ordered_json> {
    auto settings = vault_init::load_settings(vault.root());
    if (!settings) return std::unexpected(settings.error());
    // Only the title's outer white space is dropped here. pt::create gives back the stem of the
    // new template, and the lookup below goes by that stem, not by the title.
    auto stem = pt::create(vault, pt::folder_in(vault.root()), nb_core::unicode::trim_white(title), settings->locale);
    if (!stem) return std::unexpected(stem.error());
    return listed_entry(vault, settings->locale, *stem, "created template vanished");
  }));
}

Reply duplicate_project_template(const Call& c) {
  const auto stem = c.args.get<std::string>("stem");
  const auto suffix = c.args.get<std::string>("copySuffix");
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) -> nb_core::Result<nlohmann::ordered_json> {
    auto settings = vault_init::load_settings(vault.root());
    if (!settings) return std::unexpected(settings.error());
    // The stem goes on exactly as given, since it has to name an existing template; the suffix is
    // free text and is trimmed.
    auto copy = pt::duplicate(vault, pt::folder_in(vault.root()), stem, nb_core::unicode::trim_white(suffix));
    if (!copy) return std::unexpected(copy.error());
    return listed_entry(vault, settings->locale, *copy, "duplicated template vanished");
  }));
}

Reply delete_project_template(const Call& c) {
  const auto stem = c.args.get<std::string>("stem");
  // No settings are needed here: removal works on the stem alone, and its result becomes the reply
  // without a fresh listing.
  return to_reply(with_vault_dir(
      c.state, [&](const VaultDir& vault) { return pt::remove(vault, pt::folder_in(vault.root()), stem); }));
}

Reply reset_project_template(const Call& c) {
  const auto stem = c.args.get<std::string>("stem");
  return to_reply(with_vault_dir(
      c.state, [&](const VaultDir& vault) { return pt::reset(vault, pt::folder_in(vault.root()), stem); }));
}

Reply create_area(const Call& c) {
  const auto name = c.args.get<std::string>("name");
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) -> nb_core::Result<nlohmann::ordered_json> {
    auto area = scaffold::create_area(vault, name);
    if (!area) return std::unexpected(area.error());
    return scaffold::to_json(*area);
  }));
}

Reply create_project(const Call& c) {
  const auto area = c.args.get<std::string>("area");
  const auto name = c.args.get<std::string>("name");
  // A missing templateStem stays nullopt and is handed on as such, so the choice for that case is
  // left to scaffold::create_project.
  const auto stem = c.args.opt<std::string>("templateStem");
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) -> nb_core::Result<nlohmann::ordered_json> {
    auto project = scaffold::create_project(vault, area, name, stem);
    if (!project) return std::unexpected(project.error());
    return scaffold::to_json(*project);
  }));
}

Reply list_areas(const Call& c) {
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) { return scaffold::list_areas(vault); }));
}

// Detection gets the settings along with the directory, so unreadable settings end in an error
// instead of a report that no old layout was found.
Reply detect_legacy_layout(const Call& c) {
  return to_reply(with_vault_dir(c.state, [&](const VaultDir& vault) -> nb_core::Result<nlohmann::ordered_json> {
    auto settings = vault_init::load_settings(vault.root());
    if (!settings) return std::unexpected(settings.error());
    return migration::to_json(migration::detect_legacy(vault, *settings));
  }));
}

// Loading and saving happen under one hold of the vault lock, so no other command working under
// that lock can change the settings in between and have its change overwritten. The whole settings
// object is written back with one field changed.
Reply dismiss_migration_offer(const Call& c) {
  return to_reply(c.state.with_vault([&](OpenVault& v) -> nb_core::Status {
    auto settings = vault_init::load_settings(v.root);
    if (!settings) return std::unexpected(settings.error());
    settings->migration.never_offer_para_migration = true;
    return vault_init::save_settings(v.root, *settings);
  }));
}

// Loads the settings afresh, because the page may have saved new ones between the moves.
// follow_moves edits the paths in place; when it returns false there is nothing to store and the
// file is left as it is.
nb_core::Status follow_in_settings(const std::filesystem::path& root, const migration::MigrationReport& report) {
  auto settings = vault_init::load_settings(root);
  if (!settings) return std::unexpected(settings.error());
  if (!migration::follow_moves(settings->paths, report)) return {};
  return vault_init::save_settings(root, *settings);
}

// The moves run one by one under the vault lock, so the editor's saves and
// every other command go on between them; the operation lock keeps every
// other vault-wide operation out for the whole run. Layout paths of the
// settings that named a moved place follow it, also when a later move failed,
// or the page would seed the old folders again. Each move's start is sent as
// "migration:progress" (`MigrationProgress`), and once more when it ends.
nb_core::Result<migration::MigrationReport> migrate_in_steps(const Call& c, std::filesystem::path& root) {
  auto vault_root = c.state.vault_root();
  if (!vault_root) return nb_core::fail(std::string(kNoVaultOpen));
  // The caller needs the root later to refresh the index, so it is handed out through the
  // parameter before the first move starts.
  root = *vault_root;
  // A directory handle of its own, since the one in OpenVault can only be reached while the vault
  // lock is held, and the run as a whole does not hold it.
  auto dir = nb_core::VaultDir::open(root);
  if (!dir) return std::unexpected(dir.error());
  migration::MigrationHooks hooks;
  // Takes the vault lock for a single move. Another vault may have been opened since the last one,
  // so the root is compared each time; a mismatch fails the step before the move runs.
  hooks.each_move = [&](const std::function<nb_core::Status()>& move) -> nb_core::Status {
    return c.state.with_vault([&](OpenVault& v) -> nb_core::Status {
      if (v.root != root) return nb_core::fail("the open vault changed during the migration: {}", root.string());
      return move();
    });
  };
  hooks.progress = [&](const migration::MigrationProgress& p) {
    // A progress event is only information for the page, so an exception from sending it is logged
    // and does not stop the migration halfway.
    try {
      c.app.emit("migration:progress", migration::to_json(p));
    } catch (const std::exception& e) { logger()->warn("emit migration:progress failed error={}", e.what()); }
  };
  // Filled by reference rather than returned by migrate, so the moves made before a failure are
  // still known when the settings are adjusted below.
  migration::MigrationReport report;
  auto migrated = migration::migrate(*dir, report, hooks);
  auto followed = c.state.with_vault([&](OpenVault& v) -> nb_core::Status {
    // With another vault open by now, the settings stay untouched and this counts as success.
    if (v.root != root) return {};
    return follow_in_settings(root, report);
  });
  // The migration's own error is looked at first, so it is the one reported when both steps
  // failed. The settings step above has run by then in either case.
  if (!migrated) return std::unexpected(migrated.error());
  if (!followed) return std::unexpected(followed.error());
  return report;
}

// The index learns of the moves only while the same vault is open: stale rows
// go, then an incremental scan read without the lock is stored under it.
nb_core::Status refresh_index(AppState& state, const std::filesystem::path& root) {
  // Has three outcomes: an error, nullopt when another vault is open, or the map of files the
  // index knows. The last two must be kept apart, since an empty map is a valid answer for an
  // empty index.
  auto known = state.with_vault([&](OpenVault& v) -> nb_core::Result<std::optional<nb_vault::scan::KnownFiles>> {
    if (v.root != root) return std::nullopt;
    auto exists = [&](const std::string& key) {
      // A path whose check fails counts as absent, just like one that is really gone.
      return nb_vault::path_safety::check_path_exists(v.dir, key).value_or(false);
    };
    // A failed purge is logged and the refresh goes on, because the scan can still bring in the
    // notes at their new places.
    if (auto purged = nb_index::writer::purge_stale_files(v.conn, exists); !purged) {
      logger()->warn("F-261: purge_stale_files after migration failed error={}", purged.error().chain());
    } else if (*purged > 0) {
      logger()->info("F-261: purged stale index rows after PARA migration count={}", *purged);
    }
    // Listed after the purge, so rows just removed are not passed to the scan as known files.
    auto files = nb_index::queries::list_files(v.conn);
    if (!files) return std::unexpected(files.error());
    nb_vault::scan::KnownFiles out;
    // Each path is mapped to its mtime and size, which let the incremental scan tell changed files
    // from unchanged ones. The path strings are moved out, so the list is not used afterwards.
    for (auto& f : *files) out.emplace(std::move(f.path), std::pair{f.mtime, f.size});
    return out;
  });
  if (!known) return std::unexpected(known.error());
  // Another vault is open, so there is nothing to refresh and no scan is made.
  if (!*known) return {};
  auto settings = vault_init::load_settings(root);
  if (!settings) return std::unexpected(settings.error());
  auto scan = nb_vault::scan::scan_vault_incremental(root, settings->paths, **known, {});
  return state.with_vault([&](OpenVault& v) -> nb_core::Status {
    // The vault may have been switched while the scan ran without the lock. Without this second
    // check, notes of the migrated vault could be written into the index of another one.
    if (v.root != root) return {};
    for (auto& snap : scan.changed)
      if (auto r = nb_index::writer::upsert_file(v.conn, indexing::index_snapshot_from_vault(std::move(snap))); !r)
        return std::unexpected(r.error());
    return {};
  });
}

Reply migrate_to_para(const Call& c) {
  // The operation lock covers the index refresh as well as the moves, so no other vault-wide
  // operation starts while the index still shows the old places.
  return vault_ops::with_operation([&]() -> Reply {
    std::filesystem::path root;
    auto report = migrate_in_steps(c, root);
    if (!report) return std::unexpected(err(report.error()));
    if (auto refreshed = refresh_index(c.state, root); !refreshed) return std::unexpected(err(refreshed.error()));
    // The event carries an empty list: the page learns that files changed, but not which ones. It
    // is sent after the refresh, so a query it sets off finds the updated index.
    c.app.emit("vault:files-changed", nlohmann::ordered_json::array());
    return migration::to_json(*report);
  });
}

}  // namespace

// Of these commands only migrate_to_para takes the operation lock, inside its own body; the others
// run under the vault lock alone. A new command that moves notes in several steps needs the
// operation lock too.
void register_template_commands(Table& t) {
  t.add("list_project_templates", list_project_templates);
  t.add("create_project_template", create_project_template);
  t.add("duplicate_project_template", duplicate_project_template);
  t.add("delete_project_template", delete_project_template);
  t.add("reset_project_template", reset_project_template);
  t.add("create_area", create_area);
  t.add("create_project", create_project);
  t.add("list_areas", list_areas);
  t.add("detect_legacy_layout", detect_legacy_layout);
  t.add("dismiss_migration_offer", dismiss_migration_offer);
  t.add("migrate_to_para", migrate_to_para);
}

}  // namespace nimbra::commands
