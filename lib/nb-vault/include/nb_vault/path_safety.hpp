#pragma once
// The checks every vault-relative path from the page (or the assistant, the
// Reminders synchronisation, the trash) passes before any file access, and the
// way back from an absolute path to the form the page is sent.

#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_vault/path_norm.hpp"

namespace nb_vault::path_safety {

// The normal-form helpers, reachable from here too.
using path_norm::component_nfc;
using path_norm::nfc;
using path_norm::rel_unix_nfc;

inline constexpr const char* kAbsoluteRefused = "absolute paths are not allowed";
inline constexpr const char* kTraversalRefused = "path traversal is not allowed";
inline constexpr const char* kNulRefused = "NUL bytes are not allowed in paths";

// `root` with the components of the vault-relative `rel` appended. Refuses a
// leading '/' or '\' or a drive prefix ("C:") with kAbsoluteRefused before any
// other test; '/' and '\' both separate; empty and "." pieces are skipped; a
// ".." piece fails with kTraversalRefused and a piece holding a NUL byte with
// kNulRefused (the OS would cut the name there and reach another file).
// Components pass byte for byte: no Unicode normalisation, no disk access, no
// link resolution. An empty `rel` gives the root.
nb_core::Result<std::filesystem::path> sanitize_relative(const std::filesystem::path& root, std::string_view rel);

// `rel_unix_nfc`, failing with "{path} is not under {root}" instead of nothing.
nb_core::Result<std::string> vault_relative(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether `rel` names something in the vault: `sanitize_relative`'s refusal is
// the error; otherwise true when the metadata can be read (links followed
// while they stay inside), false on any failure (missing, dangling link, no
// permission, a link leading out of the vault).
nb_core::Result<bool> check_path_exists(const nb_core::VaultDir& vault, std::string_view rel);

}  // namespace nb_vault::path_safety
