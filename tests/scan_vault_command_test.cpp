/*
 * Runs scan_vault through the real dispatcher against a temporary vault and its SQLite index, then
 * compares the reply, the progress events and the stored rows. A scan first reads the notes,
 * sending progress events, and then writes what it found to the index. The hook on those events
 * lets a test change the vault, the index or the disk between the two phases. Most tests scan once
 * to fill the index, alter something and scan again, so the order of writes and scans inside a
 * test matters.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "commands/dispatcher.hpp"
#include "indexing/index_sync.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/writer.hpp"
#include "nb_vault/path_safety.hpp"
#include "support/vault_harness.hpp"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
namespace q = nb_index::queries;
using json = nlohmann::ordered_json;

// Records events and runs a hook on each, as the page would while a scan reads.
class HookApp : public testing::RecordingApp {
 public:
  // The event is recorded before the hook runs, so a hook that counts events finds the current one
  // included.
  void emit(std::string_view event, const json& payload) override {
    RecordingApp::emit(event, payload);
    if (hook) hook();
  }
  // Empty means no hook. It runs inside the scan's own emit call, so the scan waits until it
  // returns, and it may run several times in one scan; hooks that must act once keep their own
  // flag.
  std::function<void()> hook;
};

// Member order matters: root is built from tmp, and the dispatcher refers to app, state and
// runtime, so it comes last and is destroyed first. tmp comes first, so the folder outlives the
// index connection held by state.
struct ScanHarness {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "vault";
  HookApp app;
  AppState state;
  Runtime runtime;
  commands::Dispatcher dispatcher{commands::build_table(), app, state, runtime};

  ScanHarness() {
    fs::create_directories(root);
    // The index lies beside the vault folder, not in it, so the scan does not meet its own
    // database.
    open(root, tmp.path() / "index.sqlite");
  }
  // Replaces whatever vault the state holds. Tests call it again to switch vaults in mid-scan or
  // to reopen the first one with its old index.
  void open(const fs::path& r, const fs::path& db) {
    auto conn = nb_index::open(db);
    if (!conn) throw std::runtime_error(conn.error().message());
    state.set_vault(*nb_core::VaultDir::open(r), std::move(*conn), nullptr, nullptr);
  }
  void write(const std::string& rel, std::string_view text) { testing::write_text(root / rel, text); }

  commands::Reply scan() {
    // Shared with the callback, because get() can wake this thread while set_value is still
    // finishing; a promise on the stack could then be destroyed too early.
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto fut = promise->get_future();
    dispatcher.dispatch_command("scan_vault", json::object(),
                                [promise](commands::Reply r) { promise->set_value(std::move(r)); });
    return fut.get();
  }
  // A refused scan throws, which gtest reports as a failure of the calling test, so callers can
  // read the reply without checking it.
  json ok_scan() {
    auto r = scan();
    if (!r) throw std::runtime_error("scan_vault failed: " + r.error().dump());
    return *r;
  }
  template <class F>
  auto locked(F&& f) {
    // with_vault expects a Result, so the plain value that f returns is wrapped here and unwrapped
    // again by value().
    return state.with_vault([&](OpenVault& v) -> nb_core::Result<decltype(f(v))> { return f(v); }).value();
  }
  std::vector<q::FileRow> files() {
    return locked([](OpenVault& v) { return q::list_files(v.conn).value(); });
  }
  std::vector<std::string> texts(const std::string& rel) {
    auto rows = locked([&](OpenVault& v) { return q::tasks_for_file(v.conn, rel).value(); });
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.text);
    return out;
  }
  int64_t scanned_at(const std::string& rel) {
    return locked([&](OpenVault& v) {
      auto st = v.conn.prepare("SELECT scanned_at FROM files WHERE path = ?1").value();
      (void)st.bind(1, rel);
      // Gives -1 when the path has no row. Bound parameters count from 1, result columns from 0.
      return *st.step() ? st.column_int(0) : -1;
    });
  }
};

void set_mtime(const fs::path& p, time_t sec) {
  // Sets access and modification time to the same whole second; the index stores milliseconds, so
  // 1'700'000'000 here is read back as 1'700'000'000'000.
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST(ScanVault, IndexesTheVaultAndLeavesUnchangedNotesAlone) {
  ScanHarness h;
  // The two visible notes give 1 + 2 tasks and 1 + 2 links, Plan's link to itself included. The
  // note below .nimbra adds to none of the totals.
  h.write("00_Inbox.md", "- [ ] inbox #a\n[[Plan]]\n");
  h.write("01_Projekte/K/W/Plan.md", "- [ ] one\n- [x] two\n[[Other]] [[Plan]]\n");
  h.write(".nimbra/hidden.md", "- [ ] not scanned");

  auto first = h.ok_scan();
  ASSERT_TRUE(first["elapsedMs"].is_number_integer()) << first.dump();
  // The duration differs from run to run, so it is levelled before the whole reply is compared.
  // Ordered JSON compares member order too.
  first["elapsedMs"] = 0;
  EXPECT_EQ(first, (json{{"files", 2}, {"tasks", 3}, {"wikilinks", 3}, {"elapsedMs", 0}}));
  auto events = h.app.events_named("vault:index-progress");
  // Progress is held back by time, so the number of events is not fixed; the first one is certain
  // for a vault with notes.
  ASSERT_GE(events.size(), 1u);
  ASSERT_TRUE(events[0].second["currentPath"].is_string());
  events[0].second["currentPath"] = "";
  EXPECT_EQ(events[0].second, (json{{"processed", 1}, {"currentPath", ""}}));
  EXPECT_EQ(h.texts("01_Projekte/K/W/Plan.md"), (std::vector<std::string>{"one", "two"}));

  const auto stamp = h.scanned_at("00_Inbox.md");
  h.app.events.clear();
  auto second = h.ok_scan();
  EXPECT_EQ(second["files"], 2);
  EXPECT_EQ(second["tasks"], 3);
  EXPECT_EQ(second["wikilinks"], 3);
  // An equal stamp shows the row was not written again, although the totals above still count the
  // unchanged note.
  EXPECT_EQ(h.scanned_at("00_Inbox.md"), stamp);
  EXPECT_GE(h.app.events_named("vault:index-progress").size(), 1u);

  // Same size, new time: read and written again.
  h.write("00_Inbox.md", "- [ ] INBOX #a\n[[Plan]]\n");
  // Set by hand, since two writes in quick succession could carry the same time and the size gives
  // no hint of the change.
  set_mtime(h.root / "00_Inbox.md", 1'700'000'000);
  h.ok_scan();
  auto rows = h.files();
  ASSERT_EQ(rows.front().path, "00_Inbox.md");
  EXPECT_EQ(rows.front().mtime, 1'700'000'000'000);
  EXPECT_EQ(h.texts("00_Inbox.md"), std::vector<std::string>{"INBOX"});
}

TEST(ScanVault, RowsOfDeletedNotesAreRemoved) {
  ScanHarness h;
  h.write("a.md", "- [ ] a");
  h.write("b.md", "- [ ] b");
  h.ok_scan();
  fs::remove(h.root / "b.md");
  auto r = h.ok_scan();
  EXPECT_EQ(r["files"], 1);
  EXPECT_EQ(r["tasks"], 1);
  ASSERT_EQ(h.files().size(), 1u);
  EXPECT_EQ(h.files()[0].path, "a.md");
}

TEST(ScanVault, RowsOfNotesTheScanDoesNotWalkStayWhileTheFileExists) {
  ScanHarness h;
  h.write(".drafts/x.md", "- [ ] draft");
  // The row is put in by hand, because a scan makes none for a note in a dot folder. The file
  // itself is on disk, and that is what keeps the row.
  h.locked([&](OpenVault& v) {
    nb_index::writer::FileSnapshot s;
    s.path = ".drafts/x.md";
    return nb_index::writer::upsert_file(v.conn, s).value();
  });
  h.ok_scan();
  ASSERT_EQ(h.files().size(), 1u);
}

TEST(ScanVault, EmptyVaultSendsNoProgress) {
  ScanHarness h;
  auto r = h.ok_scan();
  EXPECT_EQ(r["files"], 0);
  EXPECT_EQ(r["tasks"], 0);
  EXPECT_TRUE(h.app.events_named("vault:index-progress").empty());
}

TEST(ScanVault, AnotherVaultOpenedDuringTheReadPhaseIsNotWritten) {
  ScanHarness h;
  h.write("a.md", "- [ ] a");
  h.write("b.md", "- [ ] b");
  const fs::path other = h.tmp.path() / "other";
  fs::create_directories(other);
  bool switched = false;
  h.app.hook = [&] {
    if (switched) return;
    switched = true;
    h.open(other, h.tmp.path() / "other.sqlite");
  };
  auto r = h.ok_scan();
  // The reply counts both notes as files, but no tasks or links, since nothing was stored.
  EXPECT_EQ(r["files"], 2);
  EXPECT_EQ(r["tasks"], 0);
  EXPECT_EQ(r["wikilinks"], 0);
  EXPECT_TRUE(h.files().empty());  // the other vault's index
  h.app.hook = nullptr;
  // Back to the first vault with its own index: the interrupted scan left no rows there either.
  h.open(h.root, h.tmp.path() / "index.sqlite");
  EXPECT_TRUE(h.files().empty());
}

TEST(ScanVault, NoteWrittenDuringTheReadPhaseKeepsItsNewerRows) {
  ScanHarness h;
  h.write("a.md", "- [ ] old");
  h.ok_scan();
  // The longer text changes the size, so the second scan has to read this note again.
  h.write("a.md", "- [ ] changed on disk, longer");
  bool saved = false;
  h.app.hook = [&] {
    if (saved) return;
    saved = true;
    // Another command re-indexes the note with what it has just written.
    h.locked([&](OpenVault& v) {
      nb_index::writer::FileSnapshot s;
      s.path = "a.md";
      // These numbers match neither the first scan's row nor the file on disk, so the row has
      // plainly changed since the scan began.
      s.mtime = 42;
      s.size = 4242;
      nb_index::writer::IndexedTask t;
      t.line = 1;
      t.text = "saved by the page";
      t.raw = "- [ ] saved by the page";
      s.tasks.push_back(t);
      return nb_index::writer::upsert_file(v.conn, s).value();
    });
  };
  h.ok_scan();
  EXPECT_EQ(h.texts("a.md"), std::vector<std::string>{"saved by the page"});
}

TEST(ScanVault, ANewNoteDeletedDuringTheReadPhaseGetsNoRows) {
  ScanHarness h;
  h.write("a.md", "- [ ] a");
  h.write("b.md", "- [ ] b");
  // Which note comes first depends on the folder walk, so the paths are recorded as announced, not
  // assumed.
  std::vector<std::string> announced;
  h.app.hook = [&] {
    auto progress = h.app.events_named("vault:index-progress");
    if (progress.size() == 1) {
      announced.push_back(progress[0].second["currentPath"]);
      // The next announcement must not fall into the 50 ms the progress waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    } else if (progress.size() == 2 && announced.size() == 1) {
      // The first note was read by now; it goes before the write phase.
      fs::remove(h.root / announced[0]);
      announced.push_back(progress[1].second["currentPath"]);
    }
  };
  h.ok_scan();
  ASSERT_EQ(announced.size(), 2u);
  auto files = h.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, announced[1]);
  EXPECT_TRUE(h.texts(announced[0]).empty());
}

// A note stored under a decomposed name is listed composed; its rows stay at
// every scan and it opens under the name the tree lists.
TEST(ScanVault, NotesUnderDecomposedNamesKeepTheirRows) {
  ScanHarness h;
  // A followed by the combining diaeresis U+0308, two code points; the index key below is the
  // single code point U+00C4.
  h.write("A\xCC\x88rger.md", "- [ ] nfd");
  h.ok_scan();
  // The watcher reports the composed name; re-indexing it finds the file.
  h.locked([&](OpenVault& v) { return indexing::reindex_note(v, h.root, "\xC3\x84rger.md", false).has_value(); });
  h.ok_scan();
  auto files = h.files();
  // One row, not one for each spelling of the name.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "\xC3\x84rger.md");
  EXPECT_EQ(h.texts("\xC3\x84rger.md"), std::vector<std::string>{"nfd"});
  // Nor does the clean-up of an opening take it for gone.
  EXPECT_EQ(h.locked([&](OpenVault& v) {
    // A key whose check fails counts as absent here, so a wrong lookup of the composed name would
    // raise the purge count above the expected 0.
    auto exists = [&](const std::string& key) {
      return nb_vault::path_safety::check_path_exists(v.dir, key).value_or(false);
    };
    return nb_index::writer::purge_stale_files(v.conn, exists).value();
  }),
            0);
}

TEST(ScanVault, BrokenSettingsFailTheScan) {
  ScanHarness h;
  h.write(".nimbra/settings.json", "{\"version\": ");
  h.write("a.md", "- [ ] a");
  auto r = h.scan();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<std::string>().find("settings.json"), std::string::npos) << r.error().dump();
  // The settings are read before the notes, so a cut-off file stops the scan before its first
  // event or row.
  EXPECT_TRUE(h.app.events_named("vault:index-progress").empty());
  EXPECT_TRUE(h.files().empty());
}

// Builds its own dispatcher, because the harness opens a vault in its constructor.
TEST(ScanVault, NoVaultOpen) {
  testing::TempDir tmp;
  HookApp app;
  AppState state;
  Runtime runtime;
  commands::Dispatcher d(commands::build_table(), app, state, runtime);
  std::promise<commands::Reply> p;
  auto f = p.get_future();
  d.dispatch_command("scan_vault", json::object(), [&](commands::Reply r) { p.set_value(std::move(r)); });
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no vault open");
}

}  // namespace
}  // namespace nimbra
