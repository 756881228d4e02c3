#pragma once
// Names typed by the user for new files, folders, areas and projects, and the
// placeholders of the file templates written for new areas and projects.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::scaffold {

// The name with blanks trimmed at both ends and normalised to NFC, or an error
// with a German message: empty, longer than 100 bytes, starting with '.',
// ending with '.', holding a control or forbidden character (/ \ < > : " | ? *),
// or a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before its first '.'.
nb_core::Result<std::string> sanitise_name(std::string_view name);

// `tmpl` with its placeholders filled: {name}, {display_name} (the name with
// '_' read as a blank), {date} (local date, YYYY-MM-DD) and {date:PATTERN}
// (tokens YYYY MM DD HH mm ss, anything else copied). Unknown keys and a '{'
// never closed come out as written; there is no nesting and no escape.
std::string render_string(std::string_view tmpl, std::string_view name);
// The same at the local time `now`.
std::string render_string(std::string_view tmpl, std::string_view name, const std::tm& now);

// Writes one file template into `folder` (absolute, under the vault's root):
// the file named by `spec.filename_template` with the rendered `spec.content`.
// A rendered file name that is empty, ".", ".." or holds a '/' or '\' is refused
// ("ungültiger Template-Dateiname: \"…\""); an existing target is never
// replaced ("Template-Zieldatei existiert bereits: {}"). The text goes through
// the temporary sibling "<name>.tmp", "<name>.md.tmp" for a name without an
// extension ("writing template to {}", "renaming {} → {}").
// Returns the absolute path written.
nb_core::Result<std::filesystem::path> render_and_write_template(const nb_core::VaultDir& vault,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view name,
                                                                 const vault_init::TemplateSpec& spec);

// The path of `path` under `root` with '/' between components (each converted
// from UTF-8 with replacement), "" for the root itself, or the whole path when
// it does not lie under the root.
std::string rel_to_unix(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace nimbra::scaffold
