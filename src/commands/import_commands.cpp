/*
 * Copies outside files into the vault and takes entries out of it, either for good, into the
 * vault's trash or into the desktop's. Each handler reads its arguments first and then runs one
 * operation inside `with_vault` on the open directory. Paths from the page go through
 * `vault_path`, then through the `.nimbra` test, and are acted on only after both. The settings'
 * layout folders take the same way through `layout_folder`. Failures travel back as results whose
 * text reaches the page.
 */
#include "commands/import_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/paths.hpp"
#include "commands/registry.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/log.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/path_safety.hpp"
#include "settings/vault_init.hpp"
#include "templates/scaffold.hpp"
#include "vault_ops/file_import.hpp"
#include "vault_ops/os_trash.hpp"
#include "vault_ops/trash_entries.hpp"

namespace fs = std::filesystem;
namespace ps = nb_vault::path_safety;
using nb_core::VaultDir;

namespace nimbra::commands {
namespace {

auto logger() { return nb_core::log::get("nimbra::import"); }

// A vault-relative path as sent (or as the settings hold it): `abs` as the
// checks built it, for messages and the system trash, and `rel`, lexically
// normalised, for the directory layer and the guards ("./.nimbra/x" is under
// `.nimbra` like ".nimbra/x"; ".nimbraX" is not).
struct VaultPath {
  fs::path abs;
  fs::path rel;
  // An empty `rel` stands for the vault folder itself. Both commands that remove a given path
  // refuse it, while the import accepts it as a destination.
  bool is_root() const { return rel.empty(); }
  // Looks only at the written path. Callers use the free `in_meta_dir` below, which also follows
  // links.
  bool in_meta_dir() const { return nb_core::vault_path::in_meta_folder(rel); }
};

// Whether `p` lies in `.nimbra` as written or where the links of its folders
// lead ("m/settings.json" beside a link "m" to ".nimbra" does).
nb_core::Result<bool> in_meta_dir(const VaultDir& vault, const VaultPath& p, bool into = false) {
  // The test on the text comes first and settles plain cases without touching the disk. The import
  // alone passes `into` as true, because its path is a folder to be filled rather than an entry to
  // be acted on.
  if (p.in_meta_dir()) return true;
  return ps::in_meta_dir(vault, p.abs, into);
}

// Refuses in two stages: the sanitiser builds `abs` from the text, then the directory layer turns
// it into `rel`. A caller holding a `VaultPath` knows that both succeeded, but not that the entry
// exists or lies outside `.nimbra`.
nb_core::Result<VaultPath> vault_path(const VaultDir& vault, std::string_view rel) {
  auto abs = ps::sanitize_relative(vault.root(), rel);
  if (!abs) return nb_core::fail(std::move(abs.error()));
  auto normal = vault.relative(*abs);
  if (!normal) return nb_core::fail(std::move(normal.error()));
  return VaultPath{std::move(*abs), std::move(*normal)};
}

// A folder of the layout as the settings name it. The settings file is
// outside input: its paths pass the same checks as a path from the page.
nb_core::Result<fs::path> layout_folder(const VaultDir& vault, const std::string& rel) {
  // Each refusal names the setting's path, because the user did not type it in this call and could
  // not otherwise tell which one is meant. The relative form is returned, so that callers can
  // append a name and stay inside the directory layer.
  auto p = vault_path(vault, rel);
  if (!p) return nb_core::fail(std::move(p.error()).context(fmt::format("layout path {}", rel)));
  auto meta = in_meta_dir(vault, *p);
  if (!meta) return nb_core::fail(std::move(meta.error()).context(fmt::format("layout path {}", rel)));
  if (*meta) return nb_core::fail("layout path lies in .nimbra/: {}", rel);
  return std::move(p->rel);
}

// The entry itself must exist; a path refused on the way (a link leaving the
// vault) keeps its own message.
nb_core::Result<struct stat> present(const VaultDir& vault, const VaultPath& p, std::string_view missing) {
  // A link is looked at itself, not its target, so a link pointing nowhere still counts as
  // present. Apart from EXDEV, any failure comes back as the caller's `missing` text, not only a
  // missing entry.
  auto st = vault.lstat(p.abs);
  if (st) return st;
  if (st.error().os_error() == EXDEV) return nb_core::fail(std::move(st.error()));
  return nb_core::fail("{}: {}", missing, p.abs.string());
}

// Throws instead of returning an error, so an unknown word ends the call before the import handler
// looks at the source or the vault. The match is exact: "keepBoth" is accepted, "keepboth" is not.
vault_ops::ImportConflictAction conflict_action_arg(const Args& args, std::string_view key) {
  const auto text = args.get<std::string>(key);
  if (text == "overwrite") return vault_ops::ImportConflictAction::Overwrite;
  if (text == "keepBoth") return vault_ops::ImportConflictAction::KeepBoth;
  if (text == "skip") return vault_ops::ImportConflictAction::Skip;
  throw ArgError(std::string(key), "unknown variant " + describe_value(nlohmann::ordered_json(text)) +
                                       ", expected one of `overwrite`, `keepBoth`, `skip`");
}

}  // namespace

// The cheap refusals come first and the removal last: root, `.nimbra`, existence, type, then
// `rmdir`. The first one that applies decides the message.
nb_core::Status remove_empty_dir_in(const VaultDir& vault, std::string_view rel) {
  auto p = vault_path(vault, rel);
  if (!p) return nb_core::fail(std::move(p.error()));
  if (p->is_root()) return nb_core::fail(std::string("the vault root cannot be removed"));
  auto meta = in_meta_dir(vault, *p);
  if (!meta) return nb_core::fail(std::move(meta.error()));
  if (*meta) return nb_core::fail(".nimbra/ cannot be removed: {}", p->abs.string());
  auto st = present(vault, *p, "path does not exist");
  if (!st) return nb_core::fail(std::move(st.error()));
  // `st` describes the entry itself, so a link to a folder is refused here too and its target
  // stays untouched.
  if (!S_ISDIR(st->st_mode)) return nb_core::fail("not a directory: {}", p->abs.string());
  // No emptiness check comes before this: `rmdir` refuses a filled folder by itself, which leaves
  // no gap in which a file could appear between a check and the removal.
  if (auto removed = vault.rmdir(p->abs); !removed)
    return nb_core::fail("remove_empty_dir {}: {}", p->abs.string(), removed.error().message());
  return {};
}

// Used to decide whether an area may go without `force`. The failed listing must be tested first,
// since `entries` has no value to look at then.
bool dir_has_any_entry(const VaultDir& vault, const fs::path& folder) {
  auto entries = vault.list(folder);
  return !entries || !entries->empty();
}

namespace {

nb_core::Result<nlohmann::ordered_json> import_external_file(const VaultDir& vault, const std::string& source,
                                                             const std::string& dest_parent,
                                                             vault_ops::ImportConflictAction action) {
  auto folder = vault_path(vault, dest_parent);
  if (!folder) return nb_core::fail(std::move(folder.error()));
  // Tested before the copy starts, so a folder that leads into `.nimbra` through a link receives
  // nothing.
  auto meta = in_meta_dir(vault, *folder, /*into=*/true);
  if (!meta) return nb_core::fail(std::move(meta.error()));
  if (*meta) return nb_core::fail(".nimbra/ cannot be an import destination: {}", folder->abs.string());
  auto out = vault_ops::import_into_parent(vault, folder->abs, source, action);
  if (!out) return nb_core::fail(std::move(out.error()));
  // Stays null when the import made no copy. `conflicted` is reported in both cases, so the page
  // can read the outcome without an error.
  nlohmann::ordered_json imported = nullptr;
  if (out->copy) {
    auto rel = vault_relative(vault.root(), *out->copy);
    if (!rel) return nb_core::fail(std::move(rel.error()));
    imported = std::move(*rel);
  }
  return nlohmann::ordered_json{{"importedPath", std::move(imported)}, {"conflicted", out->conflicted}};
}

// Removes only the folder under the projects folder; the one of the same name under the areas
// folder is looked up for the reply and never changed. Settings, name and both layout folders are
// checked before anything moves, so a bad areas path also stops the command.
nb_core::Result<nlohmann::ordered_json> delete_area_from_projects(const VaultDir& vault, const std::string& raw_name,
                                                                  bool force) {
  auto settings = vault_init::load_settings(vault.root());
  if (!settings) return nb_core::fail(std::move(settings.error()));
  // Must happen before the name is joined to the projects folder below, since the raw text comes
  // from the page.
  auto name = scaffold::sanitise_name(raw_name);
  if (!name) return nb_core::fail(std::move(name.error()));
  auto projects = layout_folder(vault, settings->paths.projects);
  if (!projects) return nb_core::fail(std::move(projects.error()));
  auto areas = layout_folder(vault, settings->paths.areas);
  if (!areas) return nb_core::fail(std::move(areas.error()));

  // Two forms of one folder: the relative one for the directory layer and the trash, the absolute
  // one for the listing and the error message.
  const fs::path area = *projects / *name;
  const fs::path area_abs = vault.root() / area;
  // `areasDirKept` is looked up when the reply is built, not when the lambda is defined. After a
  // removal it therefore tells the state after the move.
  auto reply = [&](bool removed, bool had_entries, nlohmann::ordered_json entry_id) {
    return nlohmann::ordered_json{{"projectsDirRemoved", removed},
                                  {"areasDirKept", vault.exists(*areas / *name)},
                                  {"hadProjectsInside", had_entries},
                                  {"trashEntryId", std::move(entry_id)}};
  };
  // An area without a projects folder is a success with nothing removed, not an error.
  if (!vault.lstat(area)) return reply(false, false, nullptr);
  const bool had_entries = dir_has_any_entry(vault, area_abs);
  // With `force` false, an empty folder goes on to the trash, while one with entries stays and
  // answers removed false, entries true. The page can then ask and call again with `force` true,
  // which moves the filled folder as well.
  if (had_entries && !force) return reply(false, true, nullptr);
  // The folder goes to the vault's trash as a whole, and the returned id is how the page can refer
  // to the entry later.
  auto entry = trash::move_to_trash(vault, area.generic_string(), trash::now_seconds());
  if (!entry) return nb_core::fail("trash {}: {}", area_abs.string(), entry.error().message());
  return reply(true, had_entries, entry->id);
}

// Makes the same checks in the same order as `remove_empty_dir_in`, but takes files as well as
// folders, so no type is tested.
nb_core::Status delete_to_os_trash(const VaultDir& vault, std::string_view rel) {
  auto p = vault_path(vault, rel);
  if (!p) return nb_core::fail(std::move(p.error()));
  if (p->is_root()) return nb_core::fail(std::string("the vault root cannot be moved to the OS trash"));
  auto meta = in_meta_dir(vault, *p);
  if (!meta) return nb_core::fail(std::move(meta.error()));
  if (*meta) return nb_core::fail(".nimbra/ cannot be moved to the OS trash: {}", p->abs.string());
  if (auto st = present(vault, *p, "file not found"); !st) return nb_core::fail(std::move(st.error()));
  // Moved from its checked folder by descriptor: the folder the check saw is
  // the one the entry leaves, whatever its path names by now.
  auto moved = [&]() -> nb_core::Status {
    // `parent` owns the open descriptor and must live until `move_entry` returns; both the
    // descriptor and the path made from it depend on it.
    auto parent = vault.parent_of(p->rel);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto dir = nb_core::fd_path(parent->dir.get());
    if (!dir) return std::unexpected(std::move(dir.error()));
    return os_trash::move_entry(parent->dir.get(), parent->leaf, *dir / parent->leaf, std::time(nullptr));
  }();
  if (!moved) {
    // A path refused for leaving the vault keeps its own message, as in `present`. For other
    // failures the reason goes to the log and the page gets only the path.
    if (moved.error().os_error() == EXDEV) return nb_core::fail(std::move(moved.error()));
    logger()->warn("move to OS trash failed path={} error={}", p->abs.string(), moved.error().message());
    return nb_core::fail("move to OS trash: {}", p->abs.string());
  }
  return {};
}

}  // namespace

void register_import_commands(Table& t) {
  t.add("import_external_file", [](const Call& c) -> Reply {
    auto source = c.args.get<std::string>("sourceAbs");
    auto dest_parent = c.args.get<std::string>("destParent");
    auto action = conflict_action_arg(c.args, "onConflict");
    // A page that is not the user (a crafted note, a renderer's bug) must not
    // copy any readable file of the computer into the vault.
    if (!c.state.handed_over().contains(source))
      return std::unexpected(nlohmann::ordered_json(fmt::format("path was not chosen by the user: {}", source)));
    // `with_vault` gives the operation the directory of the vault open at this moment; without an
    // open vault its error becomes the reply.
    return to_reply(
        c.state.with_vault([&](OpenVault& v) { return import_external_file(v.dir, source, dest_parent, action); }));
  });
  t.add("remove_empty_dir", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    return to_reply(c.state.with_vault([&](OpenVault& v) { return remove_empty_dir_in(v.dir, path); }));
  });
  t.add("delete_area_from_projects", [](const Call& c) -> Reply {
    auto name = c.args.get<std::string>("name");
    auto force = c.args.get<bool>("force");
    return to_reply(c.state.with_vault([&](OpenVault& v) { return delete_area_from_projects(v.dir, name, force); }));
  });
  t.add("delete_to_os_trash", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    return to_reply(c.state.with_vault([&](OpenVault& v) { return delete_to_os_trash(v.dir, path); }));
  });
}

}  // namespace nimbra::commands
