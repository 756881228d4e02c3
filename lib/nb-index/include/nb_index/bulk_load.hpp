#pragma once
// The first index of a vault written into an empty index: the secondary
// indexes of the task, tag and link tables are dropped while the notes go in
// and built once at the end, which sorts each of them once instead of placing
// every row in a dozen b-trees as it arrives; the full-text table keeps more
// of its new rows in memory before it writes them out, so that it makes fewer
// segments to merge; and the tag lists are filled once at the end, tag by
// tag in their order. The finished file holds the same rows, indexes and
// settings as one written note by note.
//
// An index file whose load was cut short (the program ended in between) is
// set right when it is opened (`finish`).

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::bulk_load {

// Drops the indexes the schema defines by a statement of its own, except
// those the view queries name, which are cut to their first key column, and
// the partial indexes of a small part of the tasks (the uniqueness indexes of
// the tables stay as well), raises the full-text
// table's memory for new rows to 8 MiB and stops filling the tag lists. Every
// query still answers meanwhile, from fewer and narrower indexes (the tag
// queries from the task and tag rows).
nb_core::Status begin(Connection& conn);

// Creates every index of the schema the file lacks or holds in another form
// (cut by `begin`), in the schema's order,
// gives the full-text table its default memory again and fills the tag lists
// where they are not kept: the end of a bulk load, and the repair of one cut
// short. Its sorts go through temporary files, in bounded memory. Changes
// nothing in a file that needs none.
nb_core::Status finish(Connection& conn);

}  // namespace nb_index::bulk_load
