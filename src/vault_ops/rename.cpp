/*
 * Renames and moves what the vault holds and carries links, index and tree state along. Each entry
 * point turns the page's names into checked absolute paths, then plans a move outside the vault
 * lock and applies it under that lock, where the open root is compared with the planned one. A
 * single note or folder is one such move. An area or a project can take several, recorded in a
 * journal and each planned only after the one before it was applied; the main note comes last, and
 * if its move fails the earlier ones are put back.
 */
#include "vault_ops/rename.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "indexing/reindex.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/vault_path.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/path_safety.hpp"
#include "templates/scaffold.hpp"

namespace fs = std::filesystem;
namespace mo = nb_vault::move_ops;
namespace ps = nb_vault::path_safety;

namespace nimbra::rename {
namespace {

using nb_core::VaultDir;

// The root returned here is the one all later paths and plans are built on; under_lock compares it
// with the open vault before anything is applied.
nb_core::Result<fs::path> vault_root(AppState& state) {
  auto root = state.vault_root();
  if (!root) return nb_core::fail(std::string(kNoVaultOpen));
  return *root;
}

nb_core::Result<VaultDir> open_dir(const fs::path& root) {
  auto vault = VaultDir::open(root);
  if (!vault) return std::unexpected(std::move(vault.error()).context(fmt::format("opening {}", root.string())));
  return vault;
}

// Follows a link, so a link to a folder counts as a folder here, unlike in is_own_dir. A failed
// stat, a missing path included, reads as "not a folder".
bool is_dir(const VaultDir& vault, const fs::path& p) {
  auto st = vault.stat(p);
  return st && S_ISDIR(st->st_mode);
}

// The entry itself, a link counting as what it is rather than what it names.
bool present(const VaultDir& vault, const fs::path& p) { return bool(vault.lstat(p)); }
// False for a link to a folder: moving the link moves no folder contents, so move_one has no moved
// folder to re-index.
bool is_own_dir(const VaultDir& vault, const fs::path& p) {
  auto st = vault.lstat(p);
  return st && S_ISDIR(st->st_mode);
}

// The first component of the vault-relative form of `abs` ("" for the root).
std::string first_component(const fs::path& root, const fs::path& abs) {
  // Works on the text of the paths alone: with root /v, /v/Areas/Work gives "Areas", and /v itself
  // gives "." and so "".
  const fs::path rel = abs.lexically_relative(root);
  if (rel.empty() || rel == ".") return "";
  return rel.begin()->native();
}

// Moving the root would copy the whole vault into its own backups; the
// program's own folder holds settings, backups and the trash.
nb_core::Status refuse_root_or_meta(const VaultDir& vault, const fs::path& root, const fs::path& abs) {
  const std::string first = first_component(root, abs);
  if (first.empty()) return nb_core::fail(std::string("the vault root cannot be moved or renamed"));
  // When the question cannot be answered the error is returned, so an undecided path is refused
  // rather than let through.
  auto meta = ps::in_meta_dir(vault, abs);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (*meta) return nb_core::fail(".nimbra/ cannot be moved or renamed: {}", abs.string());
  return {};
}

// Has no test for the root, unlike the check on the source: the top level of the vault is a valid
// place to move something to.
nb_core::Status refuse_meta_destination(const VaultDir& vault, const fs::path& abs) {
  auto meta = ps::in_meta_dir(vault, abs, /*into=*/true);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (*meta) return nb_core::fail(".nimbra/ cannot be a move destination: {}", abs.string());
  return {};
}

// A folder of the layout under the root, as the settings name it. The
// settings file is outside input: its paths pass the same checks as a path
// from the page and may not lead into `.nimbra`.
nb_core::Result<fs::path> layout_dir(const fs::path& root, const std::string& rel) {
  auto dir = ps::sanitize_relative(root, rel);
  if (!dir) return std::unexpected(std::move(dir.error()).context(fmt::format("layout path {}", rel)));
  if (nb_core::vault_path::in_meta_folder(dir->lexically_relative(root)))
    return nb_core::fail("layout path lies in .nimbra/: {}", rel);
  return dir;
}

std::string move_message(std::string_view prefix, const mo::MoveError& e) {
  return fmt::format("{}{}", prefix, e.message());
}

// The folder and tasks-file moves `rename_area` and `rename_project` do
// before the note's, each with the links that name what moved, undone in
// reverse order (by the opposite move, links included) when the note step
// fails.
class Journal {
 public:
  // Plans outside the vault lock, applies under it.
  nb_core::Status move(AppState& state, const fs::path& root, const fs::path& from, const fs::path& to,
                       const char* label);
  // Best effort: whatever cannot be moved back stays where it is.
  void undo(AppState& state, const fs::path& root) {
    // The order matters. A project rename from Old to New first moves Old/Old-Tasks.md to
    // Old/New-Tasks.md, then Old to New. Going back, the folder must return first, since the tasks
    // file's recorded paths lie in Old, which does not exist until then.
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
      // Planned afresh from the disk as it now stands, because the forward moves have already
      // rewritten links. A plan that fails skips its pair and the loop goes on with the older
      // ones.
      auto plan = mo::plan_move(root, it->second, it->first, false);
      if (!plan) continue;
      (void)state.with_vault([&](OpenVault&) -> nb_core::Status {
        (void)mo::apply_move(std::move(*plan), options_for_undo());
        return {};
      });
    }
    pairs_.clear();
  }
  // Sums over the applied moves, which rename_main_note adds to the note's own counts. A file
  // whose links were rewritten by two moves counts twice in `files`.
  size_t links = 0, files = 0;

 private:
  static mo::MoveOptions options_for_undo() {
    mo::MoveOptions o;
    o.label = "undo-rename";
    return o;
  }
  // Applied moves as (from, to), oldest first. A pair is added only once its move succeeded, so
  // undo never tries to reverse one that did not happen.
  std::vector<std::pair<fs::path, fs::path>> pairs_;
};

// Runs `body` under the vault lock if the vault the work was planned on is
// still the open one: a plan made on another vault must not touch this one.
template <class F>
nb_core::Status under_lock(AppState& state, const fs::path& root, F&& body) {
  return state.with_vault([&](OpenVault& v) -> nb_core::Status {
    if (v.root != root) return nb_core::fail("the vault changed while the move was prepared: {}", root.string());
    return body(v);
  });
}

// After folders moved: re-index each, then carry the tree state over, saving
// the settings only when an entry moved.
nb_core::Status refresh_moved_dirs(OpenVault& v, const fs::path& root,
                                   const std::vector<std::pair<std::string, std::string>>& moved) {
  // Runs under the vault lock, from the bodies given to under_lock. With nothing moved the
  // settings file is not even read.
  if (moved.empty()) return {};
  for (const auto& [old_rel, new_rel] : moved)
    if (auto r = indexing::reindex_moved_dir(v, root, old_rel, new_rel); !r) return std::unexpected(r.error());
  auto settings = vault_init::load_settings(root);
  // Loaded here rather than handed in, so the save builds on the settings as they are after the
  // moves, not on a copy read before them.
  if (!settings) return std::unexpected(settings.error());
  bool changed = false;
  // The call stands left of the || on purpose: with `changed` first, a true value would
  // short-circuit it, and the folders after the first remapped one would keep their old keys.
  for (const auto& [old_rel, new_rel] : moved) changed = remap_tree_expanded(*settings, old_rel, new_rel) || changed;
  if (changed) return vault_init::save_settings(root, *settings);
  return {};
}

mo::MoveOptions options_for(std::string label) {
  mo::MoveOptions o;
  o.label = std::move(label);
  return o;
}

nb_core::Status Journal::move(AppState& state, const fs::path& root, const fs::path& from, const fs::path& to,
                              const char* label) {
  // Each call plans, applies and records before it returns, so the next call plans on a disk that
  // already shows this move. Errors carry the bare message; what failed is for the caller to add.
  auto plan = mo::plan_move(root, from, to, false);
  if (!plan) return nb_core::fail(plan.error().message());
  return under_lock(state, root, [&](OpenVault&) -> nb_core::Status {
    auto report = mo::apply_move(std::move(*plan), options_for(label));
    if (!report) return nb_core::fail(report.error().message());
    links += report->links_rewritten;
    files += report->files_with_links;
    pairs_.emplace_back(from, to);
    return {};
  });
}

// The shared tail of `move_path_to` and `rename_path`: plan outside the lock,
// apply and refresh under it.
nb_core::Result<RenameResult> move_one(AppState& state, const fs::path& root, const fs::path& src, const fs::path& dst,
                                       std::string_view prefix, const char* label) {
  auto vault = open_dir(root);
  if (!vault) return std::unexpected(vault.error());
  // Asked before the move, since afterwards nothing is left at `src` to ask about.
  const bool folder = is_own_dir(*vault, src);
  auto plan = mo::plan_move(root, src, dst, false);
  if (!plan) return nb_core::fail(move_message(prefix, plan.error()));

  RenameResult result;
  // Both relative paths are worked out before the lock is taken, so a path that has none ends the
  // call while nothing has moved yet.
  auto from_rel = ps::vault_relative(root, src);
  auto to_rel = ps::vault_relative(root, dst);
  if (!from_rel) return std::unexpected(from_rel.error());
  if (!to_rel) return std::unexpected(to_rel.error());
  auto done = under_lock(state, root, [&](OpenVault& v) -> nb_core::Status {
    auto report = mo::apply_move(std::move(*plan), options_for(label));
    if (!report) return nb_core::fail(move_message(prefix, report.error()));
    result = {*from_rel, *to_rel, report->links_rewritten, report->files_with_links};
    result.ambiguous_links = std::move(report->ambiguities);
    result.not_rewritten = std::move(report->not_rewritten);
    // A note, or a link to a folder, is done at this point. For a real folder the refresh follows,
    // and an error from it is returned although the move itself stands.
    if (!folder) return {};
    return refresh_moved_dirs(v, root, {{*from_rel, *to_rel}});
  });
  if (!done) return std::unexpected(done.error());
  return result;
}

// The shared tail of `rename_area` and `rename_project`, after their folders
// were renamed through `journal`: gives the main note `note_old` (when there is
// one) its new name with its links, then re-indexes the `moved` folders. A
// failure undoes the folder renames.
nb_core::Status rename_main_note(AppState& state, const fs::path& root, const VaultDir& vault, Journal& journal,
                                 const fs::path& note_old, const fs::path& note_new, std::string_view prefix,
                                 const char* label, const std::vector<std::pair<std::string, std::string>>& moved,
                                 RenameResult& result) {
  std::optional<mo::MovePlan> plan;
  // The folders already have their new names, so `note_old` is the old file name inside the new
  // folder: for Old renamed to New, New/Old.md, to become New/New.md. Without such a note the plan
  // stays empty and only the refresh below runs.
  if (vault.exists(note_old)) {
    auto planned = mo::plan_move(root, note_old, note_new, false);
    if (!planned) {
      // Nothing of the note has been touched yet, so putting the journal's moves back restores the
      // names from before the rename.
      journal.undo(state, root);
      return nb_core::fail(move_message(prefix, planned.error()));
    }
    plan = std::move(*planned);
  }
  bool failed = false;
  auto done = under_lock(state, root, [&](OpenVault& v) -> nb_core::Status {
    if (plan) {
      auto report = mo::apply_move(std::move(*plan), options_for(label));
      if (!report) {
        // Set only when applying the note's move fails. If the lock body is refused because
        // another vault is open, or if the refresh fails after the note has moved, the flag stays
        // false and the moves stand.
        failed = true;
        return nb_core::fail(move_message(prefix, report.error()));
      }
      result.links_rewritten = report->links_rewritten;
      result.files_with_links = report->files_with_links;
      result.ambiguous_links = std::move(report->ambiguities);
      result.not_rewritten = std::move(report->not_rewritten);
    }
    return refresh_moved_dirs(v, root, moved);
  });
  // The undo takes the vault lock for each of its moves, so it runs after under_lock has released
  // it; the flag carries the outcome out of the body.
  if (failed) journal.undo(state, root);
  // Added after the note's counts were assigned, which would otherwise overwrite them: 3 links
  // from the folder moves and 2 from the note give 5. Without a note the journal's sums are the
  // whole result.
  result.links_rewritten += journal.links;
  result.files_with_links += journal.files;
  return done;
}

// A path from the page as the disk holds it: a name stored decomposed, as
// vaults synced from other systems have them, is found by its composed form.
nb_core::Result<fs::path> on_disk(const VaultDir& vault, std::string_view rel) {
  auto resolved = ps::resolve_relative(vault, rel);
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->abs;
}

// The resolved source of a move or rename, refused when it is the root, lies
// in `.nimbra` or does not exist.
nb_core::Result<fs::path> existing_source(const VaultDir& vault, const fs::path& root, std::string_view from) {
  auto src = on_disk(vault, from);
  if (!src) return std::unexpected(src.error());
  // The refusal comes before the existence test, so a path in `.nimbra` gets the same answer
  // whether or not anything is there.
  if (auto r = refuse_root_or_meta(vault, root, *src); !r) return std::unexpected(r.error());
  // A link whose target is gone still counts as present, so it can be moved or renamed too.
  if (!present(vault, *src)) return nb_core::fail("source path does not exist: {}", src->string());
  return src;
}

// Compares text without asking the disk: "a/./b" equals "a/b", but names that differ only in case
// are different.
bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

}  // namespace

nlohmann::ordered_json to_json(const RenameResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["from"] = r.from;
  j["to"] = r.to;
  j["linksRewritten"] = r.links_rewritten;
  j["filesWithLinks"] = r.files_with_links;
  // Started as an array, so that a result without ambiguous links sends [] and not null.
  nlohmann::ordered_json amb = nlohmann::ordered_json::array();
  for (const auto& a : r.ambiguous_links) amb.push_back(mo::to_json(a));
  j["ambiguousLinks"] = std::move(amb);
  j["notRewritten"] = r.not_rewritten;
  return j;
}

nb_core::Result<RenameResult> move_path_to(AppState& state, std::string_view from, std::string_view dest_parent,
                                           const std::optional<std::string>& new_name) {
  auto root = vault_root(state);
  if (!root) return std::unexpected(root.error());
  auto vault = open_dir(*root);
  if (!vault) return std::unexpected(vault.error());
  auto src = existing_source(*vault, *root, from);
  if (!src) return std::unexpected(src.error());
  auto parent = on_disk(*vault, dest_parent);
  if (!parent) return std::unexpected(parent.error());
  if (auto r = refuse_meta_destination(*vault, *parent); !r) return std::unexpected(r.error());
  if (!is_dir(*vault, *parent)) return nb_core::fail("destination parent is not a folder: {}", parent->string());

  std::string name;
  // A missing, empty or blank name all end as an empty view, which means the source keeps its
  // name. The view points into `new_name`, which outlives it.
  const std::string_view trimmed = new_name ? nb_core::unicode::trim_white(*new_name) : std::string_view();
  if (!trimmed.empty()) {
    auto clean = scaffold::sanitise_name(trimmed);
    if (!clean) return std::unexpected(clean.error());
    name = std::move(*clean);
  } else {
    name = nb_core::unicode::lossy_utf8(src->filename().native());
    if (name.empty()) return nb_core::fail(std::string("source has no basename"));
  }
  const fs::path dst = *parent / name;
  // Tested before the search for a taken name: moving Notes/a.md into Notes would otherwise find
  // the source itself and report it as a clash.
  if (same_path(dst, *src)) return nb_core::fail(std::string("destination is the same as source"));
  if (ps::taken_by(*vault, *parent, name))
    return nb_core::fail("destination already contains a path with this name: {}", dst.string());
  return move_one(state, *root, *src, dst, "move failed: ", "move");
}

nb_core::Result<RenameResult> rename_path(AppState& state, std::string_view from, std::string_view to_name) {
  auto root = vault_root(state);
  if (!root) return std::unexpected(root.error());
  auto vault = open_dir(*root);
  if (!vault) return std::unexpected(vault.error());
  auto src = existing_source(*vault, *root, from);
  if (!src) return std::unexpected(src.error());
  auto name = scaffold::sanitise_name(to_name);
  if (!name) return std::unexpected(name.error());
  if (!src->has_parent_path()) return nb_core::fail(std::string("source has no parent"));
  // The new name replaces the whole last component, extension included; nothing is carried over
  // here from the old name.
  const fs::path dst = src->parent_path() / *name;
  if (same_path(dst, *src)) return nb_core::fail(std::string("new name is the same as the current name"));
  // The source is itself an entry of the folder searched, so its present name goes along with the
  // new one.
  if (ps::taken_by(*vault, src->parent_path(), *name, src->filename().native()))
    return nb_core::fail("a file or folder named '{}' already exists in this folder", *name);
  return move_one(state, *root, *src, dst, "rename failed: ", "rename");
}

nb_core::Result<RenameResult> rename_area(AppState& state, std::string_view name, std::string_view new_name_in) {
  auto root = vault_root(state);
  if (!root) return std::unexpected(root.error());
  auto settings = vault_init::load_settings(*root);
  if (!settings) return std::unexpected(settings.error());
  // The name is joined to the layout folders as one component. A separator would reach deeper, and
  // ".." would name the folder above them.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..")
    return nb_core::fail(std::string("invalid area name"));
  auto new_name = scaffold::sanitise_name(new_name_in);
  if (!new_name) return std::unexpected(new_name.error());
  if (*new_name == name) return nb_core::fail(std::string("new name is the same as the current name"));

  auto projects = layout_dir(*root, settings->paths.projects);
  if (!projects) return std::unexpected(projects.error());
  auto areas = layout_dir(*root, settings->paths.areas);
  if (!areas) return std::unexpected(areas.error());
  const fs::path projects_old = *projects / name, projects_new = *projects / *new_name;
  const fs::path areas_old = *areas / name, areas_new = *areas / *new_name;
  auto vault = open_dir(*root);
  if (!vault) return std::unexpected(vault.error());
  // An area may have a folder under projects, under areas or under both; one is enough.
  if (!is_dir(*vault, projects_old) && !is_dir(*vault, areas_old))
    return nb_core::fail("area '{}' does not exist", name);
  // Both new places must be free, even on the side where this area has no folder: the loop below
  // takes any folder found under the new name as one that was moved.
  if (present(*vault, projects_new) || present(*vault, areas_new))
    return nb_core::fail("an area named '{}' already exists", *new_name);

  Journal journal;
  if (is_dir(*vault, projects_old) && !journal.move(state, *root, projects_old, projects_new, "rename-area"))
    return nb_core::fail("rename projects folder {}", projects_old.string());
  if (is_dir(*vault, areas_old)) {
    if (auto r = journal.move(state, *root, areas_old, areas_new, "rename-area"); !r) {
      // Gives the projects folder its old name back, if it was renamed above, so the two sides of
      // the area do not end up with different names.
      journal.undo(state, *root);
      return nb_core::fail("rename areas folder: {}", r.error().message());
    }
  }

  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& [old_dir, new_dir] : {std::pair{projects_old, projects_new}, std::pair{areas_old, areas_new}}) {
    if (!is_dir(*vault, new_dir)) continue;
    auto old_rel = ps::vault_relative(*root, old_dir);
    auto new_rel = ps::vault_relative(*root, new_dir);
    if (!old_rel) return std::unexpected(old_rel.error());
    if (!new_rel) return std::unexpected(new_rel.error());
    moved.emplace_back(std::move(*old_rel), std::move(*new_rel));
  }
  // `from` and `to` are bare area names here, where rename_project reports vault-relative paths.
  RenameResult result{std::string(name), *new_name, 0, 0};
  auto applied =
      rename_main_note(state, *root, *vault, journal, areas_new / fmt::format("{}.md", name),
                       areas_new / fmt::format("{}.md", *new_name), "rename area note: ", "rename-area", moved, result);
  if (!applied) return std::unexpected(applied.error());
  return result;
}

nb_core::Result<RenameResult> rename_project(AppState& state, std::string_view folder_in,
                                             std::string_view new_name_in) {
  auto root = vault_root(state);
  if (!root) return std::unexpected(root.error());
  auto folder = ps::sanitize_relative(*root, folder_in);
  if (!folder) return std::unexpected(folder.error());
  auto vault = open_dir(*root);
  if (!vault) return std::unexpected(vault.error());
  if (auto r = refuse_root_or_meta(*vault, *root, *folder); !r) return std::unexpected(r.error());
  if (!is_dir(*vault, *folder)) return nb_core::fail("project folder does not exist: {}", folder->string());
  const std::string old_name = folder->filename().native();
  // The tasks file's and the main note's names are built from this one as text, so it has to be
  // valid UTF-8.
  if (old_name.empty() || !nb_core::unicode::valid_utf8(old_name))
    return nb_core::fail(std::string("project folder has no name"));

  auto new_name = scaffold::sanitise_name(new_name_in);
  if (!new_name) return std::unexpected(new_name.error());
  if (*new_name == old_name) return nb_core::fail(std::string("new name is the same as the current name"));
  if (!folder->has_parent_path()) return nb_core::fail(std::string("project folder has no parent"));
  const fs::path new_folder = folder->parent_path() / *new_name;
  if (present(*vault, new_folder)) return nb_core::fail("a project named '{}' already exists in this area", *new_name);

  Journal journal;
  // The tasks file goes by the folder's name; links to it follow it.
  const fs::path tasks = *folder / fmt::format("{}-Tasks.md", old_name);
  // Moved while the folder still has its old name, so both paths lie in the old folder. A failure
  // here needs no undo, as nothing was moved before it.
  if (vault->exists(tasks) &&
      !journal.move(state, *root, tasks, *folder / fmt::format("{}-Tasks.md", *new_name), "rename-project"))
    return nb_core::fail("rename tasks file {}", tasks.string());
  if (auto r = journal.move(state, *root, *folder, new_folder, "rename-project"); !r) {
    journal.undo(state, *root);
    return nb_core::fail("rename project folder: {}", r.error().message());
  }

  auto old_rel = ps::vault_relative(*root, *folder);
  auto new_rel = ps::vault_relative(*root, new_folder);
  if (!old_rel) return std::unexpected(old_rel.error());
  if (!new_rel) return std::unexpected(new_rel.error());
  RenameResult result{*old_rel, *new_rel, 0, 0};
  // The folder is the only pair to refresh: the tasks file lies inside it and is covered by its
  // re-index.
  auto applied = rename_main_note(state, *root, *vault, journal, new_folder / fmt::format("{}.md", old_name),
                                  new_folder / fmt::format("{}.md", *new_name), "rename main note: ", "rename-project",
                                  {{*old_rel, *new_rel}}, result);
  if (!applied) return std::unexpected(applied.error());
  return result;
}

bool remap_tree_expanded(vault_init::VaultSettings& settings, std::string_view old_in, std::string_view new_in) {
  auto strip = [](std::string_view s) {
    while (s.starts_with('/')) s.remove_prefix(1);
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  // Outer slashes are dropped to match the form of the keys, so "/Areas/Work/" and "Areas/Work"
  // remap the same entries.
  const std::string_view old_path = strip(old_in), new_path = strip(new_in);
  if (old_path.empty() || old_path == new_path) return false;
  auto& map = settings.ui.tree_expanded_state;
  // Renamed entries wait here until the loop is over. Put back at once, they could be met again:
  // from "A" to "A/B", the key "A/x" becomes "A/B/x", which is under "A" too.
  std::vector<std::pair<std::string, bool>> taken;
  for (auto it = map.begin(); it != map.end();) {
    const std::string_view key = it->first;
    if (nb_core::vault_path::is_under(key, old_path)) {
      // The new key is copied out before the erase, since `key` is a view into the entry about to
      // go. From Areas/Work to Areas/Job, "Areas/Work/2024" keeps its tail "/2024" and becomes
      // "Areas/Job/2024".
      taken.emplace_back(std::string(new_path) + std::string(key.substr(old_path.size())), it->second);
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  // An entry already stored under a new key is overwritten by the moved one's value.
  for (auto& [key, value] : taken) map[std::move(key)] = value;
  return !taken.empty();
}

}  // namespace nimbra::rename
