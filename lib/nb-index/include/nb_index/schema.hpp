#pragma once
// The index schema, version 10: files, tasks with their tags, wikilinks, the
// full-text table, the mark of the last completed full scan, and the counts,
// the tag lists and the task-text search index that triggers keep current. The index is a cache of the vault and is
// never migrated: a database of another version is wiped and built again by a scan.

#include <cstdint>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::schema {

inline constexpr int64_t kSchemaVersion = 10;

// Creates every table and index and stores the version row. The DDL runs
// statement by statement without a surrounding transaction and without
// "IF NOT EXISTS": when a table exists already it fails at that statement,
// leaving the earlier statements applied.
nb_core::Status apply(Connection& conn);

// The counting of new task and tag rows by triggers (and the tag lists' rows
// of new tag rows, where they are kept), suspended while a run of notes new
// to the index is written, inside its transaction, whose writer counts them
// itself: returns the largest task id before the run. Resuming adds the tag
// lists' rows of the tasks after that id at once and puts the triggers back.
struct InsertCounting {
  int64_t last_id = 0;
  bool tag_lists = false;  // the tag lists were kept row by row
};
nb_core::Result<InsertCounting> suspend_insert_counting(Connection& conn);
nb_core::Status resume_insert_counting(Connection& conn, const InsertCounting& from);

// The tag lists (the table the tag queries read) left unfilled for a whole
// first index, and filled from every tag row at its end, or at the next
// opening when it was cut short. Resuming changes nothing while they are
// kept; `tag_lists_kept` tells which.
nb_core::Status suspend_tag_lists(Connection& conn);
nb_core::Status resume_tag_lists(Connection& conn);
nb_core::Result<bool> tag_lists_kept(Connection& conn);

// Creates the indexes of the view queries where they are missing (an index
// file written before they existed); the queries name them.
nb_core::Status ensure_indexes(Connection& conn);

}  // namespace nb_index::schema
