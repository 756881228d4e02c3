// The nightly today-marker reset: local midnights across DST changes, the
// stripping of marker tokens, the sweep on a real index, the catch-up and the loop.

#include "tasks/today_marker.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "indexing/reindex.hpp"
#include "nb_core/fs.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/scan.hpp"
#include "nb_vault/watcher.hpp"
#include "support/log_capture.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;
namespace tm_ = nimbra::today_marker;
using nimbra::testing::LogCapture;
using nimbra::testing::read_text;
using nimbra::testing::ScopedEnv;
using nimbra::testing::TempDir;
using nimbra::testing::write_text;

namespace {

// Sets the process's time zone for the test's lifetime.
struct ScopedTz {
  ScopedEnv env;
  explicit ScopedTz(const char* tz) : env("TZ", std::string(tz)) { ::tzset(); }
  ~ScopedTz() { ::tzset(); }
};

std::time_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return ::timegm(&tm);
}

// UTC-3 with daylight time from the second Sunday of March at 00:00 (the
// clock jumps to 01:00, so that midnight never happens) to the first Sunday
// of November at 01:00 (the clock falls back to 00:00, so midnight happens twice).
constexpr const char* kMidnightDst = "AAA3BBB,M3.2.0/0,M11.1.0/1";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0/2,M10.5.0/3";

const std::string kSun = "\u2600\ufe0f";

}  // namespace

TEST(TodayMarkerMidnight, NextMidnightAcrossClockChanges) {
  struct Case {
    const char* tz;
    std::time_t from;
    std::time_t expect;
    const char* what;
  };
  const Case cases[] = {
      {"UTC0", utc(2024, 5, 1, 12, 34, 56), utc(2024, 5, 2, 0, 0), "plain day"},
      {"UTC0", utc(2024, 12, 31, 23, 59, 59), utc(2025, 1, 1, 0, 0), "year roll-over"},
      {"UTC0", utc(2024, 5, 2, 0, 0), utc(2024, 5, 3, 0, 0), "at midnight: the next one"},
      {kBerlin, utc(2024, 3, 30, 11, 0), utc(2024, 3, 30, 23, 0), "before the spring change"},
      {kBerlin, utc(2024, 3, 31, 10, 0), utc(2024, 3, 31, 22, 0), "the 23-hour day"},
      {kBerlin, utc(2024, 10, 27, 10, 0), utc(2024, 10, 27, 23, 0), "the 25-hour day"},
      {kMidnightDst, utc(2024, 3, 9, 15, 0), utc(2024, 3, 10, 15, 0), "skipped midnight: 24 hours later"},
      {kMidnightDst, utc(2024, 3, 10, 15, 0), utc(2024, 3, 11, 2, 0), "the day after the skipped midnight"},
      {kMidnightDst, utc(2024, 11, 2, 14, 0), utc(2024, 11, 3, 2, 0), "repeated midnight: the earlier"},
      {kMidnightDst, utc(2024, 11, 3, 2, 30), utc(2024, 11, 4, 3, 0), "between the two midnights"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(tm_::next_local_midnight_after(c.from), c.expect) << c.what;
  }
}

TEST(TodayMarkerStrip, RemovesOnlyMarkerTokensOfTaskLines) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"- [ ] Call Anna " + kSun + " #work ^id-abcde\n", "- [ ] Call Anna #work ^id-abcde\n"},
      {"- [ ] " + kSun + " Call\n", "- [ ] Call\n"},
      {"- [ ] Call " + kSun, "- [ ] Call"},
      {"- [ ] Call \t  " + kSun + "   #x\r\n", "- [ ] Call   #x\r\n"},
      {"  * [x] a " + kSun + " " + kSun + " b\n", "  * [x] a b\n"},
      // Not the marker token: a bare sun, a sun glued to text, prose, code, quotes.
      {"- [ ] a \u2600 b " + kSun + "\n", "- [ ] a \u2600 b\n"},
      {"- [ ] a x" + kSun + " " + kSun + "\n", "- [ ] a x" + kSun + "\n"},
      {"Sunny " + kSun + " day\n- [ ] t " + kSun + "\n", "Sunny " + kSun + " day\n- [ ] t\n"},
      {"```\n- [ ] in code " + kSun + "\n```\n- [ ] out " + kSun + "\n",
       "```\n- [ ] in code " + kSun + "\n```\n- [ ] out\n"},
      {"> - [ ] quoted " + kSun + "\n", "> - [ ] quoted " + kSun + "\n"},
      {"no tasks at all\n", "no tasks at all\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tm_::strip_today_markers(c.in), c.out) << c.in;
}

TEST(TodayMarkerState, RuntimeStateFile) {
  TempDir d;
  EXPECT_FALSE(tm_::load_runtime_state(d.path()));
  ASSERT_TRUE(tm_::save_runtime_state(d.path(), "2024-05-01"));
  EXPECT_EQ(read_text(tm_::runtime_state_path(d.path())), "{\n  \"lastTodayMarkerReset\": \"2024-05-01\"\n}");
  EXPECT_EQ(tm_::load_runtime_state(d.path()), "2024-05-01");
  LogCapture logs({"nimbra::today_marker"});
  for (const char* bad : {"nope", R"({"lastTodayMarkerReset": 5})"}) {
    write_text(tm_::runtime_state_path(d.path()), bad);
    EXPECT_FALSE(tm_::load_runtime_state(d.path()));
  }
  EXPECT_EQ(logs.matching("runtime_state.json malformed").size(), 2u);
  write_text(tm_::runtime_state_path(d.path()), R"({"lastTodayMarkerReset": null, "other": 1})");
  EXPECT_FALSE(tm_::load_runtime_state(d.path()));
}

namespace {

// A vault with a real index, its notes scanned into it as opening leaves them.
struct IndexedVault : nimbra::testing::VaultHarness {
  IndexedVault() {
    auto conn = nb_index::open(tmp.path() / "index.sqlite");
    if (!conn) throw std::runtime_error(conn.error().chain());
    state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nb_vault::InFlight::create());
  }
  void note(const std::string& rel, const std::string& text) {
    write_text(root / rel, text);
    auto r = state.with_vault([&](nimbra::OpenVault& v) -> nb_core::Status {
      auto snap = nb_vault::scan::scan_file(*nb_core::VaultDir::open(root), root / rel, nb_core::vault::VaultPaths{});
      if (!snap) return std::unexpected(snap.error());
      auto up = nb_index::writer::upsert_file(v.conn, nimbra::indexing::index_snapshot_from_vault(*snap));
      if (!up) return std::unexpected(up.error());
      return {};
    });
    if (!r) throw std::runtime_error(r.error().chain());
  }
  size_t marked_rows() {
    size_t n = 0;
    (void)state.with_vault([&](nimbra::OpenVault& v) -> nb_core::Status {
      sqlite3_stmt* st;
      sqlite3_prepare_v2(v.conn.get(), "SELECT count(*) FROM tasks WHERE has_today_marker = 1", -1, &st, nullptr);
      if (sqlite3_step(st) == SQLITE_ROW) n = static_cast<size_t>(sqlite3_column_int64(st, 0));
      sqlite3_finalize(st);
      return {};
    });
    return n;
  }
  nb_core::Result<size_t> catchup(std::time_t now) {
    return state.with_vault([&](nimbra::OpenVault& v) { return tm_::catchup(v, app, now); });
  }
};

}  // namespace

TEST(TodayMarkerSweep, StripsReindexesAndAnnounces) {
  IndexedVault v;
  v.note("a.md", "- [ ] first " + kSun + "\nSun " + kSun + " in prose\n");
  v.note("b.md", "- [ ] plain\n");
  v.note("c.md", "- [ ] third " + kSun + " #x\n");
  EXPECT_EQ(v.marked_rows(), 2u);

  auto swept = v.state.with_vault([&](nimbra::OpenVault& o) { return tm_::sweep_today_markers(o, v.app); });
  ASSERT_TRUE(swept) << swept.error().chain();
  EXPECT_EQ(*swept, 2u);
  EXPECT_EQ(read_text(v.root / "a.md"), "- [ ] first\nSun " + kSun + " in prose\n");
  EXPECT_EQ(read_text(v.root / "c.md"), "- [ ] third #x\n");
  EXPECT_EQ(v.marked_rows(), 0u);
  auto events = v.app.events_named("vault:files-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            nlohmann::ordered_json::parse(R"([{"path":"a.md","kind":"upsert"},{"path":"c.md","kind":"upsert"}])"));
  (void)v.state.with_vault([&](nimbra::OpenVault& o) -> nb_core::Status {
    EXPECT_EQ(o.content_hashes.at("a.md"), nb_core::fs::content_hash(read_text(v.root / "a.md")));
    EXPECT_EQ(o.in_flight->size(), 2u);  // the watcher will see these writes as echoes
    return {};
  });
  // Nothing left: no write, no event.
  auto again = v.state.with_vault([&](nimbra::OpenVault& o) { return tm_::sweep_today_markers(o, v.app); });
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(v.app.events_named("vault:files-changed").size(), 1u);
}

TEST(TodayMarkerSweep, FailedWriteForgetsItsEcho) {
  IndexedVault v;
  v.note("a.md", "- [ ] first " + kSun + "\n");
  // A folder where the temporary file must go makes the write fail.
  fs::create_directories(v.root / "a.md.tmp" / "x");
  auto swept = v.state.with_vault([&](nimbra::OpenVault& o) { return tm_::sweep_today_markers(o, v.app); });
  ASSERT_FALSE(swept);
  EXPECT_TRUE(swept.error().message().starts_with("sweep write " + (v.root / "a.md.tmp").string() + ": "));
  (void)v.state.with_vault([&](nimbra::OpenVault& o) -> nb_core::Status {
    EXPECT_EQ(o.in_flight->size(), 0u);
    return {};
  });
  EXPECT_EQ(read_text(v.root / "a.md"), "- [ ] first " + kSun + "\n");
}

TEST(TodayMarkerCatchup, SweepsOnlyWhenADayWasMissed) {
  ScopedTz tz("UTC0");
  const std::time_t noon = utc(2024, 5, 2, 12, 0);
  struct Case {
    const char* stored;  // nullptr: no file, a vault never swept, whose markers may be today's
    bool sweeps;
  };
  const Case cases[] = {
      {"2024-05-02", false}, {"2024-06-01", false}, {"2024-05-01", true}, {"garbage", true}, {nullptr, false}};
  for (const auto& c : cases) {
    IndexedVault v;
    v.note("a.md", "- [ ] t " + kSun + "\n");
    if (c.stored) { ASSERT_TRUE(tm_::save_runtime_state(v.root, c.stored)); }
    auto n = v.catchup(noon);
    ASSERT_TRUE(n) << n.error().chain();
    EXPECT_EQ(*n, c.sweeps ? 1u : 0u) << (c.stored ? c.stored : "none");
    EXPECT_EQ(tm_::load_runtime_state(v.root), c.sweeps || !c.stored ? "2024-05-02" : c.stored);
  }
}

TEST(TodayMarkerLoop, TicksEveryLocalMidnightAndStopsWhenTheVaultCloses) {
  ScopedTz tz(kMidnightDst);
  IndexedVault v;
  v.note("a.md", "- [ ] t " + kSun + "\n");

  // A clock that jumps to the end of each sleep; the dates stored show each tick.
  struct Fake {
    std::mutex mu;
    std::condition_variable cv;
    std::time_t now = utc(2024, 3, 8, 20, 0);  // 17:00 local, two days before the skipped midnight
    std::vector<std::string> stored;
    int sleeps = 0;
    bool ended = false;  // the last sleep told the loop to stop
  };
  // Held by the clock too, so it lives as long as the loop whatever the test does.
  auto fake = std::make_shared<Fake>();
  tm_::Clock clock{[fake] {
                     std::lock_guard lock(fake->mu);
                     return std::chrono::system_clock::from_time_t(fake->now);
                   },
                   [fake, root = v.root](nimbra::AbortToken& token, std::chrono::seconds d) {
                     std::lock_guard lock(fake->mu);
                     fake->stored.push_back(tm_::load_runtime_state(root).value_or(""));
                     fake->now += d.count();
                     ++fake->sleeps;
                     fake->ended = token.aborted() || fake->sleeps > 4;
                     fake->cv.notify_all();
                     return !fake->ended;
                   }};
  auto handle = tm_::spawn_task(v.app, v.state, v.runtime, clock);
  std::unique_lock lock(fake->mu);
  const bool ended = fake->cv.wait_for(lock, std::chrono::seconds(60), [&] { return fake->ended; });
  handle.abort();
  ASSERT_TRUE(ended);
  // Each local day once: the 9th, the 10th (no midnight), the 11th and the 12th.
  std::vector<std::string> expect{"", "2024-03-09", "2024-03-10", "2024-03-11", "2024-03-12"};
  EXPECT_EQ(fake->stored, expect);
  EXPECT_EQ(read_text(v.root / "a.md"), "- [ ] t\n");
}

TEST(TodayMarkerLoop, HoldsNoWorkerWhileItSleeps) {
  IndexedVault v;
  std::promise<void> ran;
  // One worker only: a loop sleeping on it would keep every command waiting.
  nimbra::Runtime runtime(1, 1);
  v.state.set_today_marker_abort(tm_::spawn_task(v.app, v.state, runtime));
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  v.state.close_vault();
}

TEST(TodayMarkerLoop, AbortEndsASleepAtOnceAndNoVaultEndsTheLoop) {
  IndexedVault v;
  LogCapture logs({"nimbra::today_marker"});
  {
    nimbra::Runtime runtime;
    // Sleeps until the next real midnight; closing the vault aborts it.
    v.state.set_today_marker_abort(tm_::spawn_task(v.app, v.state, runtime));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    v.state.close_vault();
    // The runtime's destructor joins its threads: the loop must have returned.
  }
  // A tick that finds no vault ends the loop with its log line.
  tm_::Clock instant{[] { return std::chrono::system_clock::now(); },
                     [](nimbra::AbortToken& t, std::chrono::seconds) { return !t.aborted(); }};
  {
    nimbra::Runtime runtime;
    tm_::spawn_task(v.app, v.state, runtime, instant);
    for (int i = 0; i < 200 && logs.matching("vault unavailable").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(logs.matching("today-marker loop: vault unavailable \u2014 exiting reason=no vault open").size(), 1u);
}
