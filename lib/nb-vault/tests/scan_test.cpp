/*
 * Checks how a vault folder is turned into note snapshots: which entries count as notes, what is
 * parsed from them, and how paths give an area and a project. Tests write files to a temp folder,
 * run a full scan, an incremental scan, a single-file scan or the bare walk, and compare both the
 * results and the log lines. The incremental scan is driven by a map from path to time in
 * milliseconds and size, built from an earlier scan, and reads a note again when either differs.
 * Results come in the order the folders list them, so most tests sort or index them first.
 */
#include "nb_vault/scan.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "nb_core/log.hpp"
#include "nb_vault/note_names.hpp"
#include "nb_vault/path_meta.hpp"
#include "support/temp_dir.hpp"

namespace nb_vault::scan {
namespace {

namespace fs = std::filesystem;
using nb_core::vault::VaultPaths;
using Strings = std::vector<std::string>;

// A temp folder with a vault's view of it: the root and a writer of notes.
class TempVault {
 public:
  const fs::path& root() const { return dir_.path(); }
  // Returns the absolute path, which is what scan_file and set_mtime take.
  fs::path write(const std::string& rel, std::string_view text) const {
    dir_.file(rel, text);
    return root() / rel;
  }

 private:
  nimbra::testing::TempDir dir_;
};

// Records the warnings and infos of the scan's log target.
class ScanLog {
 public:
  // The ring keeps the last 64 messages. The old level is saved before it is set to info, as "scan
  // complete" would not reach the sink at a higher level.
  ScanLog()
      : logger_(nb_core::log::get("nb_vault::scan")), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l %v");
    level_ = logger_->level();
    logger_->set_level(spdlog::level::info);
    logger_->sinks().push_back(sink_);
  }
  // The logger outlives this object, so the sink is taken out and the level put back, or later
  // tests would log into it too.
  ~ScanLog() {
    auto& s = logger_->sinks();
    s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    logger_->set_level(level_);
  }
  // Counts lines, not hits: a line adds 1 however often it holds the needle. Messages add up over
  // the life of the object, so a second scan raises the count.
  size_t count(std::string_view needle) {
    size_t n = 0;
    for (const auto& l : sink_->last_formatted()) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

// Sorted because the order of a folder listing is up to the file system.
Strings sorted_paths(const std::vector<FileSnapshot>& snaps) {
  Strings out;
  for (const auto& s : snaps) out.push_back(s.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Sets access and modification time alike. A failing ASSERT here ends only this helper, not the
// test that called it.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(VaultScan, WalkRulesLeaveOutHiddenBuildFoldersLinksAndOtherFiles) {
  TempVault v;
  // The ending counts in any letter case, but it must be the last one and exactly "md". Names with
  // a leading dot are left out, files and folders alike, and so are folders named node_modules or
  // target at any depth.
  for (const char* rel : {"a.md", "b.MD", "sub/c.Md", "c.txt", ".hidden.md", ".obsidian/x.md", "node_modules/y.md",
                          "target/z.md", "deep/target/deep.md", "a.markdown", "a.md.bak", "README"})
    v.write(rel, "text");
  v.write("sub/target", "");  // a file named "target" is an ordinary entry
  v.write("keep/target.md", "x");
  // If links were followed, a.md and sub/c.Md would turn up a second time under other paths.
  fs::create_symlink(v.root() / "a.md", v.root() / "link.md");
  fs::create_directory_symlink(v.root() / "sub", v.root() / "linkdir");

  ScanLog log;
  auto snaps = scan_vault(v.root(), VaultPaths{});
  EXPECT_EQ(sorted_paths(snaps), (Strings{"a.md", "b.MD", "keep/target.md", "sub/c.Md"}));
  // Both links in one warning, with their count.
  EXPECT_EQ(
      log.count("skipping symlinks during scan — symlinks are not followed, so their targets are invisible to the "
                "index count=2"),
      1u);
  EXPECT_EQ(log.count("scan complete file_count=4"), 1u);
}

TEST(VaultScan, NoteBecomesASnapshotWithTasksLinksAndItsArea) {
  TempVault v;
  const std::string text =
      "# Termine\n"
      "- [ ] Zahnarzt !1 #privat\n"
      "See [[Arzt|the doctor]]\n"
      "```\n"
      "- [ ] not a task inside a fence [[NoLink]]\n"
      "```\n"
      "- [x] Rezept abholen 📅 2024-05-01 ✅ 2024-05-02 #privat #Privat ^id-abc12\r\n";
  auto abs = v.write("02_Bereiche/Gesundheit/Termine.md", text);
  // The opened folder is a temporary that lives until the end of this statement, long enough for
  // the call.
  auto snap = scan_file(*nb_core::VaultDir::open(v.root()), abs, VaultPaths{});
  ASSERT_TRUE(snap) << snap.error().chain();
  EXPECT_EQ(snap->path, "02_Bereiche/Gesundheit/Termine.md");
  EXPECT_EQ(snap->content, text);
  // Size is in bytes, so the umlaut-free text still counts several bytes for each emoji.
  EXPECT_EQ(snap->size, text.size());
  // Shows that the time is in milliseconds; a value in seconds would be about a thousand times too
  // small.
  EXPECT_GT(snap->mtime, 1'600'000'000'000);
  ASSERT_EQ(snap->tasks.size(), 2u);
  const auto& t = snap->tasks[0];
  EXPECT_EQ(t.line, 2u);
  // The text is what remains without checkbox, priority and tag, while raw keeps the whole line.
  EXPECT_EQ(t.text, "Zahnarzt");
  EXPECT_EQ(t.raw, "- [ ] Zahnarzt !1 #privat");
  EXPECT_EQ(t.prio, 1);
  EXPECT_EQ(t.tags, Strings{"privat"});
  EXPECT_EQ(t.area, "Gesundheit");
  EXPECT_EQ(t.project, std::nullopt);
  const auto& d = snap->tasks[1];
  EXPECT_EQ(d.line, 7u);
  EXPECT_TRUE(d.done);
  EXPECT_EQ(d.prio, std::nullopt);
  EXPECT_EQ(d.due, "2024-05-01");
  EXPECT_EQ(d.done_date, "2024-05-02");
  // Neither the "^" nor the "\r" of the line end becomes part of the id.
  EXPECT_EQ(d.block_id, "id-abc12");
  // Tags that differ only in case are both kept, in the order written.
  EXPECT_EQ(d.tags, (Strings{"privat", "Privat"}));
  EXPECT_EQ(d.area, "Gesundheit");
  // Only the target before the "|" is stored, together with its line.
  EXPECT_EQ(snap->wikilinks, (std::vector<std::pair<std::string, uint32_t>>{{"Arzt", 3}}));
}

TEST(VaultScan, SingleFileErrorsNameTheFile) {
  TempVault v;
  // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot be its second byte.
  auto bad = v.write("bad.md", "caf\xC3(");
  auto r = scan_file(*nb_core::VaultDir::open(v.root()), bad, VaultPaths{});
  ASSERT_FALSE(r);
  // The outer message names the failed step and the path: "read" for bad content, "stat" for a
  // missing file.
  EXPECT_EQ(r.error().message(), "read " + bad.string());
  auto missing = scan_file(*nb_core::VaultDir::open(v.root()), v.root() / "missing.md", VaultPaths{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "stat " + (v.root() / "missing.md").string());

  ScanLog log;
  // What is an error for a single file is only a logged skip for a whole scan, full or
  // incremental.
  EXPECT_TRUE(scan_vault(v.root(), VaultPaths{}).empty());
  EXPECT_EQ(log.count("skip file path=" + bad.string()), 1u);
  EXPECT_TRUE(scan_vault_incremental(v.root(), VaultPaths{}, {}, nullptr).changed.empty());
  EXPECT_EQ(log.count("skip file path=" + bad.string()), 2u);
}

TEST(VaultScan, MissingRootGivesOneWarningAndNothing) {
  TempVault v;
  ScanLog log;
  EXPECT_TRUE(scan_vault(v.root() / "nope", VaultPaths{}).empty());
  auto inc = scan_vault_incremental(v.root() / "nope", VaultPaths{}, {}, nullptr);
  EXPECT_TRUE(inc.seen.empty());
  // One warning for each of the two scans.
  EXPECT_EQ(log.count("skip unreadable entry during scan"), 2u);
}

TEST(VaultScan, IncrementalScanReadsOnlyNewAndChangedNotes) {
  TempVault v;
  auto a = v.write("a.md", "- [ ] one");
  auto b = v.write("dir/b.md", "two");
  v.write("c.md", "three");
  // With nothing known, each note is new and gets read.
  auto first = scan_vault_incremental(v.root(), VaultPaths{}, {}, nullptr);
  EXPECT_EQ(first.changed.size(), 3u);
  EXPECT_EQ(first.skipped, 0u);

  KnownFiles known;
  for (const auto& s : first.changed) known[s.path] = {s.mtime, static_cast<int64_t>(s.size)};
  std::vector<std::pair<size_t, std::string>> calls;
  // The callback runs for skipped notes too, counting from 1 in the same order as the seen list.
  auto second = scan_vault_incremental(v.root(), VaultPaths{}, known,
                                       [&](size_t n, const std::string& p) { calls.emplace_back(n, p); });
  EXPECT_TRUE(second.changed.empty());
  EXPECT_EQ(second.skipped, 3u);
  Strings seen = second.seen;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Strings{"a.md", "c.md", "dir/b.md"}));
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, i + 1);
    EXPECT_EQ(calls[i].second, second.seen[i]);
  }

  // Same size, new time: read again. Same time, new size: read again.
  set_mtime(a, 1'700'000'000, 500'000'000);
  // The stream must close before the time is set back, as a later write would change the time
  // again.
  std::ofstream(b, std::ios::app) << "more";
  // Splits milliseconds into seconds and nanoseconds: 1'700'000'000'500 gives 1'700'000'000 s and
  // 500'000'000 ns. Only the size, 3 before and 7 now, then tells the note has changed.
  set_mtime(b, known["dir/b.md"].first / 1000, (known["dir/b.md"].first % 1000) * 1'000'000);
  auto third = scan_vault_incremental(v.root(), VaultPaths{}, known, nullptr);
  EXPECT_EQ(sorted_paths(third.changed), (Strings{"a.md", "dir/b.md"}));
  EXPECT_EQ(third.skipped, 1u);
  for (const auto& s : third.changed)
    if (s.path == "a.md") { EXPECT_EQ(s.mtime, 1'700'000'000'500); }
}

// The walk holds a bounded number of folders open: a note far below the
// levels it keeps open is found under its NFC path, with the metadata of the
// file itself, and every note once, in the order the folders list them.
TEST(VaultScan, WalkNotesFindsNotesAtAnyDepthWithTheirOwnMetadata) {
  TempVault v;
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "d" + std::to_string(i) + "/";
  // The name is written decomposed, "u" plus a combining mark, so the reported path and the name
  // on disk differ.
  v.write(deep + "Bu\xCC\x88ro.md", "12345");
  v.write("top.md", "1");
  v.write(deep.substr(0, 9) + "mid.md", "12");  // "d0/d1/d2/"
  set_mtime(v.root() / "top.md", 1'700'000'000, 250'000'000);
  fs::create_symlink(v.root() / "top.md", v.root() / "d0" / "link.md");

  std::vector<std::tuple<std::string, std::string, int64_t, uint64_t>> found;
  ScanLog log;
  // Path and name are copied into strings, so the checks do not depend on how long the note passed
  // in stays valid.
  const size_t n = walk_notes(*nb_core::VaultDir::open(v.root()), [&](const FoundNote& note) {
    found.emplace_back(std::string(note.path), std::string(note.raw), note.mtime, note.size);
  });
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(found.size(), 3u);
  std::map<std::string, std::tuple<std::string, int64_t, uint64_t>> by_path;
  for (auto& [path, raw, mtime, size] : found) by_path[path] = {raw, mtime, size};
  // A path found twice would collapse into one map entry, so three entries prove three different
  // notes.
  ASSERT_EQ(by_path.size(), 3u);
  EXPECT_EQ(by_path["top.md"], std::make_tuple(std::string("top.md"), int64_t{1'700'000'000'250}, uint64_t{1}));
  EXPECT_EQ(std::get<2>(by_path["d0/d1/d2/mid.md"]), 2u);
  // The lookup uses the composed path, while raw keeps the decomposed spelling found on disk.
  const auto& [raw, mtime, size] = by_path[deep + "B\xC3\xBCro.md"];
  EXPECT_EQ(raw, deep + "Bu\xCC\x88ro.md");
  EXPECT_EQ(size, 5u);
  // The same notes in the same order as the scan.
  Strings walked, scanned;
  for (auto& f : found) walked.push_back(std::get<0>(f));
  for (auto& s : scan_vault(v.root(), VaultPaths{})) scanned.push_back(s.path);
  // Compared unsorted on purpose, as the order itself is under test.
  EXPECT_EQ(walked, scanned);
  // The walk and the scan each log one warning for the single link.
  EXPECT_EQ(
      log.count("skipping symlinks during scan — symlinks are not followed, so their targets are invisible to the "
                "index count=1"),
      2u);
}

TEST(VaultScan, TimeBeforeTheEpochCountsAsZero) {
  TempVault v;
  auto a = v.write("old.md", "12345");
  // A year before the epoch, which would be negative in milliseconds.
  set_mtime(a, -86400 * 365, 0);
  auto snap = scan_file(*nb_core::VaultDir::open(v.root()), a, VaultPaths{});
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->mtime, 0);
  // The known time 0 and size 5 match, so the clamped time also works for skipping.
  auto inc = scan_vault_incremental(v.root(), VaultPaths{}, {{"old.md", {0, 5}}}, nullptr);
  EXPECT_EQ(inc.skipped, 1u);
  // 12 s give 12'000 and 345'678'999 ns give 345; the rest is cut off, as rounding would give
  // 12'346.
  EXPECT_EQ(mtime_ms(12, 345'678'999), 12'345);
}

TEST(VaultScan, PathsAreReportedInNfc) {
  TempVault v;
  v.write("Mu\xCC\x88ller/Bu\xCC\x88ro.md", "x");  // u + U+0308
  auto snaps = scan_vault(v.root(), VaultPaths{});
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].path, "M\xC3\xBCller/B\xC3\xBCro.md");
}

TEST(VaultScan, RelativePathsAndNoteNames) {
  const fs::path root = "/v/root";
  EXPECT_EQ(*relative_to_unix(root, "/v/root/a/b.md"), "a/b.md");
  // A slash at the end of the root is accepted, and "./" is kept: the path is cut, not normalised.
  EXPECT_EQ(*relative_to_unix("/v/root/", "/v/root/a/./b.md"), "a/./b.md");
  EXPECT_EQ(*relative_to_unix(root, "/v/root"), "");
  // "/v/rootx" begins with the same letters but is another folder, so whole path parts have to
  // match.
  auto outside = relative_to_unix(root, "/v/rootx/a.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "/v/rootx/a.md not under /v/root");

  for (const char* yes : {"a.md", "a.MD", "a.Md", "dir/x.mD", "x.y.md"}) EXPECT_TRUE(is_scanned_note(yes)) << yes;
  // ".md" is no note because nothing stands before the ending.
  for (const char* no : {"a.markdown", "a.md.bak", "a", ".md", "a.m", "a.mdx", "md"})
    EXPECT_FALSE(is_scanned_note(no)) << no;

  // The last argument is the depth. At 0 the entry is the root itself, which may have a hidden
  // name.
  EXPECT_FALSE(is_ignored_entry(".nimbra", true, 0));
  EXPECT_TRUE(is_ignored_entry(".nimbra", true, 1));
  EXPECT_TRUE(is_ignored_entry(".x.md", false, 3));
  EXPECT_TRUE(is_ignored_entry("target", true, 1));
  EXPECT_TRUE(is_ignored_entry("node_modules", true, 2));
  // The build folder names apply to folders only and in exact case, unlike the leading dot, which
  // hides files too.
  EXPECT_FALSE(is_ignored_entry("target", false, 1));
  EXPECT_FALSE(is_ignored_entry("Target", true, 1));
}

TEST(PathMeta, ProjectAndAreaFromThePath) {
  VaultPaths slash;
  slash.projects = "01_Projekte/";
  VaultPaths nested;
  nested.areas = "x/02_Bereiche";
  struct Case {
    const char* rel;
    // A reference, so the path settings must be declared before the table and outlive it.
    const VaultPaths& paths;
    std::optional<std::string> area, project;
  };
  const VaultPaths def;
  // A project needs exactly area, project and file below the projects folder; one level more or
  // less gives neither value. An area needs just one folder and allows deeper notes. An empty part
  // still counts, so "02_Bereiche//Plan.md" has the area "". The folder name is matched in exact
  // case, and an areas setting of two parts matches nothing.
  const Case cases[] = {
      {"01_Projekte/Kunden/Website/Notizen.md", def, "Kunden", "Website"},
      {"01_Projekte/Kunden/Website/Notizen.md", slash, "Kunden", "Website"},
      {"02_Bereiche/Gesundheit/Sport/Plan.md", def, "Gesundheit", std::nullopt},
      {"02_Bereiche/Gesundheit/Plan.md", def, "Gesundheit", std::nullopt},
      {"02_Bereiche//Plan.md", def, "", std::nullopt},
      {"01_Projekte/Kunden/Plan.md", def, std::nullopt, std::nullopt},
      {"01_Projekte/Kunden/Website/Notizen/x.md", def, std::nullopt, std::nullopt},
      {"02_Bereiche/Gesundheit.md", def, std::nullopt, std::nullopt},
      {"01_projekte/Kunden/Website/Notizen.md", def, std::nullopt, std::nullopt},
      {"x/02_Bereiche/A/b.md", nested, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto pa = path_meta::derive_project_area(c.rel, c.paths);
    EXPECT_EQ(pa.area, c.area) << c.rel;
    EXPECT_EQ(pa.project, c.project) << c.rel;
  }
}

}  // namespace
}  // namespace nb_vault::scan
