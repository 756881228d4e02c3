#pragma once
// An index write that failed (the index locked by a second instance, a full
// data folder) leaves the index behind the notes. The watcher is asked for a
// rescan, which compares the notes with the index and writes what is
// missing, and asked again, less often each time, while rescans fail; the
// page hears when the index falls behind ("vault:index-behind" {behind: true,
// error}) and when a rescan has made it up ({behind: false}).

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"

namespace nimbra::indexing {

inline constexpr const char* kIndexBehindEvent = "vault:index-behind";

// Under the vault lock: asks for the rescan. Answers the event to emit once
// the lock is released (only when the index was in step until now).
std::optional<nlohmann::ordered_json> mark_index_behind(OpenVault& v, const std::string& error);

// The same for a caller without the lock, for the vault at `root`.
void index_fell_behind(AppHandle& app, AppState& state, const std::filesystem::path& root, const std::string& error);

// A rescan of the vault at `root` was applied in full: the index is in step.
void index_caught_up(AppHandle& app, AppState& state, const std::filesystem::path& root);

// Under the vault lock: whether a failed index write is not yet made up.
bool index_behind(OpenVault& v);

}  // namespace nimbra::indexing
