#pragma once
// The numbered name a copy takes beside a file of the same name: "Name 2.md",
// "Name 3.md", … the first one free in the folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::vault_ops {

// A file name split before its last '.' ("a.tar.gz" -> "a.tar", ".gz"); a
// name whose only '.' is its first character is all stem.
std::pair<std::string, std::string> stem_and_extension(const std::string& name);

// Calls `place` with "{folder}/{stem} {n}{extension}" for n = 2, 3, … skipping
// names taken in the folder (in either Unicode form, a dangling link
// included), until it succeeds, and answers that path. `place` must create
// the file without replacing anything: its EEXIST (a name taken since the
// look) moves on to the next number; any other error is returned as it is.
nb_core::Result<std::filesystem::path> place_under_free_number(
    const nb_core::VaultDir& vault, const std::filesystem::path& folder, std::string_view stem,
    std::string_view extension, const std::function<nb_core::Status(const std::filesystem::path&)>& place);

}  // namespace nimbra::vault_ops
