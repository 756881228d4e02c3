/*
 * Runs the vault's commands for importing, removing empty folders, deleting an area's projects
 * folder and moving to the desktop trash, and compares replies, exact error texts and the files
 * left on disk. Calls go by command name through VaultHarness, where ok() is used for calls that
 * must succeed and error() for those that must fail. The import tests build on ImportVault, which
 * adds a folder outside the vault and records files as handed over, since an import is refused
 * without that record. Refusal tables are followed by a look at the folders, because a correct
 * message alone does not prove that nothing was touched.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nb_core/vault.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

// A vault behind the dispatcher, a folder outside it for the files a user
// would drop, and the record of what was handed over.
struct ImportVault {
  // Has to stay the first member: `root` and `outside` are initialised from it, and members are
  // initialised in the order they are declared.
  VaultHarness h;
  fs::path root = h.root;
  fs::path outside = h.tmp.path() / "outside";

  ImportVault() { fs::create_directories(outside); }

  // A file outside the vault that the user handed over.
  fs::path handed(const std::string& rel, std::string_view bytes) {
    // Writes the file and records its path. Tests of a missing permission call write_text alone,
    // which leaves the file unrecorded.
    write_text(outside / rel, bytes);
    h.state.handed_over().add(outside / rel);
    return outside / rel;
  }
  // For imports that must succeed; returns the reply for comparison with imported(). `action` is
  // passed as it is, so a test can also send one that does not exist through import_error.
  nlohmann::ordered_json import(const fs::path& source, const std::string& dest, const std::string& action) {
    return h.ok("import_external_file", {{"sourceAbs", source.string()}, {"destParent", dest}, {"onConflict", action}});
  }
  // The counterpart for imports that must fail. "skip" is the default because most refusals do not
  // depend on the action.
  std::string import_error(const fs::path& source, const std::string& dest, const std::string& action = "skip") {
    return h.error("import_external_file",
                   {{"sourceAbs", source.string()}, {"destParent", dest}, {"onConflict", action}});
  }
  // Lists one level only, hidden names included. It sorts because a directory iterator gives no
  // fixed order, while the tests compare whole lists.
  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Builds the reply an import should give. No path becomes a JSON null, so imported(std::nullopt,
// true) stands for {"importedPath":null,"conflicted":true}, the answer to "skip" on a taken name.
// The keys must stay in this order, since ordered_json compares it too.
nlohmann::ordered_json imported(std::optional<std::string> path, bool conflicted) {
  return {{"importedPath", path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr)},
          {"conflicted", conflicted}};
}

TEST(ImportExternalFile, NamesAndConflictActions) {
  struct Case {
    std::string name;                   // of the source, with bytes "new"
    std::vector<std::string> existing;  // in the destination folder, each with bytes "old"
    std::string action;
    std::optional<std::string> copy;  // the reply's path below the destination folder
    bool conflicted;
    std::string on_disk = {};  // the copy's name on disk when it is not `copy`
  };
  // The number goes before the last extension and starts at 2: "report.pdf" with "report 2.pdf"
  // also taken gives "report 3.pdf", and "a.tar.gz" gives "a.tar 2.gz". A leading dot does not
  // start an extension, so ".bashrc" becomes ".bashrc 2". `conflicted` tells whether the wanted
  // name was taken, whatever the action then did about it.
  const std::vector<Case> cases = {
      {"report.pdf", {"report.pdf", "report 2.pdf"}, "keepBoth", "report 3.pdf", true},
      {"notes", {"notes"}, "keepBoth", "notes 2", true},
      {".bashrc", {".bashrc"}, "keepBoth", ".bashrc 2", true},
      {"a.tar.gz", {"a.tar.gz"}, "keepBoth", "a.tar 2.gz", true},
      {"report.pdf", {"report.pdf"}, "skip", std::nullopt, true},
      {"report.pdf", {"other.pdf"}, "skip", "report.pdf", false},
      {"report.pdf", {"report.pdf"}, "overwrite", "report.pdf", true},
      {"report.pdf", {}, "keepBoth", "report.pdf", false},
      // A folder of the same name is taken too.
      {"Scans", {"Scans/"}, "keepBoth", "Scans 2", true},
      // Reported in NFC whatever form the source's name has.
      {"Cafe\xcc\x81.txt", {}, "overwrite", "Caf\xc3\xa9.txt", false, "Cafe\xcc\x81.txt"},
  };
  ImportVault v;
  int i = 0;
  for (const auto& c : cases) {
    // Every case has a destination of its own, counted from 1, so earlier copies cannot cause
    // conflicts. The check after the loop names case5, so the first "skip" row has to stay fifth
    // in the table.
    const std::string dest = "Import/case" + std::to_string(++i);
    for (const auto& e : c.existing) {
      // A trailing slash in the table marks an entry to be made as a folder; such entries have no
      // contents to compare later.
      if (e.ends_with('/')) fs::create_directories(v.root / dest / e);
      else write_text(v.root / dest / e, "old");
    }
    const auto source = v.handed("case" + std::to_string(i) + "/" + c.name, "new");
    EXPECT_EQ(v.import(source, dest, c.action),
              imported(c.copy ? std::optional(dest + "/" + *c.copy) : std::nullopt, c.conflicted))
        << c.name << " " << c.action;
    // The last case is read under its decomposed name, because the copy keeps the source's bytes
    // on disk while the reply gives the composed form.
    if (c.copy) { EXPECT_EQ(read_text(v.root / dest / (c.on_disk.empty() ? *c.copy : c.on_disk)), "new") << c.name; }
    for (const auto& e : c.existing) {
      // Existing files must keep their old bytes, except the one "overwrite" replaced, which is
      // recognised by its name being the same as the copy's.
      if (!e.ends_with('/') && (!c.copy || e != *c.copy)) { EXPECT_EQ(read_text(v.root / dest / e), "old") << e; }
    }
    // The import copies; the source must still be there with its contents.
    EXPECT_EQ(read_text(source), "new");
  }
  // "skip" onto a taken name left the folder as it was.
  EXPECT_EQ(v.names(v.root / "Import/case5"), std::vector<std::string>{"report.pdf"});
}

TEST(ImportExternalFile, CreatesTheDestinationWithItsParentsAndKeepsTheMode) {
  ImportVault v;
  const auto source = v.handed("scan.sh", "#!/bin/sh\n");
  // Mode 0700 differs from what a newly written file normally gets, so the comparison below fails
  // if the mode is not carried over.
  fs::permissions(source, fs::perms::owner_all);
  EXPECT_EQ(v.import(source, "03_Referenzen/Neu/Tief", "skip"), imported("03_Referenzen/Neu/Tief/scan.sh", false));
  EXPECT_EQ(fs::status(v.root / "03_Referenzen/Neu/Tief/scan.sh").permissions() & fs::perms::all, fs::perms::owner_all);
  // The vault root is a destination like any folder.
  EXPECT_EQ(v.import(source, "", "skip"), imported("scan.sh", false));
  // "./" means the root as well. The import just before took scan.sh there, so this one finds a
  // conflict and copies nothing.
  EXPECT_EQ(v.import(source, "./", "skip"), imported(std::nullopt, true));
}

TEST(ImportExternalFile, OnlyAPathTheUserHandedOverIsRead) {
  ImportVault v;
  write_text(v.outside / "secret" / "id_rsa", "KEY");
  const auto chosen = v.handed("chosen.txt", "c");
  fs::create_symlink(chosen, v.outside / "link-to-chosen.txt");
  // Recording a folder must not open up the files in it: id_rsa below it is still refused.
  v.h.state.handed_over().add(v.outside / "secret");
  fs::create_symlink(v.outside / "secret" / "id_rsa", v.outside / "secret-link");
  // The folder `x` has to exist for the later path through "x/..", since the system looks up `x`
  // before it goes back up.
  fs::create_directories(v.outside / "x");

  // The message repeats the path as it was given, even when a link leads elsewhere.
  const auto refused = [](const fs::path& p) { return "path was not chosen by the user: " + p.string(); };
  // Below a recorded folder; a relative path; a link to a file not recorded.
  for (const auto& p : {v.outside / "secret" / "id_rsa", fs::path("secret/id_rsa"), v.outside / "secret-link"})
    EXPECT_EQ(v.import_error(p, ""), refused(p));
  EXPECT_TRUE(v.names(v.root).empty());

  // The same file under another spelling resolves to what was recorded.
  EXPECT_EQ(v.import(v.outside / "link-to-chosen.txt", "", "skip"), imported("link-to-chosen.txt", false));
  EXPECT_EQ(v.import(v.outside / "x" / ".." / "chosen.txt", "", "skip"), imported("chosen.txt", false));
}

TEST(ImportExternalFile, RefusalsCopyNothing) {
  ImportVault v;
  const auto source = v.handed("a.txt", "a");
  fs::create_directories(v.outside / "folder");
  // The folder, the missing file and the pipe are all recorded as handed over. Without that they
  // would be turned away for not being chosen, and the check for a regular file would never be
  // reached.
  v.h.state.handed_over().add(v.outside / "folder");
  v.h.state.handed_over().add(v.outside / "missing.txt");
  ASSERT_EQ(::mkfifo((v.outside / "pipe").c_str(), 0600), 0);
  v.h.state.handed_over().add(v.outside / "pipe");
  write_text(v.root / "note.md", "n");
  write_text(v.root / ".nimbra" / "settings.json", "{}");
  const std::string r = v.root.string();

  struct Case {
    fs::path source;
    std::string dest;
    std::string message;
  };
  // The first three rows are refused because of the source, the others because of the destination.
  // The message for "./.nimbra/trash" shows the path without its "./", so the program's folder is
  // recognised after the path has been tidied.
  const std::vector<Case> cases = {
      {v.outside / "folder", "", "source is not a regular file: " + (v.outside / "folder").string()},
      {v.outside / "missing.txt", "", "source is not a regular file: " + (v.outside / "missing.txt").string()},
      {v.outside / "pipe", "", "source is not a regular file: " + (v.outside / "pipe").string()},
      {source, ".nimbra", ".nimbra/ cannot be an import destination: " + r + "/.nimbra"},
      {source, "./.nimbra/trash", ".nimbra/ cannot be an import destination: " + r + "/.nimbra/trash"},
      {source, "../elsewhere", "path traversal is not allowed"},
      {source, "/tmp", "absolute paths are not allowed"},
      {source, "note.md", "destination parent exists but is not a folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(v.import_error(c.source, c.dest), c.message) << c.dest;
  // The rows must have added nothing at the top, in the program's folder or outside. This has to
  // run before the import into .nimbraX below, which does create a folder.
  EXPECT_EQ(v.names(v.root), (std::vector<std::string>{".nimbra", "note.md"}));
  EXPECT_EQ(v.names(v.root / ".nimbra"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(v.names(v.outside), (std::vector<std::string>{"a.txt", "folder", "pipe"}));

  // A name that merely starts like the program's folder is an ordinary folder.
  EXPECT_EQ(v.import(source, ".nimbraX", "skip"), imported(".nimbraX/a.txt", false));

  // An unknown action fails while the arguments are read, so no copy is made under some default
  // action.
  const std::string bad = v.import_error(source, "", "merge");
  EXPECT_EQ(bad,
            "invalid args `onConflict` for command `import_external_file`: unknown variant \"merge\", expected "
            "one of `overwrite`, `keepBoth`, `skip`");
  EXPECT_FALSE(fs::exists(v.root / "a.txt"));
}

TEST(ImportExternalFile, OverwriteNeitherTruncatesItsSourceNorFollowsALink) {
  ImportVault v;
  // A vault file handed over (dropped from a file manager) onto its own folder.
  write_text(v.root / "Docs" / "self.md", "my own bytes");
  v.h.state.handed_over().add(v.root / "Docs" / "self.md");
  // Source and destination are the same file here. Emptying the destination before reading the
  // source would lose the contents, so the reply reports a conflict and the bytes have to be
  // unchanged.
  EXPECT_EQ(v.import(v.root / "Docs" / "self.md", "Docs", "overwrite"), imported("Docs/self.md", true));
  EXPECT_EQ(read_text(v.root / "Docs" / "self.md"), "my own bytes");
  EXPECT_EQ(v.names(v.root / "Docs"), std::vector<std::string>{"self.md"});

  // Links at the destination, to a file outside the vault and to a note inside.
  write_text(v.outside / "victim.txt", "outside, untouched");
  write_text(v.root / "Other.md", "inside, untouched");
  // Both links have the names of files imported next. Writing through them would change the victim
  // outside or the other note inside; instead the link itself has to be replaced.
  fs::create_symlink(v.outside / "victim.txt", v.root / "Docs" / "report.txt");
  fs::create_symlink(v.root / "Other.md", v.root / "Docs" / "plan.md");
  for (const char* name : {"report.txt", "plan.md"}) {
    const auto source = v.handed(name, std::string("imported ") + name);
    EXPECT_EQ(v.import(source, "Docs", "overwrite"), imported(std::string("Docs/") + name, true));
    // is_symlink looks at the name itself, so this proves that a regular file took the link's
    // place. The contents alone would read the same through a link.
    EXPECT_FALSE(fs::is_symlink(v.root / "Docs" / name)) << name;
    EXPECT_EQ(read_text(v.root / "Docs" / name), std::string("imported ") + name);
  }
  EXPECT_EQ(read_text(v.outside / "victim.txt"), "outside, untouched");
  EXPECT_EQ(read_text(v.root / "Other.md"), "inside, untouched");
  // No temporary file is left beside the copies.
  EXPECT_EQ(v.names(v.root / "Docs"), (std::vector<std::string>{"plan.md", "report.txt", "self.md"}));
}

TEST(ImportExternalFile, DestinationThroughALinkOutOfTheVaultIsRefused) {
  ImportVault v;
  const auto source = v.handed("a.txt", "a");
  fs::create_directories(v.outside / "target");
  fs::create_directory_symlink(v.outside / "target", v.root / "Escape");
  // Even "overwrite" must not get through the link. Only part of the message is compared, and the
  // empty target folder then shows that no copy arrived.
  const std::string e = v.import_error(source, "Escape", "overwrite");
  EXPECT_NE(e.find("path leaves the vault"), std::string::npos) << e;
  EXPECT_TRUE(fs::is_empty(v.outside / "target"));
}

TEST(RemoveEmptyDir, RemovesOnlyAnEmptyFolderOfTheVault) {
  VaultHarness h;
  const std::string r = h.root.string();
  fs::create_directories(h.root / "Leer" / "Tief");
  fs::create_directories(h.root / "Versteckt");
  // An empty hidden file is enough to make the folder count as not empty; it must be neither
  // ignored nor deleted along the way.
  write_text(h.root / "Versteckt" / ".DS_Store", "");
  write_text(h.root / "note.md", "n");
  fs::create_directories(h.root / ".nimbra" / "trash");
  fs::create_directories(h.tmp.path() / "outside-empty");
  // The link leads to an empty folder outside, which would be removed if the link were followed.
  // The expected answer is "not a directory", because the link itself is what gets judged.
  fs::create_directory_symlink(h.tmp.path() / "outside-empty", h.root / "Link");

  EXPECT_EQ(h.ok("remove_empty_dir", {{"path", "Leer/Tief"}}), nullptr);
  // The order matters: "Leer" is empty only since "Tief" was removed by the call before. The
  // spelling with "./" and a trailing slash has to reach the same folder.
  EXPECT_EQ(h.ok("remove_empty_dir", {{"path", "./Leer/"}}), nullptr);
  EXPECT_FALSE(fs::exists(h.root / "Leer"));

  // Both spellings of the root, empty and ".", are refused by name. The path below .nimbra is
  // refused although that folder is empty, so the guard does not depend on the contents.
  const std::pair<std::string, std::string> refused[] = {
      {"Versteckt", "remove_empty_dir " + r + "/Versteckt: Directory not empty"},
      {"Fehlt", "path does not exist: " + r + "/Fehlt"},
      {"note.md", "not a directory: " + r + "/note.md"},
      {"Link", "not a directory: " + r + "/Link"},
      {"", "the vault root cannot be removed"},
      {".", "the vault root cannot be removed"},
      {".nimbra/trash", ".nimbra/ cannot be removed: " + r + "/.nimbra/trash"},
      {"./.nimbra/trash", ".nimbra/ cannot be removed: " + r + "/.nimbra/trash"},
      {"../outside-empty", "path traversal is not allowed"},
  };
  for (const auto& [path, message] : refused) EXPECT_EQ(h.error("remove_empty_dir", {{"path", path}}), message) << path;
  EXPECT_TRUE(fs::exists(h.root / "Versteckt" / ".DS_Store"));
  EXPECT_TRUE(fs::is_directory(h.root / ".nimbra" / "trash"));
  EXPECT_TRUE(fs::is_directory(h.tmp.path() / "outside-empty"));
}

TEST(DeleteAreaFromProjects, RepliesAndMovesAsTheFoldersAre) {
  VaultHarness h;
  // Three situations: "Nur Bereich" exists only among the areas, "Haus" in both places with a
  // hidden file on the projects side, and "Leer" only among the projects and empty.
  write_text(h.root / "02_Bereiche" / "Nur Bereich" / "README.md", "a");
  write_text(h.root / "01_Projekte" / "Haus" / ".DS_Store", "");
  write_text(h.root / "02_Bereiche" / "Haus" / "README.md", "area");
  fs::create_directories(h.root / "01_Projekte" / "Leer");
  // The arguments follow the order of the reply's keys. The last one says whether a trash entry
  // was made: reply(true, false, false, true) is a removed folder without an area beside it, which
  // now lies in the trash.
  const auto reply = [](bool removed, bool kept, bool had, bool with_id) {
    return nlohmann::ordered_json{
        {"projectsDirRemoved", removed},
        {"areasDirKept", kept},
        {"hadProjectsInside", had},
        {"trashEntryId", with_id ? nlohmann::ordered_json("id") : nlohmann::ordered_json(nullptr)}};
  };
  const auto call = [&](const std::string& name, bool force) {
    auto r = h.ok("delete_area_from_projects", {{"name", name}, {"force", force}});
    // The id is made anew for each entry, so it is replaced by a fixed word; a null stays null and
    // still shows that nothing was trashed.
    if (r["trashEntryId"].is_string()) r["trashEntryId"] = "id";
    return r;
  };

  EXPECT_EQ(call("Nur Bereich", true), reply(false, true, false, false));
  // A hidden file counts as content: nothing moves without force.
  EXPECT_EQ(call("Haus", false), reply(false, true, true, false));
  // The refused call must leave the folder whole, because the forced call further down needs it.
  EXPECT_TRUE(fs::exists(h.root / "01_Projekte" / "Haus" / ".DS_Store"));
  // An empty folder needs no force, yet it goes to the trash too, as the entry id in the reply
  // shows. No area of that name exists, so areasDirKept is false.
  EXPECT_EQ(call("Leer", false), reply(true, false, false, true));
  EXPECT_FALSE(fs::exists(h.root / "01_Projekte" / "Leer"));

  // With force the folder goes to the vault trash, and comes back from there.
  auto forced = h.ok("delete_area_from_projects", {{"name", " Haus "}, {"force", true}});
  // The name was sent with spaces around it and still has to find "Haus". This must stop the test
  // on failure, as the id is used below as part of a path.
  ASSERT_TRUE(forced["trashEntryId"].is_string()) << forced.dump();
  const std::string id = forced["trashEntryId"];
  // An entry's folder is named by its id and holds the item under its original name, hidden file
  // included.
  EXPECT_TRUE(fs::exists(h.root / ".nimbra" / "trash" / id / "Haus" / ".DS_Store"));
  EXPECT_FALSE(fs::exists(h.root / "01_Projekte" / "Haus"));
  // Only the projects side moves, even with force; the area of the same name keeps its file.
  EXPECT_EQ(read_text(h.root / "02_Bereiche" / "Haus" / "README.md"), "area");
  h.ok("restore_from_trash", {{"id", id}});
  EXPECT_TRUE(fs::exists(h.root / "01_Projekte" / "Haus" / ".DS_Store"));

  // With force on, only the check of the name stands between these calls and other folders: an
  // empty name would mean the projects folder itself, and the others lead to the areas, the
  // program's folder or a level below.
  for (const char* name : {"", "../02_Bereiche", ".nimbra", "a/b"})
    EXPECT_FALSE(h.call("delete_area_from_projects", {{"name", name}, {"force", true}})) << name;
  EXPECT_TRUE(fs::exists(h.root / "02_Bereiche" / "Haus"));
  EXPECT_TRUE(fs::exists(h.root / "01_Projekte" / "Haus"));
}

// A settings file whose projects folder is `projects`, the rest as usual.
std::string settings_with_projects(const std::string& projects) {
  // Copies every path from a default VaultPaths through the member pointers in kPathFields, then
  // replaces the projects folder. Going through that table keeps the file complete when a path
  // field is added to it.
  nlohmann::ordered_json paths = nlohmann::ordered_json::object();
  for (const auto& [key, field] : nb_core::vault::kPathFields)
    paths[std::string(key)] = nb_core::vault::VaultPaths{}.*field;
  paths["projects"] = projects;
  return nlohmann::ordered_json{{"version", 10}, {"paths", paths}}.dump();
}

TEST(DeleteAreaFromProjects, ProjectsFolderFromTheSettingsIsChecked) {
  VaultHarness h;
  // Both files are bait. With the projects folder set to ".nimbra", the name "trash" would mean
  // the vault's own trash, and with "../elsewhere" the name "Haus" would mean the folder outside.
  write_text(h.root / ".nimbra" / "trash" / "keep", "k");
  write_text(h.tmp.path() / "elsewhere" / "Haus" / "x.md", "outside");
  const std::pair<std::string, std::string> refused[] = {
      {".nimbra", "layout path lies in .nimbra/: .nimbra"},
      {"./.nimbra", "layout path lies in .nimbra/: ./.nimbra"},
      {"../elsewhere", "layout path ../elsewhere"},
      {"/tmp", "layout path /tmp"},
  };
  for (const auto& [projects, message] : refused) {
    // The settings are rewritten under a running harness and no vault is reopened, so the command
    // has to take the layout from the file at each call.
    write_text(h.root / ".nimbra" / "settings.json", settings_with_projects(projects));
    EXPECT_EQ(h.error("delete_area_from_projects", {{"name", "trash"}, {"force", true}}), message) << projects;
    EXPECT_EQ(h.error("delete_area_from_projects", {{"name", "Haus"}, {"force", true}}), message) << projects;
  }
  EXPECT_TRUE(fs::exists(h.root / ".nimbra" / "trash" / "keep"));
  EXPECT_TRUE(fs::exists(h.tmp.path() / "elsewhere" / "Haus" / "x.md"));

  // A layout of the vault's own naming is followed.
  write_text(h.root / ".nimbra" / "settings.json", settings_with_projects("Projects"));
  fs::create_directories(h.root / "Projects" / "Haus");
  // The folder is empty, so it goes without force. That it is found at all shows that the name
  // from the settings was used in place of the default.
  EXPECT_EQ(h.ok("delete_area_from_projects", {{"name", "Haus"}, {"force", false}})["projectsDirRemoved"], true);
  EXPECT_FALSE(fs::exists(h.root / "Projects" / "Haus"));
}

TEST(DeleteToOsTrash, RefusesWhatIsNotAnEntryOfTheVault) {
  VaultHarness h;
  const std::string r = h.root.string();
  write_text(h.root / ".nimbra" / "settings.json", "{}");
  write_text(h.tmp.path() / "outside" / "x.md", "x");
  fs::create_directory_symlink(h.tmp.path() / "outside", h.root / "Escape");
  // Each row has its own reason: a missing entry, the root in two spellings, the program's folder
  // and a file in it, a path with "..", and a file reached through a link that leads out. The
  // messages for .nimbra give the path without its leading "./".
  const std::pair<std::string, std::string> refused[] = {
      {"missing.md", "file not found: " + r + "/missing.md"},
      {"", "the vault root cannot be moved to the OS trash"},
      {"./", "the vault root cannot be moved to the OS trash"},
      {".nimbra", ".nimbra/ cannot be moved to the OS trash: " + r + "/.nimbra"},
      {"./.nimbra/settings.json", ".nimbra/ cannot be moved to the OS trash: " + r + "/.nimbra/settings.json"},
      {"../outside/x.md", "path traversal is not allowed"},
      {"Escape/x.md", "path leaves the vault: " + r + "/Escape/x.md"},
  };
  for (const auto& [path, message] : refused)
    EXPECT_EQ(h.error("delete_to_os_trash", {{"path", path}}), message) << path;
  // Files that really exist lie behind the refused paths, so a move in spite of the message would
  // be noticed here.
  EXPECT_TRUE(fs::exists(h.root / ".nimbra" / "settings.json"));
  EXPECT_TRUE(fs::exists(h.tmp.path() / "outside" / "x.md"));
}

TEST(DeleteToOsTrash, MovesFilesFoldersAndLinksToTheDesktopTrash) {
  VaultHarness h;
  // The desktop trash of a home on the vault's file system, never the user's.
  const fs::path home = h.tmp.path() / "home";
  const fs::path data = home / ".local" / "share";
  fs::create_directories(data);
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv data_env("XDG_DATA_HOME", data.string());
  // GLib reads both once per process; when an earlier test fixed them, this
  // test runs only in a process of its own (as ctest runs it).
  if (fs::path(g_get_home_dir()) != home || fs::path(g_get_user_data_dir()) != data)
    GTEST_SKIP() << "GLib already fixed its home folder in this process";

  write_text(h.root / "Notiz.md", "note");
  write_text(h.root / "Ordner" / "a.md", "a");
  write_text(h.tmp.path() / "outside" / "target.md", "target");
  // The link leads to a file outside the vault. Unlike a path that goes on through a link, the
  // link is an entry of the vault and may be trashed, while its target has to stay.
  fs::create_symlink(h.tmp.path() / "outside" / "target.md", h.root / "Link.md");

  for (const char* path : {"Notiz.md", "./Ordner", "Link.md"}) {
    EXPECT_EQ(h.ok("delete_to_os_trash", {{"path", path}}), nullptr) << path;
  }
  // The desktop trash keeps each item under files/ and a record named after it, with .trashinfo
  // added, under info/. The names are free in this new trash, so the items keep them unchanged.
  const fs::path trash = data / "Trash";
  EXPECT_EQ(read_text(trash / "files" / "Notiz.md"), "note");
  EXPECT_EQ(read_text(trash / "files" / "Ordner" / "a.md"), "a");
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "Link.md"));
  for (const char* name : {"Notiz.md", "Ordner", "Link.md"}) {
    // symlink_status is needed for Link.md: its target still exists, so a plain exists() on a link
    // left behind would answer for the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.root / name))) << name;
    const auto info = read_text(trash / "info" / (std::string(name) + ".trashinfo"));
    // The record holds the original place, which a later restore needs. Such paths are
    // percent-encoded, so this plain comparison works only while the names and the temporary path
    // need no escaping.
    EXPECT_NE(info.find("Path=" + (h.root / name).string()), std::string::npos) << info;
  }
  EXPECT_EQ(read_text(h.tmp.path() / "outside" / "target.md"), "target");
}

}  // namespace
}  // namespace nimbra::testing
