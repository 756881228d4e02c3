#pragma once
// Creating notes and folders, duplicating a file. Each function takes the
// open vault's directory (the caller holds the vault lock) and returns the new entry's
// vault-relative NFC path. Errors are the page's messages.

#include <filesystem>
#include <optional>
#include <string>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::commands {

class Table;

// A new file `name` (".md" added when it has no extension) in the folder
// `parent`; without `content`, a note gets the heading "# {name}" and an empty
// line. Created exclusively: an existing entry is never overwritten.
nb_core::Result<std::string> create_file(const nb_core::VaultDir& vault, const std::string& parent,
                                         const std::string& name, const std::optional<std::string>& content);

// A new folder `name` in the folder `parent` (its missing parents are not made).
nb_core::Result<std::string> create_folder(const nb_core::VaultDir& vault, const std::string& parent,
                                           const std::string& name);

// A copy "{stem} {n}{suffix}" beside the file, with the first free n from 2.
nb_core::Result<std::string> duplicate_file(const nb_core::VaultDir& vault, const std::string& rel);

void register_file_commands(Table& t);  // create_file, create_folder, duplicate_file, path_exists

}  // namespace nimbra::commands
