#pragma once
// The index schema, version 9: files, tasks with their tags, wikilinks, the
// full-text table, the mark of the last completed full scan, and the counts,
// the tag lists and the task-text search index that triggers keep current. The index is a cache of the vault and is never migrated: a
// database of another version is wiped and built again by a scan.

#include <cstdint>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::schema {

inline constexpr int64_t kSchemaVersion = 9;

// Creates every table and index and stores the version row. The DDL runs
// statement by statement without a surrounding transaction and without
// "IF NOT EXISTS": when a table exists already it fails at that statement,
// leaving the earlier statements applied.
nb_core::Status apply(Connection& conn);

// The counting of new task and tag rows by triggers, suspended while a run of
// notes new to the index is written, inside its transaction: returns the
// largest task id before the run. Resuming adds the counts of the tasks after
// that id, and of their tags, at once, and puts the triggers back.
nb_core::Result<int64_t> suspend_insert_counting(Connection& conn);
nb_core::Status resume_insert_counting(Connection& conn, int64_t last_id);

// Creates the indexes of the view queries where they are missing (an index
// file written before they existed); the queries name them.
nb_core::Status ensure_indexes(Connection& conn);

}  // namespace nb_index::schema
