#include "nb_vault/watcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nb_vault::ChangeKind;
using nb_vault::InFlight;
using nb_vault::VaultChange;
using nb_vault::WatchBatch;
using nb_vault::Watcher;
namespace w = nb_vault::watcher;

namespace {

using nimbra::testing::TempDir;

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Receives the watcher's batches on its thread; the test waits on it.
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<WatchBatch> batches;

  Watcher::Callback callback() {
    return [this](WatchBatch b) {
      std::lock_guard lock(mu);
      batches.push_back(std::move(b));
      cv.notify_all();
    };
  }
  // Every change delivered so far, in delivery order.
  std::vector<VaultChange> changes() {
    std::lock_guard lock(mu);
    std::vector<VaultChange> out;
    for (auto& b : batches) out.insert(out.end(), b.changes.begin(), b.changes.end());
    return out;
  }
  bool saw(const VaultChange& c) {
    auto all = changes();
    return std::find(all.begin(), all.end(), c) != all.end();
  }
  bool saw_path(std::string_view p) {
    for (auto& c : changes())
      if (c.path == p) return true;
    return false;
  }
  // Waits until `pred` holds, at most `limit`.
  template <class P>
  bool wait(P pred, std::chrono::milliseconds limit = 3000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu);
    while (true) {
      lock.unlock();
      bool ok = pred();
      lock.lock();
      if (ok) return true;
      if (cv.wait_until(lock, until) == std::cv_status::timeout) {
        lock.unlock();
        return pred();
      }
    }
  }
  void reset() {
    std::lock_guard lock(mu);
    batches.clear();
  }
};

VaultChange up(std::string p) { return {std::move(p), ChangeKind::Upsert}; }
VaultChange rm(std::string p) { return {std::move(p), ChangeKind::Remove}; }

}  // namespace

TEST(CoalesceBatch, SortsByBytesAndMergesWithUpsertWinning) {
  struct Case {
    std::vector<VaultChange> in, out;
  };
  std::vector<Case> cases = {
      {{up("a.md"), rm("a.md"), rm("B.md")}, {rm("B.md"), up("a.md")}},
      {{rm("x.md"), rm("x.md")}, {rm("x.md")}},
      {{up("a/b.md"), up("a"), up("a b")}, {up("a"), up("a b"), up("a/b.md")}},
      {{up("\xc3\xa4.md"), up("z.md")}, {up("z.md"), up("\xc3\xa4.md")}},
      {{}, {}},
      // The arrival of a rename keeps its origin through the merge.
      {{rm("n.md"), {"n.md", ChangeKind::Upsert, "old.md"}}, {{"n.md", ChangeKind::Upsert, "old.md"}}},
  };
  for (auto& c : cases) EXPECT_EQ(w::coalesce_batch(c.in), c.out);
}

TEST(WatcherPaths, RelativeForm) {
  fs::path root = "/vault";
  EXPECT_EQ(w::relative_to_unix(root, "/vault/a/b.md"), "a/b.md");
  EXPECT_EQ(w::relative_to_unix(root, "/vault"), "");
  EXPECT_EQ(w::relative_to_unix("/vault/", "/vault/x"), "x");
  EXPECT_EQ(w::relative_to_unix(root, "/vault2/x"), std::nullopt);
  EXPECT_EQ(w::relative_to_unix(root, "/vault/a\xcc\x88.md"), "\xc3\xa4.md");  // NFD in, NFC out
  EXPECT_EQ(w::relative_to_unix(root, "/vault/bad\xff.md"), "bad\xef\xbf\xbd.md");
}

TEST(WatcherPaths, CanonicalOrKeepResolvesMissingLeafThroughParent) {
  TempDir t;
  fs::create_directory(t.path() / "real");
  fs::create_directory_symlink(t.path() / "real", t.path() / "link");
  auto canon = fs::canonical(t.path());
  EXPECT_EQ(w::canonical_or_keep(t.path() / "link" / "new.md"), canon / "real" / "new.md");
  EXPECT_EQ(w::canonical_or_keep("/no/such/dir/x.md"), fs::path("/no/such/dir/x.md"));
}

TEST(InFlight, OneRegistrationSuppressesOneEventWithinTheWindow) {
  TempDir t;
  auto reg = InFlight::create();
  auto p = t.path() / "a.md";
  reg->register_write(p);
  EXPECT_TRUE(reg->consume(p));
  EXPECT_FALSE(reg->consume(p));  // the second event is an outside change

  reg->register_at(p, InFlight::Clock::now() - 11s);
  EXPECT_FALSE(reg->consume(p));  // expired
  EXPECT_EQ(reg->size(), 0u);

  reg->register_write(p);
  reg->clear(p);
  EXPECT_FALSE(reg->consume(p));

  reg->register_at(t.path() / "old.md", InFlight::Clock::now() - 20s);
  reg->register_write(p);  // prunes the expired entry
  EXPECT_EQ(reg->size(), 1u);
}

TEST(InFlight, TwoWritesOfOneNoteHaveTwoEchoes) {
  TempDir t;
  auto reg = InFlight::create();
  auto p = t.path() / "a.md";
  // A save and a sync run's edit right after it, before the watcher's batch.
  reg->register_write(p);
  reg->register_write(p);
  EXPECT_EQ(reg->size(), 2u);
  EXPECT_TRUE(reg->consume(p));
  EXPECT_TRUE(reg->consume(p));
  EXPECT_FALSE(reg->consume(p));

  reg->register_write(p);
  reg->register_write(p);
  reg->clear(p);  // the second write failed
  EXPECT_TRUE(reg->consume(p));
  EXPECT_FALSE(reg->consume(p));
}

TEST(Watcher, ReportsOutsideWritesAndDropsOwnEchoes) {
  TempDir t;
  fs::create_directories(t.path() / ".nimbra");
  auto reg = InFlight::create();
  Collector col;
  auto started = Watcher::start(t.path(), reg, col.callback());
  ASSERT_TRUE(started) << started.error().chain();

  write(t.path() / "outside.md", "# hi\n");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("outside.md")); }, 1000ms));

  // An own write: registered, then written through a temporary and a rename.
  col.reset();
  reg->register_write(t.path() / "own.md");
  write(t.path() / "own.md.tmp", "x");
  fs::rename(t.path() / "own.md.tmp", t.path() / "own.md");
  write(t.path() / ".nimbra" / "settings.json", "{}");
  // Events arrive in order: once the marker's is in, an echo would be too.
  write(t.path() / "marker.md", "m");
  ASSERT_TRUE(col.wait([&] { return col.saw_path("marker.md"); }));
  EXPECT_FALSE(col.saw_path("own.md"));
  EXPECT_TRUE(col.saw_path("own.md.tmp"));  // the temporary is nobody's echo
  for (auto& c : col.changes()) EXPECT_NE(c.path.rfind(".nimbra", 0), 0u) << c.path;

  // The next event for the same path is an outside change again.
  col.reset();
  write(t.path() / "own.md", "outside edit");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("own.md")); }));

  // Another program writing in place while an own save is under way is not
  // the save's echo: only the rename is.
  col.reset();
  reg->register_write(t.path() / "own.md");
  write(t.path() / "own.md", "outside edit during the save");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("own.md")); }));
  col.reset();
  write(t.path() / "own.md.tmp", "saved");
  fs::rename(t.path() / "own.md.tmp", t.path() / "own.md");
  write(t.path() / "marker.md", "m2");
  ASSERT_TRUE(col.wait([&] { return col.saw_path("marker.md"); }));
  EXPECT_FALSE(col.saw_path("own.md"));

  col.reset();
  fs::remove(t.path() / "outside.md");
  EXPECT_TRUE(col.wait([&] { return col.saw(rm("outside.md")); }));
}

TEST(Watcher, DebouncesABurstIntoOneBatch) {
  TempDir t;
  Collector col;
  auto started = Watcher::start(t.path(), InFlight::create(), col.callback());
  ASSERT_TRUE(started);
  for (int i = 0; i < 20; ++i) write(t.path() / ("n" + std::to_string(i) + ".md"), "x");
  ASSERT_TRUE(col.wait([&] { return col.changes().size() >= 20; }));
  // A late or repeated report of the burst would come before the marker's.
  write(t.path() / "marker.md", "m");
  ASSERT_TRUE(col.wait([&] { return col.saw_path("marker.md"); }));
  std::lock_guard lock(col.mu);
  size_t burst_batches = 0, total = 0;
  for (auto& b : col.batches) {
    bool marker = false;
    for (auto& c : b.changes) {
      if (c.path == "marker.md") marker = true;
      else ++total;
    }
    if (!marker) ++burst_batches;
  }
  // Normally one batch; a loaded machine may split the burst at the window's end.
  EXPECT_LE(burst_batches, 2u);
  EXPECT_EQ(total, 20u);
}

TEST(Watcher, FollowsFoldersCreatedMovedInRenamedAndMovedOut) {
  TempDir t, outside;
  fs::create_directories(t.path() / "vault");
  auto root = t.path() / "vault";
  Collector col;
  auto started = Watcher::start(root, InFlight::create(), col.callback());
  ASSERT_TRUE(started);

  // A folder tree created in one go: files in it are seen even when they were
  // written before the watch on the new folder existed.
  fs::create_directories(root / "a" / "b");
  write(root / "a" / "b" / "deep.md", "x");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("a/b/deep.md")); }));

  // A folder with notes moved in from outside the vault.
  fs::create_directories(outside.path() / "proj" / "sub");
  write(outside.path() / "proj" / "p.md", "p");
  write(outside.path() / "proj" / "sub" / "q.md", "q");
  fs::rename(outside.path() / "proj", root / "proj");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("proj/p.md")) && col.saw(up("proj/sub/q.md")); }));

  // Renamed inside the vault: old path removed, new paths reported, the new
  // folder naming where it came from, and later writes inside it carry the
  // new name.
  col.reset();
  fs::rename(root / "proj", root / "renamed");
  EXPECT_TRUE(col.wait([&] { return col.saw(rm("proj")) && col.saw(up("renamed/sub/q.md")); }));
  EXPECT_TRUE(col.saw({"renamed", ChangeKind::Upsert, "proj"}));
  col.reset();
  write(root / "renamed" / "sub" / "later.md", "l");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("renamed/sub/later.md")); }));
  EXPECT_FALSE(col.saw_path("proj/sub/later.md"));

  // Moved out of the vault: one removal, and it is no longer watched.
  col.reset();
  fs::rename(root / "renamed", outside.path() / "gone");
  EXPECT_TRUE(col.wait([&] { return col.saw(rm("renamed")); }));
  col.reset();
  write(outside.path() / "gone" / "after.md", "a");
  write(root / "marker.md", "m");
  ASSERT_TRUE(col.wait([&] { return col.saw_path("marker.md"); }));
  for (auto& c : col.changes()) EXPECT_EQ(c.path.find("after.md"), std::string::npos) << c.path;
}

TEST(Watcher, VaultReachedThroughASymlinkStillReportsRelativePaths) {
  TempDir t;
  fs::create_directories(t.path() / "real");
  fs::create_directory_symlink(t.path() / "real", t.path() / "link");
  auto reg = InFlight::create();
  Collector col;
  auto started = Watcher::start(t.path() / "link", reg, col.callback());
  ASSERT_TRUE(started);
  reg->register_write(t.path() / "link" / "own.md");  // registered through the link
  write(t.path() / "real" / "own.md.tmp", "x");
  fs::rename(t.path() / "real" / "own.md.tmp", t.path() / "real" / "own.md");
  write(t.path() / "link" / "b.md", "x");
  EXPECT_TRUE(col.wait([&] { return col.saw(up("b.md")); }));
  EXPECT_FALSE(col.saw_path("own.md"));
}

TEST(Watcher, StartFailsForAMissingRoot) {
  auto r = Watcher::start("/no/such/vault/anywhere", InFlight::create(), [](WatchBatch) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "watching /no/such/vault/anywhere");
}

// Releasing a vault happens under the vault lock, which the batch handler also
// takes. Dropping the watcher while its handler waits for that lock must not
// wait for the handler.
TEST(Watcher, DroppingItWhileTheHandlerIsBlockedDoesNotWait) {
  TempDir t;
  struct Shared {
    std::mutex vault_lock;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
  };
  auto shared = std::make_shared<Shared>();
  auto started = Watcher::start(t.path(), InFlight::create(), [shared](WatchBatch) {
    shared->entered = true;
    std::lock_guard lock(shared->vault_lock);
    shared->finished = true;
  });
  ASSERT_TRUE(started);
  auto watcher = std::move(*started);
  {
    std::lock_guard lock(shared->vault_lock);
    write(t.path() / "a.md", "x");
    for (int i = 0; i < 300 && !shared->entered; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(shared->entered);
    watcher.reset();  // returns although the handler cannot finish yet
    EXPECT_FALSE(shared->finished);
  }
  for (int i = 0; i < 300 && !shared->finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shared->finished);
}

TEST(Watcher, DroppingAnIdleWatcherStopsReporting) {
  TempDir t;
  auto count = std::make_shared<std::atomic<int>>(0);
  auto started = Watcher::start(t.path(), InFlight::create(), [count](WatchBatch) { ++*count; });
  ASSERT_TRUE(started);
  // A second watcher on the folder is the witness: once it has reported two
  // writes one after the other, the dropped one would have reported the first.
  Collector witness;
  auto second = Watcher::start(t.path(), InFlight::create(), witness.callback());
  ASSERT_TRUE(second);
  started->reset();
  write(t.path() / "a.md", "x");
  ASSERT_TRUE(witness.wait([&] { return witness.saw_path("a.md"); }));
  write(t.path() / "b.md", "x");
  ASSERT_TRUE(witness.wait([&] { return witness.saw_path("b.md"); }));
  EXPECT_EQ(*count, 0);
}
