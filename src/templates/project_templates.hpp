#pragma once
// The project templates folder `.nimbra/templates`: keeping the built-in
// templates present, and taking over the note template that older settings
// files kept inside settings.json.

#include <filesystem>
#include <optional>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::project_templates {

// Every access stays beneath `vault`; `folder` and the paths are absolute paths
// under its root or vault-relative.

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

// Atomic write through the hidden sibling ".{name}.tmp".
nb_core::Status write_atomic(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                             std::string_view bytes);

}  // namespace nimbra::project_templates
