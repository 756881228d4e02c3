#pragma once
// Moving files, folders and single task lines into the vault's trash and back.
// Every entry folder under `.nimbra/trash/` is named by its id, which begins
// with the UTC deletion time, so ids sort by deletion time. An entry holds the
// item under its own name (none for a task line) and `.meta.json`.
//
// Nothing is lost on failure: the entry and its metadata are written before the
// item moves or the note changes, and an entry whose move or note write fails
// is removed again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::trash {

// The content of `.meta.json`.
struct TrashMeta {
  std::string kind = "file";  // "file" (files and folders) or "task"
  std::string original_path;  // vault-relative, as the delete was given it (trimmed)
  std::string deleted_at;     // YYYY-MM-DDTHH:MM:SSZ
  bool is_folder = false;
  std::optional<std::string> raw_line;    // tasks: the line without its line end
  std::optional<uint64_t> original_line;  // tasks: its 1-based number
  // Tasks: the lines that stood before and after it when it was trashed
  // (without line ends), so a restore can tell whether its place is still
  // there. `present` is false for entries written without them; an empty
  // optional is no such line (the first or the last line of its note).
  struct Neighbours {
    bool present = false;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } neighbours;
};

// What the delete commands and the list reply.
struct TrashEntry {
  std::string id;
  std::string kind;
  std::string original_path;
  std::string deleted_at;
  bool is_folder = false;
  std::optional<std::string> raw_line;  // tasks: the line, so a list can show it as written
};

// `.meta.json` as written: two-blank indent, keys in their fixed order.
std::string meta_file_text(const TrashMeta& meta);
nlohmann::ordered_json to_json(const TrashMeta& meta);
nlohmann::ordered_json to_json(const TrashEntry& entry);
// Reads a `.meta.json` object: "originalPath", "deletedAt" and "isFolder" are
// required; a missing "kind" is "file"; unknown keys are ignored.
nb_core::Result<TrashMeta> meta_from_json(const nlohmann::ordered_json& j);
// The same of a `.meta.json` file's text; text that is not JSON (or nests
// too deep) is "invalid JSON: {why}".
nb_core::Result<TrashMeta> meta_from_text(std::string_view text);

// The deletedAt form and the id stamp (YYYYMMDDTHHMMSS) of `now`, seconds
// since 1970 in UTC.
std::string now_iso8601(int64_t now);
std::string stamp_for_id(int64_t now);

// The slug of a task line in a task entry's id: checkbox prefixes dropped,
// non-alphanumeric characters read as blanks, the first six words joined by
// '-', "task" when nothing is left, at most 40 characters.
std::string task_slug(std::string_view line);

// `id`, or `id` with "-2", "-3", … appended, whichever names nothing yet in
// the trash folder.
std::string ensure_unique(const nb_core::VaultDir& vault, std::string id);

// Moves the file or folder `path` (vault-relative) into a new entry.
nb_core::Result<TrashEntry> move_to_trash(const nb_core::VaultDir& vault, std::string_view path, int64_t now);

// Takes line `line` (1-based) out of the note `note` into a new entry. With
// `expected`, a line that no longer reads so fails with the stale-line error
// and changes nothing.
nb_core::Result<TrashEntry> move_task_to_trash(const nb_core::VaultDir& vault, std::string_view note, uint64_t line,
                                               const std::optional<std::string>& expected, int64_t now);

// Puts the item back where it was and removes the entry. Never overwrites. A
// task line goes back to its old line when the lines around it still read as
// they did, else to the end of its note.
nb_core::Result<TrashMeta> restore_from_trash(const nb_core::VaultDir& vault, std::string_view id);

// Every entry with readable metadata, newest first.
nb_core::Result<std::vector<TrashEntry>> list(const nb_core::VaultDir& vault);

// The current time in seconds since 1970 (0 for a clock before 1970).
int64_t now_seconds();

}  // namespace nimbra::trash
