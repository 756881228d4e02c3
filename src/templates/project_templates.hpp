#pragma once
// The project templates folder `.nimbra/templates`: one Markdown file per
// template and language, "project_{stem}.{locale}.md", an optional front
// matter with the template's title, then the body a new project note is
// rendered from. Keeps the built-in templates present, takes over the note
// template older settings files kept inside settings.json, and lists, creates,
// duplicates, deletes and resets template files.
//
// Stems and locales become parts of file names: a stem or locale from outside
// (the page, the settings file) that is not a plain name is refused, so
// nothing is read or written outside the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::project_templates {

// Every access stays beneath `vault`; `folder` and the paths are absolute paths
// under its root or vault-relative.

// The folder of the templates below the vault root, whatever the layout paths
// of the settings say, and its vault-relative text used in replies.
inline constexpr const char* kFolderRel = ".nimbra/templates";
std::filesystem::path folder_in(const std::filesystem::path& root);

// Creates `folder` with its parents ("creating {}") and writes each built-in
// template file that is missing ("writing default template {}"); existing
// files are left as they are.
nb_core::Status ensure_complete(const nb_core::VaultDir& vault, const std::filesystem::path& folder);

// Writes `content` to "project_minimal.{locale}.md" in `folder` unless that
// file exists. Returns the path written, or nothing when the file existed.
// Errors: "creating {}" (the folder), "writing legacy note content to {}".
nb_core::Result<std::optional<std::filesystem::path>> write_legacy_note_content_if_missing(
    const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view locale,
    std::string_view content);

// ---- names and texts ----

struct TemplateName {
  std::string stem;
  std::string locale;
  bool operator==(const TemplateName&) const = default;
};
// "project_{stem}.{locale}.md" split at the last '.' of the middle part; both
// parts non-empty, the whole name longer than 10 bytes. Anything else is no
// template name.
std::optional<TemplateName> parse_template_filename(std::string_view file_name);

// Refuses a stem or locale that could name a file outside the folder: one
// holding '/', '\', NUL or "..", or starting with '.'. `what` names it in the
// message ("invalid template {what}: \"…\""). The empty stem is allowed.
nb_core::Status check_plain_part(std::string_view what, std::string_view text);

struct Split {
  std::optional<std::string_view> front;  // the lines between the two "---" lines
  std::string_view body;                  // the rest, or the whole text without a front matter
};
// The front matter opens with a first line that, trimmed, is "---" and closes
// with the next line that, trimmed, is "---".
Split split_frontmatter(std::string_view text);

// The trimmed value of the first "title:" line with a non-empty value, a pair
// of surrounding quotes removed.
std::optional<std::string> parse_frontmatter_title(std::string_view front);

// A title as one front-matter line: each line trimmed, empty lines dropped,
// the rest joined by one blank (a title typed with a line break would
// otherwise end the front matter early or lose its second half).
std::string one_line_title(std::string_view title);

// The body (front matter removed) of a built-in template, for the stems
// "minimal" and "npm" in de, en, es, fr and da.
std::optional<std::string_view> hardcoded_body(std::string_view stem, std::string_view locale);
bool is_built_in_stem(std::string_view stem);

// Lower case; digits and a-z kept; blank, '-' and '_' as '_'; ä ö ü ß as a o u s;
// everything else dropped; runs of '_' collapsed and trimmed; "template" for
// an empty result.
std::string slugify(std::string_view text);
// Whether a template file of `stem` exists in any locale.
bool stem_exists(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem);
// `base`, or the first of "base-2", "base-3", … that no template file uses.
std::string unique_stem(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view base);

// ---- the operations behind the commands ----

struct ProjectTemplateInfo {
  std::string stem;
  std::string title;                 // in the requested locale, else the first met, else the stem
  std::vector<std::string> locales;  // byte order
  bool is_default = false;           // a built-in stem
  std::string path;                  // vault-relative, the requested locale's file or the first locale's
  bool operator==(const ProjectTemplateInfo&) const = default;
};
// {"stem", "title", "locales", "isDefault", "path"}.
nlohmann::ordered_json to_json(const ProjectTemplateInfo& info);

// Every template of the folder, sorted by stem; an unreadable folder lists
// nothing. `folder_rel` is the folder's text in the `path` of each entry.
std::vector<ProjectTemplateInfo> list_all(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                          std::string_view locale, std::string_view folder_rel);

// Writes a new template titled `title` in `locale` under a free stem made
// from the title, with a heading "## Ergebnis" (de) or "## Outcome"; returns
// the stem.
nb_core::Result<std::string> create(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                    std::string_view title, std::string_view locale);

// Copies every readable file of `stem` to a free stem made from
// "{stem}_{suffix}", titles followed by " {suffix}"; "template not found"
// when there is none. Returns the new stem.
nb_core::Result<std::string> duplicate(const nb_core::VaultDir& vault, const std::filesystem::path& folder,
                                       std::string_view stem, std::string_view suffix);

// Removes every file of `stem` (failures ignored); the built-in stems are
// refused ("cannot delete a default template — reset it instead").
nb_core::Status remove(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem);

// Writes the five built-in texts of "minimal" or "npm" over their files;
// any other stem fails with "not a default template".
nb_core::Status reset(const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem);

}  // namespace nimbra::project_templates
