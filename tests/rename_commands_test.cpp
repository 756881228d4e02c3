/*
 * Runs the move and rename commands for paths, areas and projects against a temporary live vault
 * and checks the effects of each on disk, in link text, in saved tree settings and in the index. A
 * test writes its files through the fixture, sends one command as JSON, then compares the reply
 * with result() or the refusal with an exact message. Tests of refusals and rollbacks compare a
 * snapshot of the tree from before the command with one from after it. Injected write faults are
 * global state, so a test that sets one clears it again before its checks. The last test turns the
 * watcher on and therefore polls for its results.
 */
#include "vault_ops/rename.hpp"

#include <map>

#include <gtest/gtest.h>

#include "nb_core/write_fault.hpp"
#include "settings/vault_init.hpp"
#include "support/live_vault.hpp"
#include "support/tree_snapshot.hpp"

namespace nimbra::rename {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::LiveVault;
using testing::read_text;
using testing::write_text;

// Every entry below `dir` but the program's own folder.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to `dir`, and a file's value is "file " followed by its text, so
  // comparing two snapshots catches changed content as well as changed names.
  auto all = nimbra::testing::tree_snapshot(dir);
  // The folder and its contents are matched separately, so a sibling such as ".nimbra-old" would
  // stay in the snapshot. Leaving the folder out lets a failed command keep a backup there and
  // still compare equal.
  std::erase_if(all, [](const auto& e) { return e.first == ".nimbra" || e.first.starts_with(".nimbra/"); });
  return all;
}

// Adds short helpers to the live vault so that each test reads as files, command and outcome.
// Paths given to file() and dir() are relative to the vault root.
struct RenameVault : LiveVault {
  explicit RenameVault(bool watch = false) : LiveVault(watch) {}
  void file(const std::string& rel, std::string_view text) { write_text(root / rel, text); }
  void dir(const std::string& rel) { fs::create_directories(root / rel); }
  json ok(std::string_view cmd, json args) { return h.ok(cmd, std::move(args)); }
  std::string error(std::string_view cmd, json args) { return h.error(cmd, std::move(args)); }
  // Reads the settings back from disk, so a check on this map covers what the command saved and
  // not just what it holds in memory.
  std::map<std::string, bool> tree_state() { return vault_init::load_settings(root).value().ui.tree_expanded_state; }
  // The error_code overload yields an end iterator when the folder cannot be opened, so a vault
  // that has had no backup yet counts as 0 instead of throwing.
  size_t backups() {
    std::error_code ec;
    return std::distance(fs::directory_iterator(root / ".nimbra/backups", ec), fs::directory_iterator());
  }
};

// The two lists are fixed as empty, so each comparison with this value also asserts that no link
// was ambiguous or left behind. Objects of ordered_json compare as sequences, so the key order
// here has to match the reply's.
json result(const char* from, const char* to, int links, int files) {
  return {{"from", from},
          {"to", to},
          {"linksRewritten", links},
          {"filesWithLinks", files},
          {"ambiguousLinks", json::array()},
          {"notRewritten", json::array()}};
}

TEST(MovePathTo, MovesUnderItsOwnNameOrANewOneAndRewritesTheLinks) {
  RenameVault v;
  v.file("Inbox/Idea.md", "# Idea\n");
  v.file("Links.md", "[[Idea]] and [[Inbox/idea|x]]\n");
  v.dir("Archive");

  // A link that names the note's folder follows it there and back.
  for (json name : {json(nullptr), json(""), json(" \t")}) {
    // Null, empty and blank names all mean "keep the current name". One link is counted: the bare
    // [[Idea]] still fits after the move, while the link with the folder in it must change.
    EXPECT_EQ(v.ok("move_path_to", {{"from", "Inbox/Idea.md"}, {"destParent", "Archive"}, {"newName", name}}),
              result("Inbox/Idea.md", "Archive/Idea.md", 1, 1));
    EXPECT_EQ(read_text(v.root / "Links.md"), "[[Idea]] and [[Archive/Idea|x]]\n");
    // Leaves newName out altogether, a fourth way to keep the name, and puts the note back so that
    // the next round starts from the same place.
    v.ok("move_path_to", {{"from", "Archive/Idea.md"}, {"destParent", "Inbox"}});
  }
  // The link began as "Inbox/idea" and comes back as "Inbox/Idea": it was matched without regard
  // to case, and a rewrite takes the note's own spelling.
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Idea]] and [[Inbox/Idea|x]]\n");

  // An empty destParent is the vault root, and the blanks around the new name are trimmed. Now the
  // bare name changes too, so both links are rewritten, within one file.
  EXPECT_EQ(v.ok("move_path_to", {{"from", "Inbox/Idea.md"}, {"destParent", ""}, {"newName", "  Plan.md "}}),
            result("Inbox/Idea.md", "Plan.md", 2, 1));
  EXPECT_EQ(read_text(v.root / "Plan.md"), "# Idea\n");
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Plan]] and [[Plan|x]]\n");
  EXPECT_FALSE(fs::exists(v.root / "Inbox/Idea.md"));
  // One backup per move: three rounds of two moves, plus the last one, make 7.
  EXPECT_EQ(v.backups(), 7u);
}

// Vaults synced from other systems store names decomposed; the page sends
// them composed, as the tree shows them.
TEST(MovePathTo, MovesRenamesAndTrashesANameStoredDecomposed) {
  RenameVault v;
  // The same visible name in two byte forms: "e" followed by a combining accent, and the single
  // letter U+00E9. A plain byte comparison would not match them.
  const std::string nfd = "Cafe\u0301.md", nfc = "Caf\u00e9.md";
  v.file("A/" + nfd, "# Cafe\n");
  v.file("Links.md", "[[Caf\u00e9]]\n");
  v.dir("B");
  // The request uses the composed form while the disk holds the decomposed one. The reply and the
  // link match also use the composed form.
  EXPECT_EQ(v.ok("rename_path", {{"from", "A/" + nfc}, {"toName", "Bistro.md"}}),
            result("A/Caf\u00e9.md", "A/Bistro.md", 1, 1));
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Bistro]]\n");
  v.file("A/" + nfd, "again\n");
  // Links.md names Bistro by now, so the recreated note has no links to rewrite and both counts
  // are 0.
  EXPECT_EQ(v.ok("move_path_to", {{"from", "A/" + nfc}, {"destParent", "B"}}),
            result("A/Caf\u00e9.md", "B/Caf\u00e9.md", 0, 0));
  // A move without a new name keeps the stored bytes: the file is still decomposed on disk
  // although the reply shows it composed.
  EXPECT_TRUE(fs::exists(v.root / "B" / nfd));
  v.ok("delete_to_trash", {{"path", "B/" + nfc}});
  EXPECT_FALSE(fs::exists(v.root / "B" / nfd));
}

TEST(MovePathTo, RefusesWithTheMessageOfEachCheck) {
  RenameVault v;
  v.file("A/Note.md", "x");
  v.file("B/Note.md", "y");
  v.file(".nimbra/settings.json", "{}");
  const std::string r = v.root.string();
  struct Case {
    json args;
    std::string message;
  };
  // Some cases would fit two messages, which pins the order of the checks. Moving A/Note.md into A
  // finds the note itself at the target, yet the answer is "same as source" and not "already
  // contains". The last case shows that destParent gets the same traversal check as the source.
  const Case cases[] = {
      {{{"from", "/etc/passwd"}, {"destParent", "A"}}, "absolute paths are not allowed"},
      {{{"from", "A/../B/Note.md"}, {"destParent", "A"}}, "path traversal is not allowed"},
      {{{"from", "Missing.md"}, {"destParent", "A"}}, "source path does not exist: " + r + "/Missing.md"},
      {{{"from", "A/Note.md"}, {"destParent", "A/Note.md"}}, "destination parent is not a folder: " + r + "/A/Note.md"},
      {{{"from", "A/Note.md"}, {"destParent", "A"}}, "destination is the same as source"},
      {{{"from", "A/Note.md"}, {"destParent", "B"}},
       "destination already contains a path with this name: " + r + "/B/Note.md"},
      {{{"from", "A/Note.md"}, {"destParent", "B"}, {"newName", "a:b"}},
       "Name enthält unerlaubte Zeichen. Verboten: / \\ < > : \" | ? * sowie Steuerzeichen."},
      {{{"from", "A"}, {"destParent", "B/.."}}, "path traversal is not allowed"},
  };
  for (const Case& c : cases) EXPECT_EQ(v.error("move_path_to", c.args), c.message) << c.args.dump();
  // A folder moved into itself fails at the rename, after its backup.
  v.dir("A/Sub");
  const std::string into_itself = v.error("move_path_to", {{"from", "A"}, {"destParent", "A/Sub"}});
  EXPECT_TRUE(into_itself.starts_with("move failed: ")) << into_itself;
  // The failed rename moves nothing, so the source folder still has its note.
  EXPECT_TRUE(fs::exists(v.root / "A/Note.md"));
}

TEST(MoveCommands, NeverMoveTheVaultRootOrItsOwnFolder) {
  RenameVault v;
  v.file("Note.md", "");
  v.file(".nimbra/settings.json", "{}");
  v.dir("Dest");
  const std::string r = v.root.string();
  const std::string root_msg = "the vault root cannot be moved or renamed";
  const std::string meta_msg = ".nimbra/ cannot be moved or renamed: " + r + "/.nimbra";
  struct Case {
    const char* cmd;
    json args;
    std::string message;
  };
  // The spellings "", "." and "./" all count as the root, and "./.nimbra" counts as the program's
  // folder, so the guards must compare normalized paths. A lone "/" is refused earlier, as an
  // absolute path.
  const Case cases[] = {
      {"move_path_to", {{"from", ""}, {"destParent", "Dest"}}, root_msg},
      {"move_path_to", {{"from", "."}, {"destParent", "Dest"}}, root_msg},
      {"move_path_to", {{"from", "./"}, {"destParent", "Dest"}, {"newName", "x"}}, root_msg},
      {"move_path_to", {{"from", ".nimbra"}, {"destParent", "Dest"}}, meta_msg},
      {"move_path_to",
       {{"from", "./.nimbra/settings.json"}, {"destParent", "Dest"}},
       ".nimbra/ cannot be moved or renamed: " + r + "/.nimbra/settings.json"},
      {"move_path_to",
       {{"from", "Note.md"}, {"destParent", "./.nimbra"}},
       ".nimbra/ cannot be a move destination: " + r + "/.nimbra"},
      {"rename_path", {{"from", ""}, {"toName", "Vault2"}}, root_msg},
      {"rename_path", {{"from", ".nimbra"}, {"toName", "meta"}}, meta_msg},
      {"rename_project", {{"folder", ""}, {"newName", "Vault2"}}, root_msg},
      {"rename_project", {{"folder", "/"}, {"newName", "Vault2"}}, "absolute paths are not allowed"},
      {"rename_project", {{"folder", ".nimbra"}, {"newName", "meta"}}, meta_msg},
  };
  const auto before = snapshot(v.root);
  for (const Case& c : cases) EXPECT_EQ(v.error(c.cmd, c.args), c.message) << c.cmd << " " << c.args.dump();
  EXPECT_EQ(snapshot(v.root), before);
  // The snapshots leave out .nimbra, so its survival needs a check of its own.
  EXPECT_TRUE(fs::exists(v.root / ".nimbra/settings.json"));
  // These refusals come before any backup is made, unlike the folder moved into itself, which
  // fails after one.
  EXPECT_EQ(v.backups(), 0u);
}

TEST(RenamePath, RenamesInPlaceAndRefusesTheSameOrATakenName) {
  RenameVault v;
  v.file("Notes/note.md", "[[note]]\n");
  v.file("Notes/Other.md", "");
  // The note already exists under that name, so the check for an unchanged name has to come before
  // the one for a taken name to give this message.
  EXPECT_EQ(v.error("rename_path", {{"from", "Notes/note.md"}, {"toName", "note.md"}}),
            "new name is the same as the current name");
  EXPECT_EQ(v.error("rename_path", {{"from", "Notes/note.md"}, {"toName", "Other.md"}}),
            "a file or folder named 'Other.md' already exists in this folder");
  EXPECT_EQ(v.error("rename_path", {{"from", "Notes/note.md"}, {"toName", ".hidden"}}),
            "Name darf nicht mit '.' beginnen.");
  // A case-sensitive file system: only the letter case changes, and that is a rename.
  EXPECT_EQ(v.ok("rename_path", {{"from", "Notes/note.md"}, {"toName", "Note.md"}}),
            result("Notes/note.md", "Notes/Note.md", 1, 1));
  // The note links to itself, so the rewrite has to land in the very file that is being renamed.
  EXPECT_EQ(read_text(v.root / "Notes/Note.md"), "[[Note]]\n");
  EXPECT_FALSE(fs::exists(v.root / "Notes/note.md"));
}

TEST(RenamePath, WorksOnAVaultOpenedThroughALink) {
  RenameVault v;
  v.file("Notes/Alpha.md", "");
  v.file("Links.md", "[[Alpha]]\n");
  const fs::path link = v.h.tmp.path() / "vault-link";
  fs::create_directory_symlink(v.root, link);
  // Reopens the same vault through the symlink. The checks below go through the real root, so they
  // show that the change reached the actual folder.
  v.h.open(link);
  EXPECT_EQ(v.ok("rename_path", {{"from", "Notes/Alpha.md"}, {"toName", "Beta.md"}}),
            result("Notes/Alpha.md", "Notes/Beta.md", 1, 1));
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Beta]]\n");
  EXPECT_TRUE(fs::exists(v.root / "Notes/Beta.md"));
}

TEST(RenamePath, AFolderKeepsItsCollapsedSubtreeAndItsIndexedNotes) {
  RenameVault v;
  v.file("Projects/A/B/Deep.md", "- [ ] task\n");
  v.file("Projects/A/Top.md", "");
  v.file("Projects/Keep/K.md", "");
  v.ok("scan_vault", json::object());
  v.ok("set_tree_expanded", {{"path", "Projects/A"}, {"expanded", false}});
  v.ok("set_tree_expanded", {{"path", "Projects/A/B"}, {"expanded", false}});
  // "Projects/AB" shares the text prefix "Projects/A" but is not inside that folder. Matching by
  // prefix without the slash would wrongly turn it into "Projects/CB".
  v.ok("set_tree_expanded", {{"path", "Projects/AB"}, {"expanded", false}});

  EXPECT_EQ(v.ok("rename_path", {{"from", "Projects/A"}, {"toName", "C"}}), result("Projects/A", "Projects/C", 0, 0));
  EXPECT_EQ(v.tree_state(),
            (std::map<std::string, bool>{{"Projects/AB", false}, {"Projects/C", false}, {"Projects/C/B", false}}));
  // The watcher is off in this test, so the new paths must come from the rename itself, for the
  // whole subtree.
  EXPECT_EQ(v.indexed_paths(),
            (std::vector<std::string>{"Projects/C/B/Deep.md", "Projects/C/Top.md", "Projects/Keep/K.md"}));
  EXPECT_EQ(v.indexed_tasks("Projects/C/B/Deep.md"), (std::vector<std::string>{"1:- [ ] task"}));

  // A folder without entries leaves the settings file untouched.
  const auto settings_before = read_text(v.root / ".nimbra/settings.json");
  // Sets an artificial modification time, so that even a write of identical bytes would show.
  // Comparing the text alone would miss it.
  fs::last_write_time(v.root / ".nimbra/settings.json", fs::file_time_type{});
  v.ok("rename_path", {{"from", "Projects/Keep"}, {"toName", "Kept"}});
  EXPECT_EQ(fs::last_write_time(v.root / ".nimbra/settings.json"), fs::file_time_type{});
  EXPECT_EQ(read_text(v.root / ".nimbra/settings.json"), settings_before);
}

TEST(RenameArea, RenamesBothFoldersAndTheAreaNote) {
  RenameVault v;
  v.file("01_Projekte/Haus/Dach/Dach.md", "");
  v.file("02_Bereiche/Haus/Haus.md", "# Haus\n");
  v.file("Links.md", "[[Haus]] [[02_Bereiche/Haus/Haus#Ziele|Ziele]]\n");
  // The area folder's move rewrites the link naming it, the note's rename both.
  EXPECT_EQ(v.ok("rename_area", {{"name", "Haus"}, {"newName", "Wohnen"}}), result("Haus", "Wohnen", 3, 2));
  EXPECT_TRUE(fs::exists(v.root / "01_Projekte/Wohnen/Dach/Dach.md"));
  EXPECT_EQ(read_text(v.root / "02_Bereiche/Wohnen/Wohnen.md"), "# Haus\n");
  EXPECT_FALSE(fs::exists(v.root / "02_Bereiche/Haus"));
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/Haus"));
  // A link that names the folder follows it.
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Wohnen]] [[02_Bereiche/Wohnen/Wohnen#Ziele|Ziele]]\n");
}

TEST(RenameArea, AnAreaOnlyUnderTheAreasFolderAndWithoutNoteIsNoError) {
  RenameVault v;
  v.file("02_Bereiche/Garten/Beete.md", "");
  v.dir("01_Projekte/Other");
  // The folder under 01_Projekte and the area note are both optional. The reply names the areas
  // themselves, not their paths.
  EXPECT_EQ(v.ok("rename_area", {{"name", "Garten"}, {"newName", "Garten 2"}}), result("Garten", "Garten 2", 0, 0));
  EXPECT_TRUE(fs::exists(v.root / "02_Bereiche/Garten 2/Beete.md"));
  // The missing counterpart is skipped and not created.
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/Garten 2"));
  EXPECT_TRUE(fs::exists(v.root / "01_Projekte/Other"));

  EXPECT_EQ(v.error("rename_area", {{"name", "a/b"}, {"newName", "x"}}), "invalid area name");
  EXPECT_EQ(v.error("rename_area", {{"name", ".."}, {"newName", "x"}}), "invalid area name");
  EXPECT_EQ(v.error("rename_area", {{"name", "Nope"}, {"newName", "x"}}), "area 'Nope' does not exist");
  EXPECT_EQ(v.error("rename_area", {{"name", "Garten 2"}, {"newName", "Garten 2"}}),
            "new name is the same as the current name");
  v.dir("01_Projekte/Taken");
  // The name is taken under 01_Projekte alone, while the area being renamed exists just under
  // 02_Bereiche. A clash in either folder is enough to refuse.
  EXPECT_EQ(v.error("rename_area", {{"name", "Garten 2"}, {"newName", "Taken"}}),
            "an area named 'Taken' already exists");
}

TEST(RenameArea, AFailedNoteMoveRenamesBothFoldersBack) {
  RenameVault v;
  v.file("01_Projekte/Haus/P.md", "");
  v.file("02_Bereiche/Haus/Haus.md", "# Haus\n");
  v.file("Links.md", "[[Haus]]\n");
  const auto before = snapshot(v.root);
  // The rewritten link cannot be written.
  nb_core::fs::set_write_fault([](std::string_view bytes) { return bytes == "[[Wohnen]]\n" ? EIO : 0; });
  // [[Haus]] names no folder, so the folder renames leave it alone and the fault first strikes at
  // the note's rename. Both folders have moved by then and have to be moved back.
  const std::string e = v.error("rename_area", {{"name", "Haus"}, {"newName", "Wohnen"}});
  nb_core::fs::set_write_fault(nullptr);
  EXPECT_TRUE(
      e.starts_with("rename area note: operation rolled back: write " + (v.root / "Links.md").string() + " failed: "))
      << e;
  // Equal snapshots mean that the folders, the note and the text of Links.md are all back as they
  // were.
  EXPECT_EQ(snapshot(v.root), before);
}

TEST(RenameProject, RenamesTheFolderTheTasksFileAndTheMainNote) {
  RenameVault v;
  v.file("01_Projekte/Haus/Garden/Garden.md", "# Garden\n[[Garden-Tasks]]\n");
  v.file("01_Projekte/Haus/Garden/Garden-Tasks.md", "- [ ] dig\n");
  v.file("Links.md", "[[Garden]] [[garden|the garden]]\n");
  v.ok("set_tree_expanded", {{"path", "01_Projekte/Haus/Garden"}, {"expanded", false}});

  // Links to the tasks file follow it too.
  EXPECT_EQ(v.ok("rename_project", {{"folder", "01_Projekte/Haus/Garden"}, {"newName", "Garden 2025"}}),
            result("01_Projekte/Haus/Garden", "01_Projekte/Haus/Garden 2025", 3, 2));
  const fs::path dir = v.root / "01_Projekte/Haus/Garden 2025";
  // The snapshot is taken of the project folder, so its keys are bare file names. An exact match
  // also shows that no file under an old name remains.
  EXPECT_EQ(snapshot(dir),
            (std::map<std::string, std::string>{{"Garden 2025.md", "file # Garden\n[[Garden 2025-Tasks]]\n"},
                                                {"Garden 2025-Tasks.md", "file - [ ] dig\n"}}));
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Garden 2025]] [[Garden 2025|the garden]]\n");
  EXPECT_EQ(v.tree_state(), (std::map<std::string, bool>{{"01_Projekte/Haus/Garden 2025", false}}));
  // This test calls no scan and has the watcher off, yet the tasks are found under the path that
  // both the folder and the file rename changed.
  EXPECT_EQ(v.indexed_tasks("01_Projekte/Haus/Garden 2025/Garden 2025-Tasks.md"),
            (std::vector<std::string>{"1:- [ ] dig"}));

  EXPECT_EQ(v.error("rename_project", {{"folder", "01_Projekte/Haus/Nope"}, {"newName", "x"}}),
            "project folder does not exist: " + (v.root / "01_Projekte/Haus/Nope").string());
  v.dir("01_Projekte/Haus/Taken");
  EXPECT_EQ(v.error("rename_project", {{"folder", "01_Projekte/Haus/Garden 2025"}, {"newName", "Taken"}}),
            "a project named 'Taken' already exists in this area");
}

TEST(RenameProject, AFailedMainNoteMoveUndoesTheFolderAndTasksRenames) {
  RenameVault v;
  v.file("P/Garden/Garden.md", "");
  v.file("P/Garden/Garden-Tasks.md", "- [ ] dig\n");
  v.file("Links.md", "[[Garden]]\n");
  const auto before = snapshot(v.root);
  // The hook sees the bytes of each write and returns an errno to fail it, or 0 to let it through.
  // Matching the whole rewritten text picks out the main note's step, since nothing before it
  // writes "[[Beds]]".
  nb_core::fs::set_write_fault([](std::string_view bytes) { return bytes == "[[Beds]]\n" ? EIO : 0; });
  const std::string e = v.error("rename_project", {{"folder", "P/Garden"}, {"newName", "Beds"}});
  nb_core::fs::set_write_fault(nullptr);
  EXPECT_TRUE(e.starts_with("rename main note: operation rolled back: ")) << e;
  EXPECT_EQ(snapshot(v.root), before);
}

TEST(RemapTreeExpanded, MovesTheFolderAndItsSubtreeEntriesOnly) {
  vault_init::VaultSettings s;
  s.ui.tree_expanded_state = {{"A", false}, {"A/B", false}, {"AB", false}, {"C", false}, {"Z/A", false}};
  // The return value tells whether the settings changed. Three calls change nothing: the root has
  // no name to remap, "A/" and "/A" are the same folder once the slashes are trimmed, and "Q" has
  // no entries.
  EXPECT_FALSE(remap_tree_expanded(s, "/", "X"));
  EXPECT_FALSE(remap_tree_expanded(s, "A/", "/A"));
  EXPECT_FALSE(remap_tree_expanded(s, "Q", "R"));
  // "A" becomes "C" and "A/B" becomes "C/B". The new "C" falls on the entry already there, so five
  // entries become four. "AB" and "Z/A" stay, because a match starts at the front of the path and
  // ends at a slash.
  EXPECT_TRUE(remap_tree_expanded(s, "/A/", "C/"));
  EXPECT_EQ(s.ui.tree_expanded_state,
            (std::map<std::string, bool>{{"AB", false}, {"C", false}, {"C/B", false}, {"Z/A", false}}));
}

TEST(RenameCommands, TheWatcherBringsMovedAndRewrittenNotesIntoTheIndex) {
  RenameVault v(/*watch=*/true);
  v.file("Alpha.md", "- [ ] alpha task\n");
  v.file("Links.md", "[[Alpha]]\n");
  v.ok("scan_vault", json::object());
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:Alpha.md"); }));  // the fixture's own batch
  ASSERT_TRUE(v.settled());
  // The fixture's own writes can report the same names, such as "upsert:Links.md". Waiting for
  // quiet and then clearing keeps those from satisfying the checks after the rename.
  v.clear_events();
  v.ok("rename_path", {{"from", "Alpha.md"}, {"toName", "Beta.md"}});
  // The watcher works in the background, so the index is polled until it agrees. Paths and tasks
  // are tested together, since the path could appear before its tasks do.
  EXPECT_TRUE(LiveVault::eventually([&] {
    return v.indexed_paths() == std::vector<std::string>{"Beta.md", "Links.md"} &&
           v.indexed_tasks("Beta.md") == std::vector<std::string>{"1:- [ ] alpha task"};
  })) << ::testing::PrintToString(v.indexed_paths());
  // One rename gives three events: the rewritten linking note, the note under its new name, and
  // the removal of the old name.
  EXPECT_TRUE(LiveVault::eventually([&] {
    return v.changed("upsert:Links.md") && v.changed("upsert:Beta.md") && v.changed("remove:Alpha.md");
  })) << ::testing::PrintToString(v.changes());
  // The backlink is found under the new path, which needs the rewritten text of Links.md to be in
  // the index as well.
  auto backlinks = v.ok("inbound_wikilinks_for", {{"path", "Beta.md"}});
  EXPECT_EQ(backlinks, json::array({"Links.md"}));
}

}  // namespace
}  // namespace nimbra::rename
