/*
 * Runs moves on real throwaway vaults and checks what is left on disk. Most cases fill a vault
 * with notes, move something through the fixture or through plan_move followed by apply_move, and
 * compare the whole tree with an expected map or with one taken before the move. Those maps leave
 * out the program's own folder, so backups and manifests are read separately, by the path in the
 * report or by listing the backups folder. The last cases call the backup helpers directly: time
 * stamp, folder name and removal by age.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "nb_core/write_fault.hpp"
#include "nb_vault/move_ops.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops {
namespace {

using nimbra::testing::TempDir;

// Binary mode keeps CRLF line ends as stored, which the link rewrite has to preserve. A file that
// cannot be opened yields an empty string, so a comparison with non-empty text fails without an
// exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every entry below `dir` but the program's own folder.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to `dir`; values start with the kind, such as "dir" or "file " plus
  // the content. The prefix test includes the slash, so a sibling like ".nimbra-x" would stay in
  // the map.
  auto all = nimbra::testing::tree_snapshot(dir);
  std::erase_if(all, [](const auto& e) { return e.first == ".nimbra" || e.first.starts_with(".nimbra/"); });
  return all;
}

// `root` is built from `tmp`, so `tmp` must stay declared first. The canonical form matters
// because the tests compare absolute paths as text, and a temp folder reached through a link would
// otherwise be spelled differently.
struct ApplyVault {
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());

  // Takes paths relative to the vault. The label ends up in the manifest and at the end of the
  // backup folder's name; the other options keep their defaults.
  MoveResult<MoveReport> move(const fs::path& from, const fs::path& to, std::string label = "move") {
    MoveOptions o;
    o.label = std::move(label);
    return move_path_with_link_updates(root, from, to, o);
  }
  // Directory order is unspecified, hence the sort. Names begin with a fixed-width UTC stamp, so
  // text order is time order and the last element is the newest backup.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(root / ".nimbra/backups")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ApplyMove, RenamesTheNoteRewritesEveryLinkAndKeepsABackupWithItsManifest) {
  ApplyVault v;
  v.tmp.file("Alpha.md", "# Alpha\nsee [[Alpha#Top]]\n");  // links to itself
  v.tmp.file("Links.md", "[[alpha]] and [[Sub/Alpha|shown]]\r\nkept [[Alphabet]]\r\n");
  v.tmp.file("Deep/Table.md", "| a | [[Alpha\\|x]] |\n```\n[[Alpha]]\n```\n");
  v.tmp.file("Plain.md", "Alpha without a link\n");

  auto report = v.move("Alpha.md", "Beta.md");
  ASSERT_TRUE(report) << report.error().message();
  // One link in Alpha.md itself, two in Links.md and one in Deep/Table.md. The link inside the
  // code fence and [[Alphabet]] are neither changed nor counted.
  EXPECT_EQ(report->links_rewritten, 4u);
  EXPECT_EQ(report->files_with_links, 3u);
  EXPECT_EQ(report->renamed, 1u);
  EXPECT_TRUE(report->ambiguities.empty());

  EXPECT_EQ(snapshot(v.root), (std::map<std::string, std::string>{
                                  {"Beta.md", "file # Alpha\nsee [[Beta#Top]]\n"},
                                  {"Links.md", "file [[Beta]] and [[Sub/Beta|shown]]\r\nkept [[Alphabet]]\r\n"},
                                  {"Deep", "dir"},
                                  {"Deep/Table.md", "file | a | [[Beta\\|x]] |\n```\n[[Alpha]]\n```\n"},
                                  {"Plain.md", "file Alpha without a link\n"},
                              }));

  const fs::path backup = report->backup_dir;
  EXPECT_EQ(backup.parent_path(), v.root / ".nimbra/backups");
  EXPECT_TRUE(
      std::regex_match(backup.filename().string(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z__move)")));
  // Rewritten notes are kept under their vault path with the text from before the move; the moved
  // note itself goes below `_source` under its old name. Plain.md had no link to change and so has
  // no copy.
  EXPECT_EQ(read(backup / "Links.md"), "[[alpha]] and [[Sub/Alpha|shown]]\r\nkept [[Alphabet]]\r\n");
  EXPECT_EQ(read(backup / "Deep/Table.md"), "| a | [[Alpha\\|x]] |\n```\n[[Alpha]]\n```\n");
  EXPECT_EQ(read(backup / "_source/Alpha.md"), "# Alpha\nsee [[Alpha#Top]]\n");
  EXPECT_FALSE(fs::exists(backup / "Plain.md"));

  // The patch order is the walk's, so the list is compared as a set here.
  auto manifest = nlohmann::ordered_json::parse(read(backup / "_manifest.json"));
  std::set<std::string> patched;
  for (auto& p : manifest["patches"]) patched.insert(p["path"].get<std::string>() + "=" + p["replacements"].dump());
  // Patches name absolute paths from before the rename: the self link is listed under Alpha.md,
  // although the note is Beta.md by now.
  EXPECT_EQ(patched,
            (std::set<std::string>{(v.root / "Alpha.md").string() + "=1", (v.root / "Links.md").string() + "=2",
                                   (v.root / "Deep/Table.md").string() + "=1"}));
}

TEST(ApplyMove, WritesTheManifestWithTheAmbiguitiesInItsFixedShape) {
  ApplyVault v;
  v.tmp.file("Alpha.md", "");
  v.tmp.file("B/alpha.md", "");
  v.tmp.file("Links.md", "[[Alpha]] [[B/alpha]]");  // the second names the other note
  auto report = v.move("Alpha.md", "Beta.md", "rename");
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->ambiguities.size(), 1u);
  EXPECT_TRUE(report->backup_dir.filename().string().ends_with("__rename"));
  std::string manifest = read(report->backup_dir / "_manifest.json");
  // The stamp differs on each run, so its form and its place as the first key are checked here. It
  // is then replaced by "T" so that the rest can be compared byte for byte.
  const std::regex stamp_line(R"(^\{\n  "timestamp": "\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z",\n)");
  EXPECT_TRUE(std::regex_search(manifest, stamp_line));
  manifest = std::regex_replace(manifest, std::regex(R"("timestamp": "[^"]+")"), R"("timestamp": "T")");
  const std::string r = v.root.string();
  // The comparison is on text, so key order, the two-space indent and the lack of a final line
  // break are all fixed. `from`, `to` and the patch paths are absolute, while the candidates,
  // `appearsIn` and `moved` are relative to the vault.
  EXPECT_EQ(manifest, R"({
  "timestamp": "T",
  "label": "rename",
  "from": ")" + r + R"(/Alpha.md",
  "to": ")" + r + R"(/Beta.md",
  "backup_retention_days": 14,
  "patches": [
    {
      "path": ")" + r + R"(/Links.md",
      "replacements": 1
    }
  ],
  "ambiguities": [
    {
      "linkText": "Alpha",
      "candidates": [
        "Alpha.md",
        "B/alpha.md"
      ],
      "chosen": "Alpha.md",
      "appearsIn": [
        "Links.md"
      ]
    }
  ],
  "operation": "move",
  "stemRenames": {
    "Alpha": "Beta"
  },
  "moved": {
    "Alpha.md": "Beta.md"
  },
  "complete": true
})");
  EXPECT_EQ(read(v.root / "Links.md"), "[[Beta]] [[B/alpha]]");
}

TEST(ApplyMove, FolderMoveBacksUpTheWholeFolderAndCopiesLinksAsLinks) {
  ApplyVault v;
  TempDir outside;
  // Lies behind a directory link inside the moved folder. A backup that followed the link would
  // put a real folder in its place and fail the is_symlink check below.
  outside.file("big.bin", std::string(1 << 16, 'x'));
  v.tmp.file("Proj/A.md", "[[B]]");
  v.tmp.file("Proj/Sub/B.md", "b");
  v.tmp.file("Proj/img.png", "png");
  fs::create_directory_symlink(outside.path(), v.root / "Proj/outside");
  // The target is relative to the link's own folder, so it still resolves after the folder has
  // moved.
  fs::create_symlink("A.md", v.root / "Proj/alias.md");
  // Keys are relative to Proj, so this one map can be compared with both the new location and the
  // backup copy.
  const auto before = snapshot(v.root / "Proj");

  auto report = v.move("Proj", "Archive/Proj");
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->renamed, 2u);  // the notes under the folder; the linked note is a link
  // Moving the folder leaves the stems A and B as they were, so [[B]] stays valid and no note is
  // rewritten.
  EXPECT_EQ(report->files_with_links, 0u);
  EXPECT_EQ(snapshot(v.root / "Archive/Proj"), before);
  EXPECT_FALSE(fs::exists(v.root / "Proj"));

  const fs::path source = report->backup_dir / "_source/Proj";
  EXPECT_EQ(snapshot(source), before);
  EXPECT_TRUE(fs::is_symlink(source / "outside"));
  EXPECT_EQ(fs::read_symlink(source / "outside"), outside.path());
  auto manifest = nlohmann::ordered_json::parse(read(report->backup_dir / "_manifest.json"));
  EXPECT_EQ(manifest["patches"], nlohmann::ordered_json::array());

  v.tmp.dir("Empty");
  auto empty = v.move("Empty", "Empty2");
  ASSERT_TRUE(empty);
  // An empty folder holds no notes, yet the report counts one renamed item, not zero.
  EXPECT_EQ(empty->renamed, 1u);
}

TEST(ApplyMove, AFailedWriteRollsBackToTheVaultAsItWas) {
  ApplyVault v;
  v.tmp.file("Folder/Alpha.md", "self [[Alpha]]\n");
  // The number gives each note its own text, which lets the fault below pick out N2.md by content
  // alone.
  for (int i = 0; i < 4; ++i) v.tmp.file("N" + std::to_string(i) + ".md", "[[Alpha]] " + std::to_string(i) + "\n");
  const auto before = snapshot(v.root);
  // The write of one note fails.
  nb_core::fs::set_write_fault([](std::string_view bytes) { return bytes == "[[Beta]] 2\n" ? EIO : 0; });

  auto report = v.move("Folder", "Moved");  // a folder move changes no link: nothing to roll back
  ASSERT_TRUE(report) << report.error().message();
  // Puts the folder back where it was when `before` was taken; otherwise the final comparison
  // could not hold.
  ASSERT_TRUE(v.move("Moved", "Folder"));

  auto failed = v.move("Folder/Alpha.md", "Folder/Beta.md");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MoveError::Kind::RolledBack);
  const fs::path backup = v.backups().back();
  EXPECT_EQ(failed.error().backup_dir(), backup);
  // The `.+` stands for the system's error text; the rest of the message, with the failing note
  // and the backup path, is fixed.
  EXPECT_TRUE(std::regex_match(failed.error().message(),
                               std::regex("operation rolled back: write " + (v.root / "N2.md").string() +
                                          " failed: .+ \\(backup at \"" + backup.string() + "\"\\)")))
      << failed.error().message();
  // The fault stays installed until cleared and would otherwise reach writes made by later tests.
  nb_core::fs::set_write_fault(nullptr);
  EXPECT_EQ(snapshot(v.root), before);
  EXPECT_TRUE(fs::exists(backup / "_manifest.json"));
}

TEST(ApplyMove, RefusesBeforeAnyChangeWhatChangedSincePlanning) {
  ApplyVault v;
  v.tmp.file("Alpha.md", "");
  v.tmp.file("Links.md", "[[Alpha]]");
  // This one plan is applied three times below: a refused apply leaves it usable.
  auto plan = plan_move(v.root, "Alpha.md", "Beta.md", false);
  ASSERT_TRUE(plan);
  // The byte E9 followed by a blank is not valid UTF-8. The note was valid at planning time, so
  // applying has to read it again to notice.
  v.tmp.file("Links.md", "now latin-1 \xE9 [[Alpha]]");
  const auto before = snapshot(v.root);
  auto r = apply_move(*plan, MoveOptions{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (v.root / "Links.md").string() +
                                     ": the note is not valid UTF-8, so its links to the moved note cannot be "
                                     "rewritten");
  EXPECT_EQ(snapshot(v.root), before);

  v.tmp.file("Links.md", "[[Alpha]] and [[alpha|x]]");  // changed since planning: rewritten afresh
  v.tmp.file("Beta.md", "appeared meanwhile");
  // The destination was free when planned, so this refusal shows that applying checks it again.
  auto taken = apply_move(*plan, MoveOptions{});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "destination already exists: " + (v.root / "Beta.md").string());
  fs::remove(v.root / "Beta.md");
  auto done = apply_move(*plan, MoveOptions{});
  ASSERT_TRUE(done) << done.error().message();
  // The plan saw one link in Links.md, but the count is two because the current text is what gets
  // rewritten.
  EXPECT_EQ(done->links_rewritten, 2u);
  EXPECT_EQ(read(v.root / "Links.md"), "[[Beta]] and [[Beta|x]]");
}

TEST(ApplyMove, MovingAFolderIntoItselfFailsAtTheRenameAndChangesNoNote) {
  ApplyVault v;
  v.tmp.file("A/Note.md", "x");
  const auto before = snapshot(v.root);
  auto r = v.move("A", "A/Inner/A");
  ASSERT_FALSE(r);
  // The system refuses to rename a folder into its own subtree. The wording is its own, so just
  // the source path is looked for.
  EXPECT_NE(r.error().message().find((v.root / "A").string()), std::string::npos) << r.error().message();
  auto after = snapshot(v.root);
  after.erase("A/Inner");  // the new parent folder stays
  EXPECT_EQ(after, before);
}

TEST(BackupStamp, IsUtcWithMillisecondsAndSafeInFileNames) {
  using namespace std::chrono;
  // Each field is zero-padded to a fixed width: 9h gives 09 and 42ms gives 042. Hyphens stand
  // where ISO 8601 has colons.
  EXPECT_EQ(iso_timestamp(sys_days(2026y / 3 / 5) + 9h + 7min + 3s + 42ms), "2026-03-05T09-07-03.042Z");
  EXPECT_EQ(iso_timestamp(sys_days(2000y / 2 / 29) + 23h + 59min + 59s + 999ms), "2000-02-29T23-59-59.999Z");
  EXPECT_EQ(iso_timestamp(system_clock::time_point{}), "1970-01-01T00-00-00.000Z");
  // A time before 1970 is clamped to the epoch, so the stamp keeps its form.
  EXPECT_EQ(iso_timestamp(sys_days(1969y / 12 / 31)), "1970-01-01T00-00-00.000Z");
}

TEST(BackupDir, ReplacesLabelCharactersAndNeverReusesAName) {
  // Blank, slash and "Ä" become one hyphen each. "Ä" is two bytes in UTF-8, so replacement goes by
  // character, not by byte.
  EXPECT_EQ(label_for_dir_name("migrate-01 Projekte/\xC3\x84"), "migrate-01-Projekte--");
  EXPECT_EQ(label_for_dir_name("rename_tag"), "rename_tag");
  ApplyVault v;
  auto vault = nb_core::VaultDir::open(v.root);
  ASSERT_TRUE(vault);
  std::set<std::string> names;
  bool suffixed = false;
  for (int i = 0; i < 50; ++i) {
    auto dir = make_backup_dir(*vault, "move");
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_TRUE(fs::is_directory(*dir));
    // A reused name would collapse in the set and leave fewer than fifty entries.
    names.insert(dir->filename().string());
    suffixed = suffixed || dir->filename().string().ends_with("__move-1");
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_TRUE(suffixed);  // fifty folders within a few milliseconds share stamps
}

TEST(SweepOldBackups, RemovesOnlyEntriesOlderThanTheRetention) {
  ApplyVault v;
  auto vault = nb_core::VaultDir::open(v.root);
  ASSERT_TRUE(vault);
  EXPECT_TRUE(sweep_old_backups(*vault, 14));  // no backups folder yet
  const fs::path dir = v.root / ".nimbra/backups";
  v.tmp.file(".nimbra/backups/young/x.md", "x");
  v.tmp.file(".nimbra/backups/old/x.md", "x");
  v.tmp.file(".nimbra/backups/old-file", "x");
  const auto now = std::chrono::system_clock::now();
  // Sets access and modification time to `seconds` before now. It must run after the files are
  // created, since adding a file to a folder renews the folder's own modification time.
  auto age = [&](const char* name, long seconds) {
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = std::chrono::system_clock::to_time_t(now) - seconds;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  };
  const long fourteen_days = 14L * 86400;
  // Five seconds on either side of the limit test the boundary closely while leaving the sweep
  // time to run before "young" crosses it.
  age("young", fourteen_days - 5);
  age("old", fourteen_days + 5);
  age("old-file", fourteen_days + 5);

  // A retention of 0 turns the sweep off: all three entries remain, where a literal reading of
  // zero days would remove them.
  ASSERT_TRUE(sweep_old_backups(*vault, 0));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  ASSERT_TRUE(sweep_old_backups(*vault, 14));
  EXPECT_TRUE(fs::exists(dir / "young/x.md"));
  // The x.md inside was still fresh, so the age of the top-level entry decides, not that of its
  // contents.
  EXPECT_FALSE(fs::exists(dir / "old"));
  EXPECT_FALSE(fs::exists(dir / "old-file"));
}

}  // namespace
}  // namespace nb_vault::move_ops
