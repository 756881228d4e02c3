/*
 * Checks how notes on disk become rows in the index and how the baselines, the content hash kept
 * per path, follow them. The tests run from the conversion of a scanned file into an index row,
 * through re-indexing one path or a moved folder, to the helpers that walk folders and read files.
 * Most use a vault with a real SQLite index: they write or remove files, call the re-index
 * function directly, then query rows and baselines. The order matters, since a re-index acts on
 * what is on disk at that moment.
 */
#include "indexing/reindex.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "indexing/vault_scan.hpp"
#include "nb_core/fs.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;
namespace q = nb_index::queries;
using Strings = std::vector<std::string>;

// A vault on disk with a real index, opened in the AppState.
struct IndexedVault : testing::VaultHarness {
  IndexedVault() {
    auto conn = nb_index::open(tmp.path() / "index.sqlite");
    if (!conn) throw std::runtime_error(conn.error().message());
    state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nullptr);
  }
  void write(const std::string& rel, std::string_view text) { testing::write_text(root / rel, text); }

  // Wraps the callback's value in a Result, as with_vault expects, and unwraps it again. A
  // callback that itself returns a Result comes back with that inner Result intact, so the caller
  // still has to check it, as the moved-folder test does.
  template <class F>
  auto locked(F&& f) {
    return state.with_vault([&](OpenVault& v) -> nb_core::Result<decltype(f(v))> { return f(v); }).value();
  }
  // With check set, the disk text is compared with the baseline and a difference is added to the
  // conflicts; with sync set, the baseline is brought in line with the disk. Without an out list,
  // conflicts go to a local one and are dropped.
  nb_core::Status reindex(const std::string& rel, bool check, bool sync,
                          std::vector<nb_vault::FileConflict>* out = nullptr) {
    std::vector<nb_vault::FileConflict> local;
    return state.with_vault(
        [&](OpenVault& v) { return indexing::reindex_upsert_path_ext(v, root, rel, check, sync, out ? *out : local); });
  }
  Strings task_texts(const std::string& rel) {
    auto rows = locked([&](OpenVault& v) { return q::tasks_for_file(v.conn, rel).value(); });
    Strings out;
    for (const auto& r : rows) out.push_back(r.text);
    return out;
  }
  Strings indexed() {
    auto rows = locked([&](OpenVault& v) { return q::list_files(v.conn).value(); });
    Strings out;
    for (const auto& r : rows) out.push_back(r.path);
    return out;
  }
  std::map<std::string, uint64_t> baselines() {
    // The map is copied while its own mutex is held, so a test can inspect the result after the
    // lock is gone.
    return locked([](OpenVault& v) {
      std::lock_guard lock(v.content_hashes_mu);
      return v.content_hashes;
    });
  }
  void set_baseline(const std::string& rel, uint64_t h) {
    // The returned 0 has no meaning; it gives locked a value to wrap.
    locked([&](OpenVault& v) {
      std::lock_guard lock(v.content_hashes_mu);
      v.content_hashes[rel] = h;
      return 0;
    });
  }
};

// The size of 7 does not match the contents used here, so a test that finds it in the index row
// knows it was copied from the snapshot and not measured again.
nb_vault::scan::FileSnapshot scanned(std::string path, std::string content) {
  nb_vault::scan::FileSnapshot s;
  s.path = std::move(path);
  s.content = std::move(content);
  s.mtime = 5;
  s.size = 7;
  return s;
}

TEST(IndexSnapshot, FullTextStartsWithThePathWords) {
  struct Case {
    const char* path;
    const char* want;  // "" for no full text
  };
  // The words come from the file name and its direct parent folder, with hyphens and underscores
  // turned into spaces: "a/b/c/d-e.md" gives "c d e", without a and b. The ending is cut off as
  // lower-case .md, so UPPER.MD keeps it. A name ending in exactly "-Tasks.md" in the project
  // folder gets no full text, while "-tasks.md" does.
  const Case cases[] = {
      {"02_Bereiche/Haus-und-Garten/Zaun_Angebot.md", "Haus und Garten Zaun Angebot\nAngebot anfordern"},
      {"Inbox_Notizen.md", "Inbox Notizen\nAngebot anfordern"},
      {"notes/UPPER.MD", "notes UPPER.MD\nAngebot anfordern"},
      {"a/b/c/d-e.md", "c d e\nAngebot anfordern"},
      {"01_Projekte/Alpha/Alpha-Tasks.md", ""},
      {"01_Projekte/Alpha/Alpha-tasks.md", "Alpha Alpha tasks\nAngebot anfordern"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(indexing::index_snapshot_from_vault(scanned(c.path, "Angebot anfordern")).fts_text, c.want) << c.path;
}

TEST(IndexSnapshot, TasksAndLinksAreCopiedWithTheirPriority) {
  auto s = scanned("a.md", "x");
  // The repeated link, like the repeated tag below, must survive: the conversion copies lists as
  // they are and does not remove duplicates.
  s.wikilinks = {{"B", 2}, {"B", 2}};
  // Priorities 1, 2 and 3 map to High, Medium and Low. A missing priority and the out-of-range 7
  // both end as no priority, so a bad number does not fail the conversion.
  for (std::optional<uint8_t> prio : {std::optional<uint8_t>(1), std::optional<uint8_t>(2), std::optional<uint8_t>(3),
                                      std::optional<uint8_t>(), std::optional<uint8_t>(7)}) {
    nb_vault::scan::TaskEntry t;
    t.line = static_cast<uint32_t>(s.tasks.size() + 1);
    t.text = "t";
    t.raw = "- [ ] t";
    t.prio = prio;
    t.tags = {"a", "a"};
    t.block_id = "id-12345";
    t.area = "Area";
    t.has_today_marker = true;
    s.tasks.push_back(t);
  }
  auto r = indexing::index_snapshot_from_vault(s);
  EXPECT_EQ(r.path, "a.md");
  EXPECT_EQ(r.mtime, 5);
  EXPECT_EQ(r.size, 7);
  EXPECT_EQ(r.wikilinks, s.wikilinks);
  ASSERT_EQ(r.tasks.size(), 5u);
  using P = nb_index::writer::Priority;
  EXPECT_EQ(r.tasks[0].prio, P::High);
  EXPECT_EQ(r.tasks[1].prio, P::Medium);
  EXPECT_EQ(r.tasks[2].prio, P::Low);
  EXPECT_EQ(r.tasks[3].prio, std::nullopt);
  EXPECT_EQ(r.tasks[4].prio, std::nullopt);
  EXPECT_EQ(r.tasks[0].tags, (Strings{"a", "a"}));
  EXPECT_EQ(r.tasks[0].block_id, "id-12345");
  EXPECT_EQ(r.tasks[0].area, "Area");
  EXPECT_TRUE(r.tasks[0].has_today_marker);
}

TEST(Reindex, UpsertsWhatIsOnDiskAndForgetsWhatIsGone) {
  IndexedVault v;
  // The tag is taken out of the indexed task text, while the link stays in it and is also recorded
  // as a link of its own.
  v.write("01_Projekte/Alpha/Alpha-Tasks.md", "- [ ] first #x\n- [ ] second [[Plan]]\n");
  ASSERT_TRUE(v.reindex("01_Projekte/Alpha/Alpha-Tasks.md", false, false));
  EXPECT_EQ(v.task_texts("01_Projekte/Alpha/Alpha-Tasks.md"), (Strings{"first", "second [[Plan]]"}));
  // Rows are written even with sync off, but the baseline stays untouched; the second call below,
  // with sync on, records it.
  EXPECT_TRUE(v.baselines().empty());
  auto fts = v.locked(
      [](OpenVault& o) { return q::search_fulltext_scoped(o.conn, "first", 5, q::FulltextScope::all()).value(); });
  EXPECT_TRUE(fts.empty());  // a task list has no full text
  auto links = v.locked([](OpenVault& o) { return q::inbound_wikilinks(o.conn, "Plan").value(); });
  EXPECT_EQ(links, Strings{"01_Projekte/Alpha/Alpha-Tasks.md"});

  // With the baseline synced, the hash of the content is recorded.
  ASSERT_TRUE(v.reindex("01_Projekte/Alpha/Alpha-Tasks.md", false, true));
  EXPECT_EQ(v.baselines().at("01_Projekte/Alpha/Alpha-Tasks.md"),
            nb_core::fs::content_hash("- [ ] first #x\n- [ ] second [[Plan]]\n"));

  // The same call serves deletion: when the file is gone, its rows and its baseline go too.
  fs::remove(v.root / "01_Projekte/Alpha/Alpha-Tasks.md");
  ASSERT_TRUE(v.reindex("01_Projekte/Alpha/Alpha-Tasks.md", false, true));
  EXPECT_TRUE(v.indexed().empty());
  EXPECT_TRUE(v.baselines().empty());
  // A path that was neither on disk nor in the index is a success, so a caller need not check for
  // existence first.
  EXPECT_TRUE(v.reindex("never/was.md", false, true));
}

TEST(Reindex, InvalidTextFailsAndKeepsTheRowsButSetsTheBaseline) {
  IndexedVault v;
  v.write("a.md", "- [ ] old");
  ASSERT_TRUE(v.reindex("a.md", false, false));
  // The byte C3 opens a two-byte UTF-8 sequence, but "(" cannot continue it, so the text is
  // invalid.
  const std::string bad = "- [ ] caf\xC3(";
  v.write("a.md", bad);
  auto r = v.reindex("a.md", false, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + (v.root / "a.md").string());
  // The earlier rows remain because the read fails before they are replaced. The baseline is still
  // set, from the raw bytes, so a later comparison runs against what is really on disk.
  EXPECT_EQ(v.task_texts("a.md"), Strings{"old"});
  EXPECT_EQ(v.baselines().at("a.md"), nb_core::fs::content_hash(bad));
}

TEST(Reindex, ConflictCheckReportsADivergingBaseline) {
  IndexedVault v;
  v.write("a.md", "disk text");
  // An arbitrary number stands for a hash of some other text, so the file on disk looks changed
  // from outside.
  v.set_baseline("a.md", 12345);
  std::vector<nb_vault::FileConflict> conflicts;
  // A conflict is not a failure: the call succeeds and reports it through the list. As sync is
  // off, the diverging baseline is left in place, which the last check of this part confirms.
  ASSERT_TRUE(v.reindex("a.md", true, false, &conflicts));
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].path, "a.md");
  EXPECT_EQ(conflicts[0].external_content, "disk text");
  EXPECT_EQ(conflicts[0].external_hash, nb_core::fs::content_hash("disk text"));
  EXPECT_EQ(v.baselines().at("a.md"), 12345u);

  conflicts.clear();
  v.set_baseline("a.md", nb_core::fs::content_hash("disk text"));
  ASSERT_TRUE(v.reindex("a.md", true, false, &conflicts));
  EXPECT_TRUE(conflicts.empty());
}

// A settings file that exists but does not parse makes the re-index fail before a row is written,
// and the message names the file. The loader tested at the end falls back to defaults instead.
TEST(Reindex, BrokenSettingsStopTheReindex) {
  IndexedVault v;
  v.write(".nimbra/settings.json", "{ not json");
  v.write("a.md", "- [ ] t");
  auto r = v.reindex("a.md", false, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("settings.json"), std::string::npos) << r.error().message();
  EXPECT_TRUE(v.indexed().empty());
}

TEST(Reindex, MovedFolderIsForgottenAndIndexedAtItsNewPlace) {
  IndexedVault v;
  v.write("Projekte/Alt/a.md", "- [ ] a");
  v.write("Projekte/Alt/sub/b.md", "- [ ] b");
  // This name begins with the moved folder's path but lies beside it. Matching without the
  // separating slash would forget this note as well.
  v.write("Projekte/Altbau.md", "- [ ] bau");
  // No note for the scan, so none after a move either.
  v.write("Projekte/Alt/.md", "- [ ] hidden");
  for (const char* p : {"Projekte/Alt/a.md", "Projekte/Alt/sub/b.md", "Projekte/Altbau.md"})
    ASSERT_TRUE(v.reindex(p, false, true));
  // A baseline under the folder's own path must be dropped with those of the notes below it.
  v.set_baseline("Projekte/Alt", 1);

  fs::rename(v.root / "Projekte/Alt", v.root / "Projekte/Neu");
  // The new path has a trailing slash, which must not end up doubled in the indexed names.
  auto n =
      v.locked([&](OpenVault& o) { return indexing::reindex_moved_dir(o, v.root, "Projekte/Alt", "Projekte/Neu/"); });
  ASSERT_TRUE(n) << n.error().message();
  // a.md and sub/b.md count; the file named just ".md" does not.
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(v.indexed(), (Strings{"Projekte/Altbau.md", "Projekte/Neu/a.md", "Projekte/Neu/sub/b.md"}));
  Strings keys;
  // The map is ordered by key, so the list can be compared without sorting.
  for (const auto& [k, h] : v.baselines()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"Projekte/Altbau.md", "Projekte/Neu/a.md", "Projekte/Neu/sub/b.md"}));

  // The target does not exist, so nothing is indexed and the count is 0. The rows of the old path
  // are forgotten even though that folder is still on disk: the call goes by the paths it is
  // given.
  auto none =
      v.locked([&](OpenVault& o) { return indexing::reindex_moved_dir(o, v.root, "Projekte/Neu", "Projekte/Gone"); });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(v.indexed(), Strings{"Projekte/Altbau.md"});
}

// A moved folder is indexed again by the scan's rule: what a full scan would
// leave out stays out.
TEST(ScanHelpers, CollectMarkdownUnderTakesWhatTheScanIndexes) {
  testing::TempDir tmp;
  const auto root = tmp.path();
  testing::write_text(root / "f/.md", "x");
  testing::write_text(root / "f/sub/a.md", "x");
  testing::write_text(root / "f/.trash/old.md", "x");
  testing::write_text(root / "f/Note.MD", "x");
  testing::write_text(root / "f/node_modules/n.md", "x");
  testing::write_text(root / "f/skip.txt", "x");
  // The link lies in the folder and points at a real note, yet it is not collected, so the note
  // appears once under its own name.
  fs::create_symlink(root / "f/Note.MD", root / "f/link.md");
  testing::write_text(root / ".archive/f/old.md", "x");
  auto vault = nb_core::VaultDir::open(root);
  Strings out;
  ASSERT_TRUE(indexing::collect_markdown_under(*vault, root / "f", out));
  // The walk's order is not part of what is tested. The names are relative to the vault, not to
  // the starting folder, and an upper-case .MD counts as a note.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (Strings{"f/Note.MD", "f/sub/a.md"}));

  // A start that is a file or does not exist gives success and no notes, so a folder that vanishes
  // before the walk is no error.
  Strings none;
  EXPECT_TRUE(indexing::collect_markdown_under(*vault, root / "f/Note.MD", none));
  EXPECT_TRUE(indexing::collect_markdown_under(*vault, root / "missing", none));
  // A folder moved into one the scan leaves out holds no note.
  EXPECT_TRUE(indexing::collect_markdown_under(*vault, root / ".archive/f", none));
  EXPECT_TRUE(none.empty());
}

// The walk below a moved folder stays in the vault and ends: links (loops
// among them) are never followed, a folder that is a link to elsewhere holds
// nothing, and a chain of folders deeper than a path can name is walked as
// far as a path reaches instead of failing the move's re-index.
TEST(ScanHelpers, CollectMarkdownUnderStaysInTheVaultAndEnds) {
  testing::TempDir tmp;
  // The vault is a subfolder, so that the folder "outside" can lie beside it within the same
  // temporary directory.
  const auto root = tmp.path() / "v";
  testing::write_text(tmp.path() / "outside/secret.md", "x");
  testing::write_text(root / "f/a/n.md", "x");
  // From f/a the link ".." leads back to f, and the next link names f by its full path; following
  // either would loop.
  fs::create_directory_symlink("..", root / "f/a/up");
  fs::create_directory_symlink(root / "f", root / "f/a/self");
  fs::create_directory_symlink(tmp.path() / "outside", root / "f/out");
  fs::create_directory_symlink(tmp.path() / "outside", root / "linked");
  // 420 levels of "ddddddddd/": more than PATH_MAX bytes, so it is built one
  // folder at a time from descriptors.
  const std::string level_name(9, 'd');
  int here = ::open((root / "f").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  // The current descriptor is captured by reference, so the note lands in whichever folder the
  // loop has reached.
  auto note_here = [&](const char* name) {
    int fd = ::openat(here, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  for (int level = 1; level <= 420; ++level) {
    ASSERT_EQ(::mkdirat(here, level_name.c_str(), 0755), 0);
    // The next level is opened relative to the current descriptor before that one is closed, so no
    // call needs the full path and few descriptors are open at once.
    int next = ::openat(here, level_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(here);
    ASSERT_GE(next, 0);
    here = next;
    // Three levels down is well within reach of a path, so this note must be found. At 10 bytes a
    // level, 420 levels make 4200 bytes, so bottom.md must be missing from the result without the
    // call failing.
    if (level == 3) note_here("mid.md");
  }
  note_here("bottom.md");
  ::close(here);

  auto vault = nb_core::VaultDir::open(root);
  Strings out;
  auto r = indexing::collect_markdown_under(*vault, root / "f", out);
  ASSERT_TRUE(r) << r.error().message();
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (Strings{"f/a/n.md", "f/" + level_name + "/" + level_name + "/" + level_name + "/mid.md"}));

  // Here the starting folder is itself a link out of the vault; it gives success and no notes, so
  // secret.md stays out.
  Strings none;
  EXPECT_TRUE(indexing::collect_markdown_under(*vault, root / "linked", none));
  EXPECT_TRUE(none.empty());
}

TEST(ScanHelpers, LockFreeReadAndLayoutFallback) {
  testing::TempDir tmp;
  const auto root = tmp.path();
  testing::write_text(root / "02_Bereiche/Haus/n.md", "- [ ] t");
  // The byte FF never occurs in valid UTF-8, so reading this file must fail, just as reading a
  // missing one does.
  testing::write_text(root / "bad.md", "\xFF");
  auto ok = indexing::read_and_scan_lockfree(*nb_core::VaultDir::open(root), "02_Bereiche/Haus/n.md",
                                             nb_core::vault::VaultPaths{});
  ASSERT_TRUE(ok);
  // The pair holds the hash of the content and the scan of it, and the task's area comes from the
  // folder below 02_Bereiche.
  EXPECT_EQ(ok->first, nb_core::fs::content_hash("- [ ] t"));
  ASSERT_EQ(ok->second.tasks.size(), 1u);
  EXPECT_EQ(ok->second.tasks[0].area, "Haus");
  EXPECT_FALSE(indexing::read_and_scan_lockfree(*nb_core::VaultDir::open(root), "bad.md", {}));
  EXPECT_FALSE(indexing::read_and_scan_lockfree(*nb_core::VaultDir::open(root), "missing.md", {}));

  // No settings file exists yet, and the truncated JSON written next gives the same defaults, so
  // this loader has no error to report in either case.
  EXPECT_EQ(indexing::load_settings_paths_or_default(root), nb_core::vault::VaultPaths::defaults());
  testing::write_text(root / ".nimbra/settings.json", "[1,");
  EXPECT_EQ(indexing::load_settings_paths_or_default(root), nb_core::vault::VaultPaths::defaults());
}

}  // namespace
}  // namespace nimbra::commands
