#pragma once
// The read-only queries of the index: task lists and counts, the tag list,
// the tags of tasks, indexed files, backlinks and the full-text search.
//
// Every value is bound as a parameter; statement texts come from constant
// pieces and are cached on the connection. Errors are SQLite's own, returned
// whole: no partial list is ever returned. Callers hold the open-vault lock.
//
// Folder filters (an excluded prefix, the full-text scope) test paths with a
// byte range, [folder + "/", folder + "0"), which is exact and case-sensitive
// (SQLite's LIKE would fold ASCII case and let "04_archiv/" stand for
// "04_Archiv/") and can use the index on the path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::queries {

// The columns of a task row: its fields, in the order the statements select
// them (as t.<name>), the record holds them and its JSON text writes them
// (under <name>), each with its kind. Everything that depends on the layout is
// derived from this list.
#define NB_TASK_ROW(X)      \
  X(id, Int)                \
  X(file, Text)             \
  X(line, Int)              \
  X(block_id, OptText)      \
  X(text, Text)             \
  X(done, Flag)             \
  X(due, OptText)           \
  X(prio, OptInt)           \
  X(project, OptText)       \
  X(area, OptText)          \
  X(has_today_marker, Flag) \
  X(raw, Text)              \
  X(done_date, OptText)     \
  X(visible_from, OptText)

// What a column holds: an integer, an integer read as a flag (any value but 0
// is true), text; Opt* may also be NULL.
enum class ColumnKind { Int, OptInt, Flag, Text, OptText };

template <ColumnKind K>
struct ColumnValue;
template <>
struct ColumnValue<ColumnKind::Int> {
  using type = int64_t;
};
template <>
struct ColumnValue<ColumnKind::OptInt> {
  using type = std::optional<int64_t>;
};
template <>
struct ColumnValue<ColumnKind::Flag> {
  using type = bool;
};
template <>
struct ColumnValue<ColumnKind::Text> {
  using type = std::string;
};
template <>
struct ColumnValue<ColumnKind::OptText> {
  using type = std::optional<std::string>;
};

// One task row.
struct TaskRow {
#define NB_TASK_FIELD(name, kind) ColumnValue<ColumnKind::kind>::type name{};
  NB_TASK_ROW(NB_TASK_FIELD)
#undef NB_TASK_FIELD
  bool operator==(const TaskRow&) const = default;
};

// One tag of the tag list with its counts.
struct ContextCount {
  std::string tag;
  int64_t open = 0;
  int64_t total = 0;
  bool operator==(const ContextCount&) const = default;
};

// One indexed note.
struct FileRow {
  std::string path;
  int64_t mtime = 0;
  int64_t size = 0;
  bool operator==(const FileRow&) const = default;
};

// One full-text hit; matched terms in `snippet` are enclosed in U+0002 … U+0003.
struct SearchHit {
  std::string path;
  std::string snippet;
  bool operator==(const SearchHit&) const = default;
};

// The path filter of the full-text search.
struct FulltextScope {
  enum class Kind { All, Exclude, Only };
  Kind kind = Kind::All;
  std::string prefix;
  static FulltextScope all() { return {}; }
  static FulltextScope exclude(std::string p) { return {Kind::Exclude, std::move(p)}; }
  static FulltextScope only(std::string p) { return {Kind::Only, std::move(p)}; }
};

// JSON forms sent to the page: every key always present, absent values null.
// TaskRow: its fields in the order of NB_TASK_ROW.
void to_json(nlohmann::ordered_json& j, const TaskRow& r);
void to_json(nlohmann::ordered_json& j, const ContextCount& c);  // tag, open, total
void to_json(nlohmann::ordered_json& j, const FileRow& f);       // path, mtime, size
void to_json(nlohmann::ordered_json& j, const SearchHit& h);     // path, snippet

// ---- Patterns and ranges ----

// `s` with a backslash before every '%', '_' and '\': it matches itself
// literally in a LIKE pattern with ESCAPE '\'.
std::string escape_like(std::string_view s);

// The byte range [lo, hi) of every path below `folder` at any depth (trailing
// '/' removed by the caller): lo = folder + "/", hi = folder + "0" ('0' follows
// '/'). The folder's own path and its siblings that merely begin with its name
// lie outside. An empty folder gives ["/", "0"), which holds no relative path.
std::pair<std::string, std::string> prefix_range(std::string_view folder);

// ---- Task rows ----

// Open tasks whose text contains `query` without regard to case ('%', '_' and
// '\' literal), outside `exclude_prefix`; by due date (none last), file, line;
// at most `limit`.
nb_core::Result<std::vector<TaskRow>> search_tasks(Connection& conn, std::string_view query, uint32_t limit,
                                                   const std::optional<std::string>& exclude_prefix);

// Open and done tasks carrying `tag` in any letter case that are visible on
// `today`; each task once, even when it carries the tag in several forms.
nb_core::Result<std::vector<TaskRow>> tasks_for_tag(Connection& conn, std::string_view tag, std::string_view today,
                                                    const std::optional<std::string>& exclude_prefix);

// Every task of the note `file` (exact path), in line order.
nb_core::Result<std::vector<TaskRow>> tasks_for_file(Connection& conn, std::string_view file);

// The Today list: open tasks due on or before `today` or carrying the today
// marker, and tasks done on `today`. Overdue first, then due today, then the
// rest; then due date (none last), file, line.
nb_core::Result<std::vector<TaskRow>> tasks_for_today(Connection& conn, std::string_view today,
                                                      const std::optional<std::string>& exclude_prefix);

// The number of open tasks of the Today list.
nb_core::Result<int64_t> count_tasks_for_today(Connection& conn, std::string_view today,
                                               const std::optional<std::string>& exclude_prefix);

// The task lists above as the JSON text the page receives, written straight
// from the rows: exactly nlohmann::ordered_json(list).dump() of the list, with
// the same errors. The text comes as the bytes a reply carries, which takes
// them without a copy.
using JsonText = std::vector<std::uint8_t>;
nb_core::Result<JsonText> search_tasks_json(Connection& conn, std::string_view query, uint32_t limit,
                                            const std::optional<std::string>& exclude_prefix);
nb_core::Result<JsonText> tasks_for_tag_json(Connection& conn, std::string_view tag, std::string_view today,
                                             const std::optional<std::string>& exclude_prefix);
nb_core::Result<JsonText> tasks_for_file_json(Connection& conn, std::string_view file);
nb_core::Result<JsonText> tasks_for_today_json(Connection& conn, std::string_view today,
                                               const std::optional<std::string>& exclude_prefix);

nb_core::Result<int64_t> count_all_tasks(Connection& conn);
nb_core::Result<int64_t> count_open_tasks(Connection& conn);

// Tasks with a block id, open and done, by file and line.
nb_core::Result<std::vector<TaskRow>> tasks_with_block_ids(Connection& conn);
// Open tasks without a block id that have at least one tag, each once.
nb_core::Result<std::vector<TaskRow>> tagged_tasks_without_block_id(Connection& conn);
nb_core::Result<int64_t> count_tagged_tasks_without_block_id(Connection& conn);

// ---- Tags, files, links, full text ----

// One entry per tag, forms that differ only in case merged: `total` counts the
// tasks with the tag, `open` the open ones visible on `today`; a task counts
// once per entry even when it carries several forms of the tag. The shown form
// is the one on most tasks, ties to the byte-wise smallest. Tasks of the notes
// in `exclude_files` (exact paths) are not counted. Sorted by lower-cased tag.
nb_core::Result<std::vector<ContextCount>> context_counts(Connection& conn,
                                                          const std::vector<std::string>& exclude_files,
                                                          std::string_view today);

// Every (task id, tag) pair of the given tasks, by task id, then tag. An empty
// list touches no database.
nb_core::Result<std::vector<std::pair<int64_t, std::string>>> tags_for_tasks(Connection& conn,
                                                                             const std::vector<int64_t>& task_ids);

// Every indexed note in byte order of its path.
nb_core::Result<std::vector<FileRow>> list_files(Connection& conn);

// The paths of the indexed notes below `folder` at any depth (trailing '/'
// removed by the caller, as for prefix_range), in byte order: a range of the
// path index, as long as what it finds.
nb_core::Result<std::vector<std::string>> list_paths_under(Connection& conn, std::string_view folder);

// The stored (mtime, size) of one note, or nothing when it is not indexed.
nb_core::Result<std::optional<std::pair<int64_t, int64_t>>> file_stamp(Connection& conn, std::string_view path);

// The notes holding a wikilink whose stored target equals `target` exactly,
// each once, in byte order.
nb_core::Result<std::vector<std::string>> inbound_wikilinks(Connection& conn, std::string_view target);

nb_core::Result<int64_t> count_all_wikilinks(Connection& conn);

// Whether a scan of the whole vault has completed into this index since it
// was created or wiped: before that it may hold only part of the vault.
nb_core::Result<bool> scan_completed(Connection& conn);

// The full-text search: `query` split at White_Space, each term a quoted
// prefix phrase, all terms required; best match first (BM25), at most `limit`.
// A query without terms returns an empty list without running a statement.
nb_core::Result<std::vector<SearchHit>> search_fulltext_scoped(Connection& conn, std::string_view query, uint32_t limit,
                                                               const FulltextScope& scope);

// How many words a search hit's snippet shows.
inline constexpr size_t kSnippetWords = 12;
// How much of a note's text (in characters, from its start) a snippet is
// looked for in; a note whose first match lies beyond shows its start.
inline constexpr size_t kSnippetTextChars = 1 << 20;

// The snippet of a note's text whose matches are marked with U+0002 before and
// U+0003 after: `words` blank-separated words starting a little before the
// first match (the text's start when there is none), "…" where text was cut.
// A match cut at the end is closed. Linear in the text's length.
std::string snippet_of_highlighted(std::string_view text, size_t words);

// The snippet of a hit for `query` in `text`: the words of the query's terms
// (split as the index splits words, lower-cased) mark every word of the text
// that starts with one of them; the window is cut by snippet_of_highlighted
// around the first such word, or from the start when there is none. Linear in
// the text's length.
std::string snippet_of_text(std::string_view text, std::string_view query, size_t words);

// The FTS5 match expression for `query`; empty when it has no terms.
std::string fulltext_match_expression(std::string_view query);

}  // namespace nb_index::queries
