#pragma once
// The first index of a vault written into an empty index: the secondary
// indexes of the task, tag and link tables are dropped while the notes go in
// and built once at the end, which sorts each of them once instead of placing
// every row in a dozen b-trees as it arrives. The finished file holds the same
// rows and the same indexes as one written note by note.
//
// An index file whose load was cut short (the program ended in between) gets
// its missing indexes back when it is opened (`restore_indexes`).

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::bulk_load {

// Whether the index holds no note yet: the scan that fills it is a first index.
nb_core::Result<bool> index_is_empty(Connection& conn);

// Drops the indexes the schema defines by a statement of its own, except
// those the view queries name (the uniqueness indexes of the tables stay as
// well). Every query still answers meanwhile, from fewer indexes.
nb_core::Status begin(Connection& conn);

// Creates every index of the schema the file lacks, in the schema's order:
// the end of a bulk load, and the repair of one cut short.
nb_core::Status restore_indexes(Connection& conn);

}  // namespace nb_index::bulk_load
