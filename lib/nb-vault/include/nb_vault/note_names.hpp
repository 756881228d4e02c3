#pragma once
// Which vault-relative paths are notes the program indexes.

#include <string_view>

namespace nb_vault::scan {

// Whether the vault-relative path ('/'-separated) names a note the scan
// indexes: a Markdown name, and no component the walk rule ignores (a name
// starting with '.', a folder "target" or "node_modules"). The watcher's
// changes pass the same rule, so "..md" or ".git/x.md" is indexed by neither.
bool is_scanned_note(std::string_view rel);

}  // namespace nb_vault::scan
