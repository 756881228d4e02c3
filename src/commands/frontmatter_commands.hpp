#pragma once
// The page's access to single front-matter keys of a note.

#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "nb_core/error.hpp"

namespace nimbra::commands {

class Table;

// The value of `key` in the note `rel`, or nothing. Error: the path checks, or
// "read_frontmatter_field {abs}: {why}".
nb_core::Result<std::optional<std::string>> read_frontmatter_field(AppState& state, const std::string& rel,
                                                                   const std::string& key);

// Sets `key` in the note `rel` as the program's own write (its echo is dropped),
// records the new content hash, re-indexes the note and emits
// `vault:files-changed`. Error: the path checks, or "write_frontmatter_field {abs}: {why}".
nb_core::Status write_frontmatter_field(AppHandle& app, AppState& state, const std::string& rel, const std::string& key,
                                        const std::string& value);

void register_frontmatter_commands(Table& t);

}  // namespace nimbra::commands
