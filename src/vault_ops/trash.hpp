#pragma once
// The vault's own trash under `.nimbra/trash/`: one entry folder per trashed
// item, each with a `.meta.json` that records when it was deleted.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::trash {

// Entries are kept this long before the sweep removes them.
inline constexpr int64_t kRetentionSeconds = 30LL * 24 * 60 * 60;

// `.nimbra/trash` under the root (a fixed place, not taken from the settings).
std::filesystem::path trash_dir(const std::filesystem::path& root);

// Seconds since 1970 of an RFC 3339 time ("2024-05-01T12:00:00Z",
// "2024-05-01T14:00:00.5+02:00"); earlier times give 0; none when malformed.
std::optional<int64_t> parse_rfc3339(std::string_view text);

// Removes the entries deleted more than 30 days before `now` (seconds since
// 1970). The time of an entry is `deletedAt` of its `.meta.json`, else the
// entry folder's modification time; an entry without either stays. A missing
// trash folder is no error; an entry that cannot be removed is logged and
// skipped. Returns how many were removed; fails when the folder cannot be listed
// (a trash folder that leads out of the vault among them: nothing is removed).
// Entries that are links are left alone.
nb_core::Result<size_t> sweep_old(const nb_core::VaultDir& vault, int64_t now);
nb_core::Result<size_t> sweep_old(const nb_core::VaultDir& vault);

}  // namespace nimbra::trash
