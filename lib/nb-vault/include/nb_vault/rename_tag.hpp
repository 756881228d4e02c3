#pragma once
// Renaming and deleting a context tag across the vault: how a tag appears in a
// note and the rewrites of one note (pure text functions, no files).
//
// A tag name is one or more ASCII letters, digits, '-' or '_', written without
// its '#'; two names are the same tag when they are equal ignoring ASCII case.
// An occurrence of tag T is a '#' at the start of a line or right after ASCII
// white space (not vertical tab), followed by T in any ASCII case, after which
// the line ends or a byte that is not a tag character follows (a byte of a
// non-ASCII character ends the tag: "#worké" holds "work", "#work-home" does not).
// Lines inside a code fence (a line that begins with "```" after leading
// white space) and the fence lines themselves are never changed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_core/vault_dir.hpp"
#include <nlohmann/json.hpp>

#include "nb_vault/move_ops.hpp"

namespace nb_vault::rename_tag {

bool is_tag_name(std::string_view name);
bool same_tag(std::string_view a, std::string_view b);

struct Rewrite {
  std::string text;
  size_t count = 0;  // occurrences changed
};

// Every occurrence of `old_name` outside fences replaced by "#" + `new_name`
// (its case as given). Lines are split at '\n' and joined back byte for byte.
Rewrite rewrite_tags_in_content(std::string_view text, std::string_view old_name, std::string_view new_name);

// One line with `tag` removed, or its first occurrence replaced by
// `replacement` and any further ones removed. A removal takes one blank with
// it: the one before it when there is one, else the one after it.
Rewrite transform_tag_in_line(std::string_view line, std::string_view tag, std::optional<std::string_view> replacement);

struct NoteDeletion {
  std::string text;                      // the note without the tag
  size_t count = 0;                      // occurrences removed or replaced
  std::vector<std::string> inbox_lines;  // task lines taken out, without a final '\r'
};

// The deletion of `tag` from one note. With `transfer`, a line that carries the
// transfer tag already loses the deleted tag, any other line has its first
// occurrence replaced by the transfer tag. With `to_inbox` (and no transfer),
// a changed task line left without any tag leaves the note for `inbox_lines`.
NoteDeletion delete_tag_in_content(std::string_view text, std::string_view tag,
                                   std::optional<std::string_view> transfer, bool to_inbox);

// ---- across the vault ----
//
// Every note that changes is first copied into a backup folder under
// `.nimbra/backups/` with a `_manifest.json`; a failed write restores every
// note already written from those copies. Paths are absolute under the vault.

class RenameTagError {
 public:
  enum class Kind { InvalidTag, Identical, RootNotFound, Io, RolledBack, RollbackFailed };

  static RenameTagError invalid_tag(std::string name);
  static RenameTagError identical();
  static RenameTagError root_not_found(std::filesystem::path root);
  static RenameTagError io(std::filesystem::path path, std::string error);
  static RenameTagError rolled_back(std::string failure, std::filesystem::path backup_dir);
  static RenameTagError rollback_failed(std::string failure, std::string rollback_error,
                                        std::filesystem::path backup_dir);

  Kind kind() const { return kind_; }
  // "invalid tag (must be [A-Za-z0-9_-]+, non-empty): x", "operation rolled back: …", …
  std::string message() const;

 private:
  explicit RenameTagError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;    // the name, the path, or the failure text
  std::string second_;  // the system error, or the rollback error
  std::filesystem::path backup_dir_;
};

template <class T>
using TagResult = std::expected<T, RenameTagError>;

// The new text of a note from its text at the moment of writing, with the
// count of occurrences changed; nothing when it needs no change.
using PatchTransform = std::function<std::optional<Rewrite>(std::string_view current)>;

// One file to rewrite.
struct FilePatch {
  std::filesystem::path path;
  std::string new_content;
  std::filesystem::path backup_path;  // set once the backup copy exists
  size_t replacements = 0;
  bool existed = true;  // false for an inbox file a deletion creates
  // Makes the new text again from what the file holds right before its write,
  // so a change another program made since planning is kept. Without it the
  // note gets `new_content` when it still holds what it held at planning.
  PatchTransform transform = {};
};

struct PatchReport {
  std::filesystem::path backup_dir;  // empty when nothing changed
  size_t files_changed = 0;
  size_t replacements = 0;
  // Files another program kept writing to meanwhile: left as it wrote them
  // (vault-relative).
  std::vector<std::string> not_rewritten;
};

// The rewrites of one note as patch transforms: the rename; the deletion
// (task lines leave the note only when they are `planned_lines`); and
// `inner` followed by appending the inbox block.
PatchTransform rename_transform(std::string_view old_name, std::string_view new_name);
PatchTransform delete_transform(std::string_view tag, std::optional<std::string_view> transfer, bool to_inbox,
                                std::vector<std::string> planned_lines);
PatchTransform appending(PatchTransform inner, std::string block);

// Every regular file named "*.md" (any ASCII case) the vault scan indexes
// (hidden entries, "target" and "node_modules" left out), links not
// followed, in walk order. Folders that cannot be listed are skipped.
std::vector<std::filesystem::path> collect_markdown_files(const nb_core::VaultDir& vault);

// The notes holding `old_name`. Checks both names; reads every note and fails
// on one that cannot be read as UTF-8. Changes nothing.
TagResult<std::vector<std::filesystem::path>> plan_rename_tag(const nb_core::VaultDir& vault, std::string_view old_name,
                                                              std::string_view new_name);

// Rewrites the planned notes from their current text (a note that lost the tag
// or cannot be read now is skipped).
TagResult<PatchReport> apply_rename_tag(const nb_core::VaultDir& vault, const std::vector<std::filesystem::path>& paths,
                                        std::string_view old_name, std::string_view new_name,
                                        const move_ops::MoveOptions& options);

// Removes `tag` from every note, or hands it over to `transfer`; without a
// transfer and with `inbox` (vault-relative), task lines left without a tag
// are appended to the inbox note. Fails before any write when a note cannot
// be read.
TagResult<PatchReport> delete_tag_across_vault(const nb_core::VaultDir& vault, std::string_view tag,
                                               std::optional<std::string_view> transfer,
                                               std::optional<std::string_view> inbox,
                                               const move_ops::MoveOptions& options);

// Records the manifest (marked complete only at the end, so an operation cut
// short is found at the next start), writes every patch from the file's text
// at that moment with its replaced bytes moved into the backup, and rolls all
// of it back when a write fails (by renaming the copies back, which needs no
// free space); then sweeps old backups. `extra` goes into the manifest for
// finishing the operation later.
TagResult<PatchReport> apply_patch_set(const nb_core::VaultDir& vault, std::vector<FilePatch> patches,
                                       size_t total_replacements, const move_ops::MoveOptions& options,
                                       std::string_view operation, std::string_view old_tag, std::string_view new_tag,
                                       const nlohmann::ordered_json& extra);
// Backs up, records the manifest, writes every patch and rolls all of it back
// when a write fails; then sweeps old backups.
TagResult<PatchReport> apply_patch_set(const nb_core::VaultDir& vault, std::vector<FilePatch> patches,
                                       size_t total_replacements, const move_ops::MoveOptions& options,
                                       std::string_view operation, std::string_view old_tag, std::string_view new_tag);

}  // namespace nb_vault::rename_tag
