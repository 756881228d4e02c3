#pragma once
// Reading files that may be anything: a folder, a named pipe or a device can
// stand where a file is expected (planted in a vault, or chosen by mistake).
// These open without blocking, read only regular files and never more than a
// bound, however large the file claims or grows to be.

#include <cstddef>
#include <filesystem>
#include <string>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/vault_dir.hpp"

namespace nb_core {

// The os_error() of the refusal of anything but a regular file.
inline constexpr int kNotRegularFile = -1;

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

}  // namespace nb_core
