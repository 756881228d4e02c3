#pragma once
// The only code that changes rows of the index. Each operation is one
// transaction that applies completely or not at all; errors carry SQLite's
// message with no context added, and the writer logs nothing.
//
// Full-text rows are addressed by rowid: a file's `files_fts` row has the rowid
// of its `files` row. The full-text table's `path` column is not indexed, so a
// delete by path would read the whole table; by rowid it is one lookup, and an
// upsert costs the same in a small vault as in a large one. (`files` has no
// INTEGER PRIMARY KEY, so its rowids would change under VACUUM; the index is
// never vacuumed.)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::writer {

enum class Priority : uint8_t { High = 1, Medium = 2, Low = 3 };

// One task line to store.
struct IndexedTask {
  uint32_t line = 0;
  std::optional<std::string> block_id;
  std::string text;
  std::string raw;
  bool done = false;
  std::optional<std::string> due;
  std::optional<Priority> prio;
  std::optional<std::string> project;
  std::optional<std::string> area;
  bool has_today_marker = false;
  std::optional<std::string> done_date;
  std::optional<std::string> visible_from;
  std::vector<std::string> tags;
};

// What one file contributes to the index.
struct FileSnapshot {
  std::string path;
  int64_t mtime = 0;
  int64_t size = 0;
  std::string fts_text;  // empty: the file gets no full-text row
  std::vector<IndexedTask> tasks;
  std::vector<std::pair<std::string, uint32_t>> wikilinks;  // (target, line)
};

// Replaces everything the index holds for the record's path. Task rows alike
// in the stored and the new version (every column but the line, and the tags)
// stay, with their ids, their line set anew; the others get new rows and ids.
// The path's `files` row (and with it its full-text row) takes the rowid after
// the largest, as a new row would. Returns the record's (number of tasks,
// number of wikilinks).
nb_core::Result<std::pair<size_t, size_t>> upsert_file(Connection& conn, const FileSnapshot& snap);

// Writes many records, as `upsert_file` on each in turn would, but with one
// commit for the run: when a record fails, the run is rolled back and the
// records are written again one transaction each, so those before the failing
// one stay written and its error is returned. Returns the number written.
// A run of notes none of which the index holds yet, outside a transaction, is
// written without foreign-key checks: its rows can only refer to rows of the
// run, and it replaces none.
nb_core::Result<size_t> upsert_files(Connection& conn, const std::vector<FileSnapshot>& snaps);

// `upsert_files` for a run whose caller found, in the same hold of the
// connection, that the index holds none of its paths: the lookup of each path
// is left out. A path indexed after all, or listed twice, fails the run's
// write, which then goes record by record as after any failing record.
nb_core::Result<size_t> insert_new_files(Connection& conn, const std::vector<FileSnapshot>& snaps);

// Forgets one file. Returns the number of `files` rows deleted (0 or 1).
nb_core::Result<int64_t> delete_file(Connection& conn, std::string_view path);

// Forgets the file whose path equals `folder` (trailing '/' removed) and every
// file below it at any depth. The prefix test is byte-exact and case-sensitive:
// "Notes" does not reach "notes/…", "Alpha" does not reach "Alphabet/…".
// Returns the number of `files` rows deleted.
nb_core::Result<int64_t> delete_files_under(Connection& conn, std::string_view folder);

// Forgets every indexed file for whose path `exists` is false (the caller
// knows how a stored path finds its file on disk). Returns the number of files
// purged; opens no transaction when none is gone.
nb_core::Result<int64_t> purge_stale_files(Connection& conn, const std::function<bool(const std::string&)>& exists);

// Records that a scan of the whole vault completed at `at_ms` (milliseconds
// since the epoch). A new or wiped index has no such mark.
nb_core::Status mark_scan_completed(Connection& conn, int64_t at_ms);

}  // namespace nb_index::writer
