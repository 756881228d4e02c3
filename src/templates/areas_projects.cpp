/*
 * Creates areas and projects as folders with notes rendered from templates, and lists the areas
 * there are. An area is a pair of folders with one name, one under the projects folder and one
 * under the areas folder; a project is a folder inside the first. Both creators clean the name,
 * load the settings, refuse a path that is taken, and only then make folders and fill them. If the
 * filling fails they remove the folders again, which is why the check for existing paths has to
 * come first.
 */
#include "templates/areas_projects.hpp"

#include <sys/stat.h>

#include <array>
#include <set>

#include <fmt/format.h>

#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "templates/project_templates.hpp"
#include "templates/scaffold.hpp"

namespace fs = std::filesystem;
namespace pt = nimbra::project_templates;

namespace nimbra::scaffold {
namespace {

using nb_core::VaultDir;

auto logger() { return nb_core::log::get("nimbra::scaffold"); }

// Anything at `p`, a link counting as itself.
bool present(const VaultDir& vault, const fs::path& p) { return bool(vault.lstat(p)); }

nb_core::Status make_dirs(const VaultDir& vault, const fs::path& dir) {
  if (auto made = vault.mkdirs(dir); !made)
    return nb_core::fail(std::move(made.error()).context(fmt::format("creating {}", dir.string())));
  return {};
}

// Best effort: what cannot be removed stays.
void remove_tree(const VaultDir& vault, const fs::path& dir) { (void)vault.remove_all(dir); }

// Keeps "no note was made" apart from a path, so that the JSON can show it as null.
std::optional<std::string> rel_or_null(const fs::path& root, const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return rel_to_unix(root, *p);
}

// The first template text of `stem` that can be read, its front matter
// removed; the built-in bodies come last.
std::optional<std::string> find_template_body(const VaultDir& vault, const fs::path& folder, const std::string& stem,
                                              const std::string& locale) {
  // A file that is missing, unreadable or not valid UTF-8 gives no body, and the search goes on
  // with the next candidate instead of failing.
  auto read_body = [&](const fs::path& file) -> std::optional<std::string> {
    auto text = vault.read_file(file);
    if (!text || !nb_core::unicode::valid_utf8(*text)) return std::nullopt;
    return std::string(pt::split_frontmatter(*text).body);
  };
  // For the stem "minimal" and the locale "fr" this tries project_minimal.fr.md, then
  // project_minimal.en.md, then project_minimal.de.md.
  for (const std::string& loc : {locale, std::string("en"), std::string("de")})
    if (auto body = read_body(folder / fmt::format("project_{}.{}.md", stem, loc))) return body;
  // After the preferred languages, a template of this stem in whatever language will do, in the
  // order the folder lists them. A folder that cannot be listed is passed over.
  if (auto entries = vault.list(folder)) {
    for (const auto& e : *entries) {
      // The repaired name is used only for parsing; the file is opened by its raw name, which may
      // hold bytes that are not valid UTF-8.
      auto parsed = pt::parse_template_filename(nb_core::unicode::lossy_utf8(e.name));
      if (!parsed || parsed->stem != stem) continue;
      if (auto body = read_body(folder / e.name)) return body;
    }
  }
  // The built-in text of the requested stem comes before the built-in "minimal", so an unknown
  // stem can still yield a note.
  if (auto body = pt::hardcoded_body(stem, locale)) return std::string(*body);
  if (auto body = pt::hardcoded_body("minimal", locale)) return std::string(*body);
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json to_json(const CreatedArea& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectsDir"] = a.projects_dir;
  j["areasDir"] = a.areas_dir;
  // The key is written even when no note was made, with null as its value.
  j["areaNote"] = a.area_note ? nlohmann::ordered_json(*a.area_note) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const CreatedProject& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["projectDir"] = p.project_dir;
  j["noteFile"] = p.note_file;
  j["tasksFile"] = p.tasks_file ? nlohmann::ordered_json(*p.tasks_file) : nlohmann::ordered_json(nullptr);
  j["attachmentsDir"] = p.attachments_dir;
  return j;
}

nb_core::Result<CreatedArea> create_area(const VaultDir& vault, std::string_view name_in) {
  auto name = sanitise_name(name_in);
  if (!name) return std::unexpected(name.error());
  const fs::path& root = vault.root();
  auto settings = vault_init::load_settings(root);
  if (!settings) return std::unexpected(settings.error());
  const fs::path projects_side = settings->paths.projects_dir_in(root) / *name;
  const fs::path areas_side = settings->paths.areas_dir_in(root) / *name;
  // Both sides must be free before either is made: the cleanup below deletes whole trees, and a
  // folder that was there before would go with them.
  if (present(vault, projects_side) || present(vault, areas_side)) return nb_core::fail(std::string("area_exists"));

  if (auto made = make_dirs(vault, projects_side); !made) return std::unexpected(made.error());
  if (auto made = make_dirs(vault, areas_side); !made) return std::unexpected(made.error());
  std::optional<fs::path> note;
  if (settings->templates.new_area.create_markdown_file) {
    auto written = render_and_write_template(vault, areas_side, *name, settings->templates.new_area);
    if (!written) {
      // Without its note the area counts as not created, and both folders go so that the same name
      // can be tried again.
      remove_tree(vault, projects_side);
      remove_tree(vault, areas_side);
      return std::unexpected(written.error());
    }
    note = *written;
  }
  return CreatedArea{rel_to_unix(root, projects_side), rel_to_unix(root, areas_side), rel_or_null(root, note)};
}

nb_core::Result<fs::path> write_project_note_from_template(const VaultDir& vault, const fs::path& project_dir,
                                                           std::string_view name,
                                                           const std::optional<std::string>& stem_in,
                                                           const vault_init::VaultSettings& settings) {
  // The default stands in only for an absent stem; an empty one is taken as given and goes to the
  // check below.
  const std::string stem = stem_in.value_or(settings.templates.default_project_template);
  const std::string& locale = settings.locale;
  // Stem and locale become parts of a template's file name, so both are checked before the search
  // builds a path from them.
  if (auto ok = pt::check_plain_part("stem", stem); !ok) return std::unexpected(ok.error());
  if (auto ok = pt::check_plain_part("locale", locale); !ok) return std::unexpected(ok.error());
  auto body = find_template_body(vault, pt::folder_in(vault.root()), stem, locale);
  if (!body) {
    logger()->warn("no project template found for stem stem={} locale={}", stem, locale);
    return nb_core::fail(std::string("template_missing"));
  }
  const fs::path note = project_dir / fmt::format("{}.md", name);
  return write_new_file(vault, project_dir, note, render_string(*body, name), "writing project note to");
}

nb_core::Result<CreatedProject> create_project(const VaultDir& vault, std::string_view area_in,
                                               std::string_view name_in,
                                               const std::optional<std::string>& template_stem) {
  auto area = sanitise_name(area_in);
  if (!area) return std::unexpected(area.error());
  auto name = sanitise_name(name_in);
  if (!name) return std::unexpected(name.error());
  const fs::path& root = vault.root();
  auto settings = vault_init::load_settings(root);
  if (!settings) return std::unexpected(settings.error());
  const fs::path area_dir = settings->paths.projects_dir_in(root) / *area;
  // Only the projects side is looked at: an area that has a folder just on the areas side is
  // reported as missing here, although list_areas names it.
  if (!vault.stat(area_dir)) return nb_core::fail(std::string("area_missing"));
  const fs::path project_dir = area_dir / *name;
  // This also protects the cleanup at the end, which may delete only a folder made by this call.
  if (present(vault, project_dir)) return nb_core::fail(std::string("project_exists"));
  if (auto made = make_dirs(vault, project_dir); !made) return std::unexpected(made.error());

  // The steps sit in one function so that each early return ends up at the single cleanup below,
  // whether the note, the tasks file or the attachments folder failed.
  auto fill = [&]() -> nb_core::Result<CreatedProject> {
    auto note = write_project_note_from_template(vault, project_dir, *name, template_stem, *settings);
    if (!note) return std::unexpected(note.error());
    std::optional<fs::path> tasks;
    const auto& tasks_spec = settings->templates.new_project.tasks;
    if (tasks_spec.create_markdown_file) {
      auto written = render_and_write_template(vault, project_dir, *name, tasks_spec);
      if (!written) return std::unexpected(written.error());
      tasks = *written;
    }
    const fs::path attachments = project_dir / settings->folders.attachments;
    if (auto made = make_dirs(vault, attachments); !made) return std::unexpected(made.error());
    return CreatedProject{rel_to_unix(root, project_dir), rel_to_unix(root, *note), rel_or_null(root, tasks),
                          rel_to_unix(root, attachments)};
  };
  auto created = fill();
  // Removes the project folder with whatever was written into it; the area folder around it stays.
  if (!created) remove_tree(vault, project_dir);
  return created;
}

nb_core::Result<std::vector<std::string>> list_areas(const VaultDir& vault) {
  const fs::path& root = vault.root();
  auto settings = vault_init::load_settings(root);
  if (!settings) return std::unexpected(settings.error());
  // The set merges the two folders: an area with both sides appears once, and the names come out
  // sorted by their bytes.
  std::set<std::string> names;
  for (const fs::path& dir : {settings->paths.projects_dir_in(root), settings->paths.areas_dir_in(root)}) {
    auto entries = vault.list(dir);
    // A folder that cannot be listed adds no names and is not an error, so a vault with neither
    // folder gives an empty list.
    if (!entries) continue;
    // Plain files are left out, and so are folders whose names are not valid UTF-8.
    for (auto& e : *entries)
      if (e.kind == VaultDir::Entry::Kind::Dir && nb_core::unicode::valid_utf8(e.name)) names.insert(std::move(e.name));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace nimbra::scaffold
