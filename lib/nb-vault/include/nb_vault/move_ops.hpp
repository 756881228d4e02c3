#pragma once
// Moving and renaming notes and folders so that every wikilink pointing at a
// moved note follows it.
//
// The work has two halves. Planning (`plan_move`) only reads: it resolves and
// checks source and destination, works out which stems change, finds the
// notes whose links must be rewritten and records links that could mean more
// than one note. Applying (`apply_move`) copies what will change into a backup
// folder with a manifest, renames, rewrites the notes atomically and undoes
// all of it when a write fails. Callers plan outside the vault lock and apply
// under it, which is why applying tests and reads everything again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_vault::move_ops {

// ---- normal forms ----

// NFC, then the full Unicode lower-case mapping: the form in which stems, link
// targets and note texts are compared.
std::string fold(std::string_view text);

// A path already made relative to the vault root as the page sees it: each
// component read as UTF-8 with invalid bytes replaced, in NFC, joined by '/'.
std::string path_to_unix(const std::filesystem::path& rel);

// ---- records ----

struct MoveOptions {
  // Names the operation in the backup folder's name and in its manifest.
  std::string label = "move";
  // Backups older than this are swept after a successful move; 0 keeps all.
  uint32_t backup_retention_days = 14;
  // An ambiguous link fails the planning instead of being recorded.
  bool strict = false;
  // Copy the moved item into the backup's "_source". A caller that moves
  // whole folders unchanged (the layout migration) turns it off: the manifest
  // records the move, and undoing it is renaming back.
  bool backup_source = true;
};

// A stem that more than one note of the vault has.
struct AmbiguousLink {
  std::string link_text;                // the old stem as in the stem-rename map
  std::vector<std::string> candidates;  // vault-relative, byte order
  std::string chosen;                   // the first candidate: where an unqualified link resolves
  std::vector<std::string> appears_in;  // notes where such a link will be rewritten, planning order
  bool operator==(const AmbiguousLink&) const = default;
};

// {"linkText", "candidates", "chosen", "appearsIn"}, in that order.
nlohmann::ordered_json to_json(const AmbiguousLink& a);
// `AmbiguousLink { link_text: "…", candidates: […], chosen: "…", appears_in: […] }`.
std::string debug_string(const AmbiguousLink& a);

// Old stem -> new stem, both as written, ordered by the bytes of the old stem.
using StemRenames = std::map<std::string, std::string>;

// What a link that names a folder ([[Area/Note]]) resolves to, and where the
// notes of a move go. Such a link resolves by its folder first: to the first
// note, in byte order, with that stem whose folder path ends with the link's
// folders (letter case and normal form ignored); when no note's folder
// matches, it is read as the bare stem.
struct LinkTargets {
  // Vault-relative path before the move -> after, for every note that moves
  // (the moved note, or each note under a moved folder).
  std::map<std::string, std::string> moved;
  // Folded stem -> vault-relative paths of the notes with that stem, before
  // the move.
  std::map<std::string, std::set<std::string>> by_stem;
  bool empty() const { return moved.empty(); }
};

struct MovePlan {
  std::filesystem::path root;                // canonical
  std::filesystem::path from;                // absolute, under root
  std::filesystem::path to;                  // absolute, under root
  std::vector<std::filesystem::path> files;  // notes with a link to rewrite, walk order
  std::vector<AmbiguousLink> ambiguities;    // in stem-rename map order
  StemRenames stem_renames;
  LinkTargets targets;  // the notes that move, for links that name a folder
};

// ---- errors ----

class MoveError {
 public:
  enum class Kind {
    NotFound,
    AlreadyExists,
    InvalidPath,
    EscapesVault,
    Permission,
    StrictAmbiguity,
    RolledBack,
    RollbackFailed,
    Other
  };

  static MoveError not_found(std::filesystem::path path);
  static MoveError already_exists(std::filesystem::path path);
  static MoveError invalid_path(std::string text);
  static MoveError escapes_vault(std::filesystem::path path);
  static MoveError permission(std::filesystem::path path, std::string source);
  static MoveError strict_ambiguity(AmbiguousLink link);
  static MoveError rolled_back(std::string reason, std::filesystem::path backup_dir);
  static MoveError rollback_failed(std::string original, std::string rollback_error, std::filesystem::path backup_dir);
  static MoveError other(nb_core::Error inner);
  // A system error met on `path`: permission denied becomes Permission, every
  // other error Other with the message "{path}: {error}".
  static MoveError io(const std::filesystem::path& path, std::error_code ec);
  // The same for an error of the vault's file layer (its errno decides).
  static MoveError io(const std::filesystem::path& path, const nb_core::Error& e);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& backup_dir() const { return backup_dir_; }
  const std::optional<AmbiguousLink>& ambiguity() const { return ambiguity_; }

  // "source not found: …", "operation rolled back: … (backup at \"…\")", …
  std::string message() const;

 private:
  explicit MoveError(Kind k) : kind_(k) {}
  Kind kind_;
  std::filesystem::path path_;
  std::filesystem::path backup_dir_;
  std::string text_;    // InvalidPath's text, Permission's source, the two rollback reasons
  std::string second_;  // RollbackFailed's rollback error
  std::optional<AmbiguousLink> ambiguity_;
  std::optional<nb_core::Error> inner_;
};

template <class T>
using MoveResult = std::expected<T, MoveError>;

// ---- link rewriting ----

struct RewriteResult {
  std::string text;
  size_t replacements = 0;
  std::set<std::string> matched;  // old stems (as in the map) that some link named
};

// Every wikilink whose target names an old stem, in any letter case or normal
// form, is rewritten to the new stem; everything else is copied byte for byte.
// Code (fences of backticks or tildes, inline code spans, HTML comments) is
// left alone. Folder prefix, anchor, alias and the escaped pipe of a table
// cell are kept; blanks around the name of a rewritten link are dropped. A
// link written with the extension does not match. Pure.
//
// With `targets`, a link that names a folder changes only when it resolves to
// a note that moves, and then names its new folder and stem: its folder prefix
// becomes as many trailing folders of the note's new place as it had.
RewriteResult rewrite_wikilinks(std::string_view text, const StemRenames& renames,
                                const LinkTargets* targets = nullptr);

// ---- planning ----

// The path a move names, made absolute under the canonical root. A ".."
// component is refused (InvalidPath); a path whose text does not lie under the
// root is accepted when its parent folder, with links resolved, does (the
// destination does not exist yet), else EscapesVault.
MoveResult<std::filesystem::path> resolve_under_vault(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

// The stem pair of a renamed note: when `from` is a regular file with the
// extension "md" (any ASCII case) and the stems of both paths are UTF-8 and
// differ, the map holds old stem -> new stem. Anything else changes no link.
StemRenames plan_stem_renames(const nb_core::VaultDir& vault, const std::filesystem::path& from,
                              const std::filesystem::path& to);

// Plans moving `from` to `to` (absolute or relative to `root`). Fails with
// NotFound, AlreadyExists, InvalidPath (".." or the vault's own folder, or the
// vault root itself), EscapesVault, StrictAmbiguity in strict mode, or an io
// error of the root, of a note that cannot be read (it may hold a link), or of
// a note that is not UTF-8 and holds a link to rewrite: a move never reports
// success while a link to the old name is left behind. Reads only.
MoveResult<MovePlan> plan_move(const std::filesystem::path& root, const std::filesystem::path& from,
                               const std::filesystem::path& to, bool strict);

// ---- applying ----

struct MoveReport {
  std::vector<AmbiguousLink> ambiguities;
  std::filesystem::path backup_dir;
  size_t renamed = 1;  // 1 for a file; the notes under a moved folder, at least 1
  size_t links_rewritten = 0;
  size_t files_with_links = 0;
  // Notes another program kept writing to while the move ran: left as that
  // program wrote them, their links not rewritten (vault-relative).
  std::vector<std::string> not_rewritten;
};

// One note to rewrite, built at apply time.
struct FilePatch {
  std::filesystem::path path;        // where the note lies before the move
  std::filesystem::path write_path;  // where its new text goes (under the destination when it moves along)
  std::string new_text;
  size_t replacements = 0;
};

// Carries out `plan`: backup with manifest, rename, rewrites; a failed write
// undoes the rename and restores every note written (RolledBack, or
// RollbackFailed naming the backup folder). Old backups are swept afterwards.
//
// The manifest is written before the first change and marked complete
// ("complete": true) when the move ends, so a move cut short (the program
// killed) is found at the next start (see op_recovery.hpp). Each note is read
// and rewritten right before its write, and one that another program changes
// meanwhile is rewritten again from its new text (note_rewrite.hpp). A
// planned note that vanished since planning makes the move plan again, so a
// note moved elsewhere meanwhile keeps no link to the old name.
MoveResult<MoveReport> apply_move(MovePlan plan, const MoveOptions& options);

// `plan_move` with the options' strict flag, then `apply_move`.
MoveResult<MoveReport> move_path_with_link_updates(const std::filesystem::path& root, const std::filesystem::path& from,
                                                   const std::filesystem::path& to, const MoveOptions& options);

// ---- backups and the file routines vault-wide changes share ----
//
// Paths are absolute under the vault's root or vault-relative; every access
// goes through `vault`, so nothing beneath a link that leaves the vault is
// touched. Errors are the VaultDir's: the operating system's message and errno.

// The backup stamp of `now` in UTC, "2026-03-05T09-07-03.042Z"; times before
// 1970 give the stamp of 1970-01-01.
std::string iso_timestamp(std::chrono::system_clock::time_point now);
std::string iso_timestamp();

// The label as it appears in a backup folder's name: every character other
// than an ASCII letter, digit or '_' becomes one '-'.
std::string label_for_dir_name(std::string_view label);

// `<root>/.nimbra/backups/<stamp>__<label>`, with a fresh stamp.
std::filesystem::path backup_dir_path(const std::filesystem::path& root, std::string_view label);

// Creates a fresh backup folder (absolute path returned), adding "-1" …
// "-9999" to the name while it is taken; then "could not allocate a unique
// backup dir".
nb_core::Result<std::filesystem::path> make_backup_dir(const nb_core::VaultDir& vault, std::string_view label);

// Copies a folder with everything in it. A symbolic link is copied as a link,
// never as what it points to; pipes, sockets and devices are left out.
nb_core::Status copy_dir_recursive(const nb_core::VaultDir& vault, const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// After the rename and some writes of a move succeeded and a later write
// failed: renames the destination back, then restores each written note from
// the backup, last written first, by renaming its copy into place (no free
// space needed). The error is its context text ("recreating original
// parent", "reversing rename", "restoring patched file: " and the first five
// notes that could not be restored, "… and {n} more").
nb_core::Status rollback(const nb_core::VaultDir& vault, const std::vector<FilePatch>& written,
                         const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::filesystem::path& backup_dir);

// "a; b; c; d; e; … and 3 more": the first five of a list of failures.
std::string cap_failures(const std::vector<std::string>& failures);

// 1 for a file at `to`, the Markdown notes at any depth under a folder there,
// else 0.
size_t count_renamed(const nb_core::VaultDir& vault, const std::filesystem::path& to);

// Removes the entries of `.nimbra/backups` last modified more than
// `retention_days` days ago; 0 keeps everything.
nb_core::Status sweep_old_backups(const nb_core::VaultDir& vault, uint32_t retention_days);

}  // namespace nb_vault::move_ops
