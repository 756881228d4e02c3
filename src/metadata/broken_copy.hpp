#pragma once
// Copies of unusable metadata and settings files, kept aside before the
// program replaces them. Each breakage gets its own copy, so a second one never
// destroys the first; only the newest few are kept.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::broken_copy {

inline constexpr size_t kKept = 5;

// Writes `bytes` (beneath the vault) to "<name>.<UTC time stamp>.broken" beside `file` (a counter
// right after the stamp when that name is taken), then removes the oldest copies of
// `file` beyond kKept. Returns the path of the copy; errors are the operating
// system's messages.
nb_core::Result<std::filesystem::path> keep(const nb_core::VaultDir& vault, const std::filesystem::path& file,
                                            std::string_view bytes);

}  // namespace nimbra::broken_copy
