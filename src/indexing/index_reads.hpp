#pragma once
// Reads of the index that the page asks for beyond the task lists: the
// full-text search on a connection of its own, and the backlinks of a note.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "nb_core/error.hpp"
#include "nb_index/queries.hpp"

namespace nimbra::indexing {

// The wikilink target a note is reached by: the last component of `path`
// (components split at runs of '/', "." components ignored) without its
// extension. ".hidden" stays whole, "a." gives "a", "x.tar.gz" gives "x.tar".
// Nothing when no component names a file ("", "/", ".", a trailing "..").
std::optional<std::string> wikilink_stem(std::string_view path);

// The full-text search of the open vault's index. It runs on a connection of
// its own, without the vault lock: a slow query never holds up saves or the
// watcher.
nb_core::Result<std::vector<nb_index::queries::SearchHit>> search_fulltext(
    AppState& state, std::string_view query, uint32_t limit, const nb_index::queries::FulltextScope& scope);

// The notes linking to the note at `path` (by its stem), the note itself left
// out; none for a path that names no file.
nb_core::Result<std::vector<std::string>> inbound_links(AppState& state, const std::string& path);

}  // namespace nimbra::indexing
