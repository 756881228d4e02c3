#pragma once
// The nightly reset of the today marker: at each local midnight the marker
// token of every task line of the open vault goes, the notes are re-indexed
// and announced, and `.nimbra/runtime_state.json` records the day. Opening a
// vault catches up the nights the program did not run.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "nb_core/error.hpp"

namespace nimbra::today_marker {

// Time source and sleeper of the midnight loop; tests replace both.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> now;
  // Sleeps `d` unless the task is aborted first; false when aborted.
  std::function<bool(AbortToken&, std::chrono::seconds)> sleep;
  static Clock system();
};

// The instant of the first local midnight after `t`. Of a midnight that the
// clock passes twice (a DST change back at midnight) the earlier counts; where
// the day has no midnight (a DST change forward at midnight) the result is
// `t` plus 24 hours.
std::time_t next_local_midnight_after(std::time_t t);

// The local calendar date of `t` as "YYYY-MM-DD".
std::string local_date(std::time_t t);

// `text` without the today-marker tokens of its task lines: each token that is
// exactly the marker goes with the blanks and tabs right before it. Lines
// inside code fences and lines that are no task lines keep every character.
std::string strip_today_markers(std::string_view text);

// `.nimbra/runtime_state.json` (fixed place, not taken from the settings).
std::filesystem::path runtime_state_path(const std::filesystem::path& root);
nb_core::Status save_runtime_state(const std::filesystem::path& root, const std::string& date);
// The stored date; none when the file is missing, unreadable or malformed
// (the last with a warning).
std::optional<std::string> load_runtime_state(const std::filesystem::path& root);

// Strips the markers from every indexed note with a marked task, rewriting,
// re-indexing and announcing the changed notes. Runs under the vault lock.
// Returns the number of notes changed.
nb_core::Result<size_t> sweep_today_markers(OpenVault& vault, AppHandle& app);

// After a complete scan (the index holds every note, markers added while the
// program was closed included): sweeps unless the stored date is `now`'s
// local date or later, then stores that date. Runs under the vault lock.
nb_core::Result<size_t> catchup(OpenVault& vault, AppHandle& app, std::time_t now);
nb_core::Result<size_t> catchup(OpenVault& vault, AppHandle& app);

// One midnight: the sweep, then the local date at its end (from `now`)
// stored; failures are logged. While the index is behind the notes the sweep
// may have missed some, so the date is not stored and the next catch-up
// sweeps again.
void run_reset_tick(OpenVault& vault, AppHandle& app, const std::function<std::time_t()>& now);

// Starts the midnight loop on a thread of the runtime's own (not a worker); it runs until aborted through the
// returned handle or until it finds no vault open.
AbortHandle spawn_task(AppHandle& app, AppState& state, Runtime& runtime, Clock clock = Clock::system());

}  // namespace nimbra::today_marker
