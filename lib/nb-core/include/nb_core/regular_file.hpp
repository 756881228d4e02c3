#pragma once
// Reading files that may be anything: a folder, a named pipe or a device can
// stand where a file is expected (planted in a vault, or chosen by mistake).
// These open without blocking, read only regular files and never more than a
// bound, however large the file claims or grows to be.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_core {

// The os_error() of the refusal of anything but a regular file.
inline constexpr int kNotRegularFile = -1;

// The largest file the program reads whole: a note, a settings or metadata
// file. Anything larger is no file a person wrote (a log renamed, a sparse
// file) and is refused before it is read.
inline constexpr size_t kMaxFileBytes = size_t{64} << 20;

// Opens `path` of `vault` for reading when it is a regular file (links
// followed beneath the root). A folder fails with the system's text for
// EISDIR, anything else but a regular file with "not a regular file"
// (os_error() == kNotRegularFile). The descriptor is blocking again.
Result<Fd> open_regular(const VaultDir& vault, const std::filesystem::path& path);
// The same for the real path of a file outside any vault.
Result<Fd> open_regular_outside(const std::filesystem::path& real);

// The file behind `fd` from its start when it holds at most `limit` bytes;
// a larger one, by its size or by what a read finds, fails with
// "file is too large" (os_error() == EFBIG) and is never read past the bound.
Result<std::string> read_limited(int fd, size_t limit);

// The first `limit` bytes of the file behind `fd` (all of it when it is
// shorter), however large it is or grows to be: for a reader that needs only
// the head of a file.
Result<std::string> read_head(int fd, size_t limit);

// The file behind `fd` from its start to its end, handed to `each` in pieces
// of at most 1 MiB: for a reader that digests a file of any size (a download,
// a model) without holding it. The error is the operating system's.
Status read_chunks(int fd, const std::function<void(std::string_view)>& each);

}  // namespace nb_core
