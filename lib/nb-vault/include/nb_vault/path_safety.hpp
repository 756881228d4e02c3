#pragma once
// The checks every vault-relative path from the page (or the assistant, the
// Reminders synchronisation, the trash) passes before any file access, and the
// way back from an absolute path to the form the page is sent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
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
inline constexpr const char* kTooLong = "path is too long";

// `root` with the components of the vault-relative `rel` appended. Refuses a
// leading '/' or '\' or a drive prefix ("C:") with kAbsoluteRefused before any
// other test; '/' and '\' both separate; empty and "." pieces are skipped; a
// ".." piece fails with kTraversalRefused and a piece holding a NUL byte with
// kNulRefused (the OS would cut the name there and reach another file).
// Components pass byte for byte: no Unicode normalisation, no disk access, no
// link resolution. An empty `rel` gives the root. A `rel` of PATH_MAX bytes or
// more fails with kTooLong before anything else.
nb_core::Result<std::filesystem::path> sanitize_relative(const std::filesystem::path& root, std::string_view rel);

// A vault-relative path from the page, as the disk holds it and as the back
// end keys it.
struct VaultPath {
  // The entry on disk: the root joined, component by component, with the name
  // in that folder whose `component_nfc` form equals the given component's
  // (the tree reports names in that form, so a name stored decomposed, or
  // with bytes that are not UTF-8, comes back composed or with U+FFFD); a
  // component that matches no entry (a file still to be made) and every one
  // after it stay as given.
  std::filesystem::path abs;
  // The normalised vault-relative form: the components as `component_nfc`
  // gives them, joined by '/', with empty and "." pieces gone ("./a//b.md"
  // and "a/b.md" are one key). The key of index rows, baselines and events.
  std::string key;
};

inline constexpr const char* kAmbiguousName = "name is ambiguous in its folder: {}";

// `sanitize_relative`'s checks, then the resolution above. Two entries of one
// folder matching one component (the same name stored composed and
// decomposed) fail with kAmbiguousName naming the path.
nb_core::Result<VaultPath> resolve_relative(const nb_core::VaultDir& vault, std::string_view rel);

// `rel_unix_nfc`, failing with "{path} is not under {root}" instead of nothing.
nb_core::Result<std::string> vault_relative(const std::filesystem::path& root, const std::filesystem::path& path);

// Whether `rel` names something in the vault: `resolve_relative`'s refusal is
// the error; otherwise true when the metadata can be read (links followed
// while they stay inside), false on any failure (missing, dangling link, no
// permission, a link leading out of the vault).
nb_core::Result<bool> check_path_exists(const nb_core::VaultDir& vault, std::string_view rel);

// `check_path_exists` for many paths in a row (every indexed note at an
// opening), cheap for paths of one folder: the last folders looked up stay
// open, and a regular file found in one under its exact ASCII name exists.
// Any other path, and a refused one (false), goes through `check_path_exists`.
class ExistsProbe {
 public:
  explicit ExistsProbe(const nb_core::VaultDir& vault) : vault_(vault) {}
  bool operator()(std::string_view rel);

 private:
  // The open folder `parent` (vault-relative), looked up when not open yet;
  // -1 when it cannot be opened.
  int folder(std::string_view parent);

  static constexpr size_t kOpenFolders = 8;
  const nb_core::VaultDir& vault_;
  std::vector<std::pair<std::string, nb_core::Fd>> open_;  // the most recent last
};

// The entry of the folder `dir` that takes the name `name`, if any: the
// entry of that name (a dangling link counts) or one whose `component_nfc`
// form is the name's, as path resolution matches it (a decomposed "Über.md"
// takes the composed one). The entry named `except` byte for byte (a renamed
// entry itself) does not count.
std::optional<std::string> taken_by(const nb_core::VaultDir& vault, const std::filesystem::path& dir,
                                    std::string_view name, std::string_view except = {});

// Whether the entry `path` lies in the program's folder `.nimbra`: as written,
// or where it really lies once the links of its folders are followed (a link
// "m" to ".nimbra" puts "m/settings.json" there). A folder that leads out of
// the vault fails with the layer's refusal; a path that does not resolve is
// judged as written. With `into`, `path` is a folder judged by where what is
// put into it lands: a link there is followed too.
nb_core::Result<bool> in_meta_dir(const nb_core::VaultDir& vault, const std::filesystem::path& path, bool into = false);

}  // namespace nb_vault::path_safety
