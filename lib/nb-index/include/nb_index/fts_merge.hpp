#pragma once
// The merging of the full-text indexes' segments (the notes' text and the task
// texts), taken out of the commits.
//
// FTS5 merges its segments inside the commit that wrote the last one
// (automerge), so about one save in twenty paid for merging a slice of the
// index, and once a level held 16 segments (crisismerge) a single save merged
// the whole level: after a first index, tens of megabytes. Here commits only
// add segments, and the merging is done by `step`, in bounded steps that a
// caller runs while the saves pause.

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index::fts_merge {

// Segments one level may gather before a commit merges that whole level
// anyway. Far above what the steps leave (at most 3 a level), so only a long
// run of writes without a pause reaches it, and far below FTS5's limit of
// 2000 segments in all, past which writes fail.
inline constexpr int kCrisisMerge = 1000;

// Pages one step writes at most (a few milliseconds of merging).
inline constexpr int kStepPages = 16;

// Gives the full-text tables of `conn` the settings above (no automatic
// merging, the raised crisis bound) where it lacks them, an index file of an
// earlier version included; writes nothing where they are in place.
nb_core::Status ensure_settings(Connection& conn);

// One step of merging in a transaction of its own: up to about `pages` pages
// written to each table, merging where a level holds 4 segments or more. True when it
// merged something (more may remain), false when nothing was worth merging.
nb_core::Result<bool> step(Connection& conn, int pages = kStepPages);

}  // namespace nb_index::fts_merge
