#pragma once
// Areas and projects of the PARA layout, made from the vault settings'
// templates. An area is a pair of folders of one name, one in the projects
// folder (its projects) and one in the areas folder (its notes); a project is
// a folder in its area's projects-side folder with a project note rendered
// from a project template, an optional tasks file and an attachments folder.
//
// Refusals are errors whose whole message is a code word the page translates:
// "area_exists", "area_missing", "project_exists", "template_missing".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::scaffold {

// Paths are vault-relative with '/' separators.
struct CreatedArea {
  std::string projects_dir;
  std::string areas_dir;
  std::optional<std::string> area_note;
};
struct CreatedProject {
  std::string project_dir;
  std::string note_file;
  std::optional<std::string> tasks_file;
  std::string attachments_dir;
};
// {"projectsDir", "areasDir", "areaNote"} and
// {"projectDir", "noteFile", "tasksFile", "attachmentsDir"}, nulls kept.
nlohmann::ordered_json to_json(const CreatedArea& a);
nlohmann::ordered_json to_json(const CreatedProject& p);

// Checks the name, creates both folders of the area and, when the settings
// ask for it, its note; a failed note removes both folders again.
nb_core::Result<CreatedArea> create_area(const nb_core::VaultDir& vault, std::string_view name);

// Checks both names and creates the project folder with its note, tasks file
// and attachments folder in the area's projects-side folder; a failure after
// the folder was made removes it again. `template_stem` defaults to the
// settings' default project template.
nb_core::Result<CreatedProject> create_project(const nb_core::VaultDir& vault, std::string_view area,
                                               std::string_view name, const std::optional<std::string>& template_stem);

// Writes "{name}.md" into `project_dir` from the first project template text
// found for the stem: the settings' locale, English, German, any locale, the
// built-in body of the stem, the built-in minimal body. Errors:
// "template_missing", "Template-Zieldatei existiert bereits: {}", "writing
// project note to {}", "renaming {} → {}", or a refused stem or locale.
nb_core::Result<std::filesystem::path> write_project_note_from_template(const nb_core::VaultDir& vault,
                                                                        const std::filesystem::path& project_dir,
                                                                        std::string_view name,
                                                                        const std::optional<std::string>& stem,
                                                                        const vault_init::VaultSettings& settings);

// The names of the folders in the projects folder and in the areas folder
// (links to folders left out), each once, in byte order.
nb_core::Result<std::vector<std::string>> list_areas(const nb_core::VaultDir& vault);

}  // namespace nimbra::scaffold
