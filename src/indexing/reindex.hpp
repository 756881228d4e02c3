#pragma once
// Keeping the index in step with files the program itself changed: the index
// record of a scanned note, the re-index of one path and of a moved folder.
// Callers hold the vault lock; the hash-baseline lock is taken inside, briefly.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "nb_core/error.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/scan.hpp"
#include "nb_vault/watcher.hpp"

namespace nimbra::indexing {

// The index record of a scanned note. Its full text is the note's path words
// (the names of its folder and of the file without ".md", "-" and "_" read as
// blanks), a line feed and the content; a note named "…-Tasks.md" gets none.
nb_index::writer::FileSnapshot index_snapshot_from_vault(const nb_vault::scan::FileSnapshot& snap);
// The same record, taking the scan result's texts and lists over instead of
// copying them (a scan writing thousands of notes).
nb_index::writer::FileSnapshot index_snapshot_from_vault(nb_vault::scan::FileSnapshot&& snap);

// The words of a path that lead its full text ("02_Bereiche/Haus-und-Garten/
// Zaun_Angebot.md" -> "Haus und Garten Zaun Angebot").
std::string path_words(std::string_view rel);

// Brings the index in step with `rel` (used as passed, as index and baseline
// key). A file that is gone loses its rows (and, with `sync_baseline`, its
// baseline entry). Otherwise, with `check_conflict`, a baseline entry that
// differs from the file's hash appends a FileConflict (when the bytes are
// UTF-8); with `sync_baseline` the baseline takes the file's hash (that of
// empty content when it cannot be read), before the index is written. Then the
// file is scanned with the vault's layout and its rows replaced. Errors of the
// settings, the scan and the writer are returned unchanged.
nb_core::Status reindex_upsert_path_ext(OpenVault& vault, const std::filesystem::path& root, std::string_view rel,
                                        bool check_conflict, bool sync_baseline,
                                        std::vector<nb_vault::FileConflict>& conflicts);

// After a folder moved from `old_rel` to `new_rel`: forgets the old folder's
// rows and baselines and re-indexes (with baselines) every note now under the
// new place. Returns the number of notes listed there.
nb_core::Result<size_t> reindex_moved_dir(OpenVault& vault, const std::filesystem::path& root, std::string_view old_rel,
                                          std::string_view new_rel);

}  // namespace nimbra::indexing
