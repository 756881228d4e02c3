#pragma once
// The scan of the whole vault into the index (the page's `scan_vault`).

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "nb_core/error.hpp"

namespace nimbra::indexing {

// What a scan did: the notes found, the index's totals after it (none when
// another vault was opened meanwhile) and how long it took.
struct ScanSummary {
  size_t files = 0;
  int64_t tasks = 0;
  int64_t wikilinks = 0;
  int64_t elapsed_ms = 0;
};

// {files, tasks, wikilinks, elapsedMs}
void to_json(nlohmann::ordered_json& j, const ScanSummary& s);

// Brings the index of the open vault in step with the notes on disk. A short
// locked phase, then an unlocked walk whose new and changed notes are written
// in runs, each under the lock, then a short locked phase again; nothing more
// is written once another vault was opened. Progress goes to the page as
// `vault:index-progress`; after a complete scan the nights missed while the
// program was closed are made up (today marker).
nb_core::Result<ScanSummary> scan_vault(AppHandle& app, AppState& state);

}  // namespace nimbra::indexing
