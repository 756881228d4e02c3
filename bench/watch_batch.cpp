// A large batch of outside changes through the watcher beside the scan of the
// same notes: a sync client drops `--batch` new notes (default 10,000) into a
// vault of `--notes` indexed ones (default 10,000), each renamed in from a
// folder outside the vault as such clients do. Prints figures; asserts
// nothing.
//
//   bench_watch_batch [--notes N] [--batch B]
//
// The watcher's figure runs from the first rename to the event that
// announces the last new note, less the debounce; the scan's is the rescan
// and indexing of the same notes into an index that has the vault as it was
// before them.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/recording_app.hpp"
#include "app/app_state.hpp"
#include "indexing/index_sync.hpp"
#include "nb_core/log.hpp"
#include "nb_index/lib.hpp"
#include "nb_vault/watcher.hpp"
#include "note_count.hpp"
#include "note_text.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Waits until every path of a set was announced in `vault:files-changed`.
class CountingApp : public nimbra::testing::RecordingApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "vault:files-changed") return;
    std::lock_guard lock(mu_);
    for (auto& c : payload) awaited_.erase(c["path"].get<std::string>());
    last_ = Clock::now();
    cv_.notify_all();
  }
  void await(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    awaited_ = std::set<std::string>(paths.begin(), paths.end());
  }
  // The time of the announcement that completed the set; none after `limit`.
  std::optional<Clock::time_point> wait_all(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return awaited_.empty(); })) return std::nullopt;
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> awaited_;
  Clock::time_point last_;
};

std::string rel_of(size_t i) { return fmt::format("01_Projekte/Area{}/Project{}/Note{}.md", i % 50, i % 300, i); }

bool index_all(nimbra::AppState& state, const fs::path& root) {
  auto found = nimbra::indexing::rescan_changes(state, root);
  return found && nimbra::indexing::apply_changes(state, root, *found).has_value();
}

size_t arg(int argc, char** argv, std::string_view flag, size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == flag) return std::stoul(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t notes = note_count(argc, argv);
  const size_t batch = arg(argc, argv, "--batch", 10000);
  ::setenv(nb_core::log::kFilterEnv, "warn", 0);  // the index's records stay out of the figures

  std::string tmpl = (fs::temp_directory_path() / "nb-bench-watch-XXXXXX").string();
  const fs::path base = ::mkdtemp(tmpl.data());
  const fs::path root = base / "vault";
  const fs::path staging = base / "staging";
  for (size_t i = 0; i < notes; ++i) {
    fs::create_directories((root / rel_of(i)).parent_path());
    std::ofstream(root / rel_of(i), std::ios::binary) << note_text(i, 4000);
  }
  std::vector<std::string> added;
  for (size_t i = notes; i < notes + batch; ++i) {
    fs::create_directories((root / rel_of(i)).parent_path());
    const fs::path staged = staging / rel_of(i);
    fs::create_directories(staged.parent_path());
    std::ofstream(staged, std::ios::binary) << note_text(i, 4000);
    added.push_back(rel_of(i));
  }

  // Two indexes of the vault as it is: one kept current by the watcher, one
  // for the scan afterwards.
  CountingApp app;
  nimbra::AppState watched, scanned;
  auto in_flight = nb_vault::InFlight::create();
  for (auto [state, db] : {std::pair{&watched, "watched.db"}, std::pair{&scanned, "scanned.db"}}) {
    auto conn = nb_index::open(base / db);
    if (!conn) {
      std::fprintf(stderr, "index: %s\n", conn.error().chain().c_str());
      return 1;
    }
    state->set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, in_flight);
    if (!index_all(*state, root)) {
      std::fprintf(stderr, "first index failed\n");
      return 1;
    }
  }
  auto watcher = nimbra::indexing::start_watcher(app, watched, root, in_flight);
  if (!watcher) {
    std::fprintf(stderr, "watcher: %s\n", watcher.error().chain().c_str());
    return 1;
  }

  app.await(added);
  const auto first = Clock::now();
  for (const std::string& rel : added) fs::rename(staging / rel, root / rel);
  const auto renamed = Clock::now();
  const auto done = app.wait_all(std::chrono::seconds(600));
  (*watcher)->stop_and_wait();
  if (!done) {
    std::fprintf(stderr, "the watcher did not announce every new note within 10 minutes\n");
    return 1;
  }

  const auto scan_start = Clock::now();
  if (!index_all(scanned, root)) {
    std::fprintf(stderr, "scan failed\n");
    return 1;
  }
  const double scan_ms = ms_between(scan_start, Clock::now());
  const double debounce = static_cast<double>(nb_vault::Watcher::kDebounce.count());
  const double watch_ms = ms_between(first, *done) - debounce;

  double load[3] = {};
  if (::getloadavg(load, 3) < 0) load[0] = -1;
  fmt::print("vault of {} notes, {} new notes renamed in (renames took {:.0f} ms), load {:.1f}\n", notes, batch,
             ms_between(first, renamed), load[0]);
  fmt::print("  {:<40} {:8.0f} ms\n", "watcher: first rename to last event", watch_ms + debounce);
  fmt::print("  {:<40} {:8.0f} ms\n", "  less the debounce", watch_ms);
  fmt::print("  {:<40} {:8.0f} ms\n", "scan of the same notes", scan_ms);
  fmt::print("  {:<40} {:8.2f}x (goal <= 1.2x)\n", "watcher / scan", watch_ms / scan_ms);

  watched.close_vault();
  scanned.close_vault();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
