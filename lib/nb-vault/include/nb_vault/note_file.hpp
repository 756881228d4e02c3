#pragma once
// Reading a note's bytes with a bound, for the index and the page.
//
// A vault may hold a note far larger than any note a person writes (a log
// renamed to .md, a sparse file). Such a note is refused before it is read, so
// it can neither exhaust memory nor fail the index for every other note.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_vault::note_file {

// The largest note the program reads, indexes or hands to the page.
inline constexpr uint64_t kMaxNoteBytes = nb_core::kMaxFileBytes;

// The bytes of the regular file `path` (through the vault layer, opened without
// blocking on a pipe). Fails with "not a regular file" for anything else and
// with "file is too large ({size} bytes, at most 64 MiB)" for a file over the
// bound, also one that grows past it while it is read.
nb_core::Result<std::string> read(const nb_core::VaultDir& vault, const std::filesystem::path& path);

// Whether `read` refused the note for its size: a caller going through many
// notes skips such a note instead of failing for all of them.
bool is_too_large(const nb_core::Error& e);

// `read` for an operation that goes through many notes (`operation` names it
// in the log): a note over the bound is logged and left out (nothing), so it
// neither fails the operation nor is changed by it; other failures as `read`.
nb_core::Result<std::optional<std::string>> read_or_skip(const nb_core::VaultDir& vault,
                                                         const std::filesystem::path& path, std::string_view operation);

}  // namespace nb_vault::note_file
