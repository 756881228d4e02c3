#pragma once
// The index schema, version 8: files, tasks with their tags, wikilinks, the
// full-text table, the mark of the last completed full scan, and the counts
// and the task-text search index that triggers keep current. The index is a cache of the vault and is never migrated: a
// database of another version is wiped and built again by a scan.

#include <cstdint>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::schema {

inline constexpr int64_t kSchemaVersion = 8;

// Creates every table and index and stores the version row. The DDL runs
// statement by statement without a surrounding transaction and without
// "IF NOT EXISTS": when a table exists already it fails at that statement,
// leaving the earlier statements applied.
nb_core::Status apply(Connection& conn);

// Creates the indexes of the view queries where they are missing (an index
// file written before they existed); the queries name them.
nb_core::Status ensure_indexes(Connection& conn);

}  // namespace nb_index::schema
