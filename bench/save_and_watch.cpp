// Saving notes and watching the vault on a generated vault: the round trip of
// `write_file_content` through the dispatcher (stale check, atomic write,
// re-index, event), and the delay from an outside write to the watcher's
// `vault:files-changed`. Prints figures; asserts nothing.
//
//   bench_save_and_watch [--notes N]   (default 10000; NIMBRA_BENCH_NOTES also sets it)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/recording_app.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "indexing/index_sync.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/log.hpp"
#include "nb_index/lib.hpp"
#include "nb_vault/watcher.hpp"
#include "note_count.hpp"
#include "note_text.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  // The double-based duration keeps fractions of a millisecond; the result is negative if `b` is
  // earlier than `a`.
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Sorts its own copy, so the caller's samples keep their order. The index is p times the count,
// rounded down and capped at the last element: 200 samples give indexes 100 and 190, 30 samples
// give 15 and 28. `v` must hold at least one sample, since size() - 1 wraps on an empty vector.
std::pair<double, double> p50_p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.95)};
}

// Records when each path was last announced in `vault:files-changed`.
class TimingApp : public nimbra::testing::RecordingApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "vault:files-changed") return;
    // Taken before the lock, so time spent waiting for the mutex doesn't count as watcher delay.
    auto now = Clock::now();
    std::lock_guard lock(mu_);
    for (auto& c : payload) seen_[c["path"].get<std::string>()] = now;
    cv_.notify_all();
  }
  // Call this before the write to be timed; otherwise an earlier announcement of the same path
  // would satisfy wait_for at once.
  void forget(const std::string& path) {
    std::lock_guard lock(mu_);
    seen_.erase(path);
  }
  // The time `path` was announced, waiting up to two seconds.
  std::optional<Clock::time_point> wait_for(const std::string& path) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so an announcement that came between the write and
    // this call isn't missed. What is returned is the time stored by emit, not the time this
    // thread woke up.
    if (!cv_.wait_for(lock, std::chrono::seconds(2), [&] { return seen_.contains(path); })) return std::nullopt;
    return seen_[path];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_, as events may arrive on a different thread from the one that waits.
  std::map<std::string, Clock::time_point> seen_;
};

// Between 3000 and 5000 bytes is the minimum length; the text runs on to the end of the line that
// reaches it.
std::string random_note_text(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> size(3000, 5000);
  return note_text(n, static_cast<size_t>(size(rng)));
}

}  // namespace

// Builds and indexes the vault first, then starts the watcher, then measures saves, the two
// reference costs and outside writes in turn. All of them draw notes from the same generator, so
// adding or reordering draws changes which notes the later parts use.
int main(int argc, char** argv) {
  const size_t notes = note_count(argc, argv);

  // The outside writes below hit notes the page has read: keep their conflict
  // records out of the figures.
  nb_core::log::get("nimbra::commands")->set_level(spdlog::level::warn);

  std::string tmpl = (fs::temp_directory_path() / "nb-bench-save-XXXXXX").string();
  // mkdtemp fills in the X's in place, which is why it gets the string's own writable buffer.
  const fs::path base = ::mkdtemp(tmpl.data());
  // The vault is a subfolder so that the index database can sit beside it, outside the tree being
  // watched.
  const fs::path root = base / "vault";
  std::mt19937 rng(42);
  std::vector<std::string> rels;
  for (size_t i = 0; i < notes; ++i) {
    // As 300 is a multiple of 50, each project folder falls in a single area: note 351 goes to
    // Area1/Project51.
    auto rel = fmt::format("01_Projekte/Area{}/Project{}/Note{}.md", i % 50, i % 300, i);
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << random_note_text(rng, i);
    rels.push_back(rel);
  }

  // The dispatcher is declared after the three objects it is given, so it is destroyed before
  // them.
  TimingApp app;
  nimbra::AppState state;
  nimbra::Runtime runtime;
  nimbra::commands::Dispatcher dispatcher(nimbra::commands::build_table(), app, state, runtime);
  auto conn = nb_index::open(base / "index.db");
  if (!conn) {
    std::fprintf(stderr, "index: %s\n", conn.error().chain().c_str());
    return 1;
  }
  // The same object goes to the open vault here and to the watcher further down.
  auto in_flight = nb_vault::InFlight::create();
  state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, in_flight);

  auto t0 = Clock::now();
  auto found = nimbra::indexing::rescan_changes(state, root);
  // The first index figure covers both steps, finding the changes and applying them; the second
  // runs only if the first succeeded.
  if (!found || !nimbra::indexing::apply_changes(state, root, *found)) {
    std::fprintf(stderr, "first index failed\n");
    return 1;
  }
  std::printf("vault: %zu notes, first index %.2f s\n", notes, ms_between(t0, Clock::now()) / 1000.0);

  // Start the watcher on the indexed vault (replacing the open vault keeps its index).
  auto watch_started = Clock::now();
  auto watcher = nimbra::indexing::start_watcher(app, state, root, in_flight);
  if (!watcher) {
    std::fprintf(stderr, "watcher: %s\n", watcher.error().chain().c_str());
    return 1;
  }
  std::printf("watcher start (recursive watches): %.1f ms\n", ms_between(watch_started, Clock::now()));
  (void)state.with_vault([&](nimbra::OpenVault& v) -> nb_core::Status {
    // From here the open vault owns the watcher, until the shutdown at the end takes it back.
    v.watcher = std::move(*watcher);
    return {};
  });

  auto call = [&](std::string_view name, nlohmann::ordered_json args) {
    // Turns the callback into a blocking call. The promise is shared because the callback holds it
    // too and may outlive this scope; a promise itself can't be copied. Without a reply, get()
    // would wait forever.
    auto promise = std::make_shared<std::promise<nimbra::commands::Reply>>();
    auto fut = promise->get_future();
    dispatcher.dispatch_command(name, std::move(args),
                                [promise](nimbra::commands::Reply r) { promise->set_value(std::move(r)); });
    return fut.get();
  };

  // Save round trips: read with hash, then save a changed text with that hash.
  std::uniform_int_distribution<size_t> pick(0, notes - 1);
  std::vector<double> saves;
  for (int i = 0; i < 200; ++i) {
    const auto& rel = rels[pick(rng)];
    auto read = call("read_file_with_hash", {{"path", rel}});
    if (!read) continue;
    // The number differs in each round, so the text always differs from what was read, even when a
    // note is drawn twice.
    std::string text = (*read)["content"].get<std::string>() + fmt::format("- [ ] added {}\n", i);
    auto a = Clock::now();
    // The hash comes from the read just above, which lies outside the timed span. The span covers
    // the dispatch, the command and the hand-over of its reply.
    auto saved =
        call("write_file_content", {{"path", rel}, {"content", text}, {"expectedHash", (*read)["contentHash"]}});
    saves.push_back(ms_between(a, Clock::now()));
    if (!saved || saved->contains("stale")) std::fprintf(stderr, "save %s did not write\n", rel.c_str());
  }
  auto [s50, s95] = p50_p95(saves);
  std::printf("write_file_content round trip (incl. re-index), %zu saves: p50 %.2f ms, p95 %.2f ms\n", saves.size(),
              s50, s95);

  // Reference: the flushed temporary-and-rename write alone, on the same notes.
  std::vector<double> writes;
  auto dir = nb_core::VaultDir::open(root);
  for (int i = 0; dir && i < 200; ++i) {
    const auto& rel = rels[pick(rng)];
    // The same bytes are written back, so the notes keep their content, and the read isn't timed.
    auto bytes = nb_core::fs::read_file(root / rel);
    if (!bytes) continue;
    auto a = Clock::now();
    (void)dir->write_atomic(rel, *bytes);
    writes.push_back(ms_between(a, Clock::now()));
  }
  auto [w50, w95] = p50_p95(writes);
  std::printf("  reference: the fsync'd atomic write alone: p50 %.2f ms, p95 %.2f ms\n", w50, w95);
  std::vector<double> reindexes;
  for (int i = 0; i < 200; ++i) {
    const auto& rel = rels[pick(rng)];
    (void)state.with_vault([&](nimbra::OpenVault& v) -> nb_core::Status {
      // The clock starts inside the callback, which leaves out any wait to get at the vault.
      auto a = Clock::now();
      auto r = nimbra::indexing::reindex_note(v, root, rel, false);
      reindexes.push_back(ms_between(a, Clock::now()));
      return r;
    });
  }
  auto [r50, r95] = p50_p95(reindexes);
  std::printf("  reference: the re-index of one note alone: p50 %.2f ms, p95 %.2f ms\n", r50, r95);

  // Outside writes: time from the write's completion to the announcement.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> delays;
  for (int i = 0; i < 30; ++i) {
    const auto& rel = rels[pick(rng)];
    app.forget(rel);
    {
      std::ofstream out(root / rel, std::ios::binary | std::ios::app);
      out << "- [ ] outside " << i << "\n";
    }
    // The stream has closed at the brace above, so the appended line has been handed to the system
    // before the clock starts.
    auto written = Clock::now();
    auto seen = app.wait_for(rel);
    if (!seen) {
      std::fprintf(stderr, "no event for %s\n", rel.c_str());
      continue;
    }
    delays.push_back(ms_between(written, *seen));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Every write may have timed out, and p50_p95 can't take an empty list.
  if (!delays.empty()) {
    auto [d50, d95] = p50_p95(delays);
    std::printf("outside write -> vault:files-changed, %zu writes: p50 %.1f ms, p95 %.1f ms (debounce %lld ms)\n",
                delays.size(), d50, d95, static_cast<long long>(nb_vault::Watcher::kDebounce.count()));
  }

  std::unique_ptr<nb_vault::Watcher> w;
  (void)state.with_vault([&](nimbra::OpenVault& v) -> nb_core::Status {
    // Only the move happens inside with_vault. The wait comes after it returns, as waiting in
    // there could deadlock if the watcher needed the vault to finish.
    w = std::move(v.watcher);
    return {};
  });
  // Must come before `app` and `state` go away, since the watcher was started with both.
  if (w) w->stop_and_wait();
  state.close_vault();
  std::error_code ec;
  // With an error code, a failed removal doesn't throw, and the figures are already printed.
  fs::remove_all(base, ec);
  return 0;
}
