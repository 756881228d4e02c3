#pragma once
// The vault scan: Markdown notes turned into snapshots (path, time, size, text,
// tasks, wikilinks) for the index. It only reads: it never writes, takes no
// lock and never touches the index.
//
// Walk rules shared by every walk of the scan: entries whose name starts with
// '.' and folders named "target" or "node_modules" are skipped (a skipped
// folder is not entered); symbolic links are never followed (each is logged
// and left out), although a vault root that is itself a link is followed; the
// walk goes depth first, a folder's entries in the file system's order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_core/vault.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_vault::scan {

// One task of a snapshot, in the form the index stores it.
struct TaskEntry {
  uint32_t line = 0;  // 1-based
  std::optional<std::string> block_id;
  std::string text;
  std::string raw;  // the whole line without its line end
  bool done = false;
  std::optional<std::string> due;
  std::optional<uint8_t> prio;  // 1 (highest) to 3; none without a priority token
  std::optional<std::string> project;
  std::optional<std::string> area;
  std::vector<std::string> tags;  // without '#', repeats kept
  bool has_today_marker = false;
  std::optional<std::string> done_date;
  std::optional<std::string> visible_from;
};

// One scanned note.
struct FileSnapshot {
  std::string path;   // vault-relative, '/'-separated, each component NFC
  int64_t mtime = 0;  // milliseconds since the epoch; 0 when unknown or earlier
  uint64_t size = 0;
  std::vector<TaskEntry> tasks;                             // line order
  std::vector<std::pair<std::string, uint32_t>> wikilinks;  // (target, 1-based line), text order
  std::string content;
};

// Vault-relative path -> (modification time in ms, size) as the index stored them.
using KnownFiles = std::unordered_map<std::string, std::pair<int64_t, int64_t>>;

// Called once per note found: (notes found so far, the note's relative path).
using Progress = std::function<void(size_t, const std::string&)>;

struct IncrementalScan {
  std::vector<FileSnapshot> changed;  // new or different from `known`, walk order
  std::vector<std::string> seen;      // every note found, walk order
  size_t skipped = 0;                 // notes whose time and size matched `known`
};

// A note the walk found: its metadata (the entry's own: a note is never a
// link) as the walk read it.
struct FoundNote {
  std::string_view path;  // vault-relative, NFC components (valid during the call)
  std::string_view raw;   // the same path in the bytes the folder lists (for opening)
  int64_t mtime = 0;
  uint64_t size = 0;
};
using OnFoundNote = std::function<void(const FoundNote&)>;

// Walks the vault by the walk rules from folder descriptors (each folder
// opened from its parent, never through a link) and calls `on_note` for every
// regular file that is a note, in walk order, without opening it. Never fails:
// a folder or entry that cannot be read is logged and left out, links are
// logged once with their count. Returns the number of notes found.
size_t walk_notes(const nb_core::VaultDir& vault, const OnFoundNote& on_note);

// Every regular file with a Markdown name below the folder `dir` (absolute,
// under the vault's root) by the walk rules, in the order the file system
// lists each folder, as absolute paths in the bytes the folders list. Each
// folder is listed through the vault and no link is followed, so the walk
// stays in the vault; each level lengthens the path the vault must take, so
// it ends before PATH_MAX however deep the folders go. A folder below `dir`
// that cannot be listed (one too deep to name among them) is left out. A
// `dir` that is no folder (a link among them) holds nothing; a `dir` that
// cannot be listed fails with the operating system's message.
nb_core::Result<std::vector<std::filesystem::path>> markdown_files_below(const nb_core::VaultDir& vault,
                                                                         const std::filesystem::path& dir);

// Every note of the vault. Never fails: problems are logged and the entry left out.
std::vector<FileSnapshot> scan_vault(const std::filesystem::path& root, const nb_core::vault::VaultPaths& paths);

// The notes that are new or changed against `known`, decided from time and size
// alone (an unchanged note is never opened), plus the list of every note found.
// Never fails.
IncrementalScan scan_vault_incremental(const std::filesystem::path& root, const nb_core::vault::VaultPaths& paths,
                                       const KnownFiles& known, const Progress& progress);

// One note, read beneath the vault. Errors: "stat {abs}" when its metadata
// cannot be read (a link leading out of the vault among them), "read {abs}"
// when it cannot be read as UTF-8 text, each above the cause.
nb_core::Result<FileSnapshot> scan_file(const nb_core::VaultDir& vault, const std::filesystem::path& abs,
                                        const nb_core::vault::VaultPaths& paths);

// The pure part of `scan_file`, given the text and metadata already read.
nb_core::Result<FileSnapshot> scan_content(const std::filesystem::path& root, const std::filesystem::path& abs,
                                           std::string text, int64_t mtime, uint64_t size,
                                           const nb_core::vault::VaultPaths& paths);

// `abs` below `root` as '/'-joined components, each NFC (invalid UTF-8
// replaced by U+FFFD), "." and ".." kept as they are; the error
// "{abs} not under {root}" otherwise.
nb_core::Result<std::string> relative_to_unix(const std::filesystem::path& root, const std::filesystem::path& abs);

// The walk rule for one entry below the root (depth 1 and more; the root, depth
// 0, is never ignored): a name starting with '.', or a folder named "target" or
// "node_modules".
bool is_ignored_entry(std::string_view name, bool is_dir, size_t depth);

// Milliseconds since the epoch of a modification time given as seconds and
// nanoseconds: 0 before the epoch.
int64_t mtime_ms(int64_t sec, int64_t nsec);

}  // namespace nb_vault::scan
