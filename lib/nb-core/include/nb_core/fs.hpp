#pragma once
// File helpers every writer of the program shares.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"

namespace nb_core::fs {

// Writes all of `bytes` to `fd`, retrying interrupted writes; the error is the
// operating system's message, or "failed to write whole buffer" for a write that
// makes no progress.
Status write_all(int fd, std::string_view bytes);

// Which step of an atomic write (VaultDir::write_atomic) failed: writing the
// temporary file (including creating the parent folders and flushing), or
// renaming it over the target.
enum class AtomicStep { Write, Rename };

// The temporary sibling of an atomic write of `target`: its extension followed
// by ".tmp", "md" standing for a missing extension or one that is not valid
// UTF-8 ("Note.md" -> "Note.md.tmp", "Note" -> "Note.md.tmp",
// "a.tar.gz" -> "a.tar.gz.tmp").
std::filesystem::path tmp_sibling(const std::filesystem::path& target);

// Restricts `path` to its owner: mode 0700 for a folder, 0600 for anything
// else. A path that does not exist is no error; a symbolic link is left alone
// (its target is not the program's). The error is the operating system's.
Status make_private(const std::filesystem::path& path);

// The same for `dir` and everything below it.
Status make_private_tree(const std::filesystem::path& dir);

// The whole regular file at the real path `path` outside any vault (the
// program's own files), as `open_regular_outside` opens it and `read_limited`
// reads it with the bound kMaxFileBytes. The error is the operating system's.
Result<std::string> read_file(const std::filesystem::path& path);

// Everything left to read from `fd`, retrying interrupted reads.
Result<std::string> read_all(int fd);

// XXH3-64 (seed 0) of `bytes`: the content hash of a note.
uint64_t content_hash(std::string_view bytes);

}  // namespace nb_core::fs
