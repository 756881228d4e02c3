/*
 * Runs the commands that detect, offer and perform the move of an old vault layout to the numbered
 * PARA folders, each time on a real temporary vault. Detection looks at what lies on disk, so
 * several tests call it again after a migration to see what is left. A migration is a sequence of
 * moves, each with its own backup and link rewriting, and the stored layout paths follow the moves
 * that succeeded. A failing move is undone alone and ends the sequence.
 */
#include "templates/migration.hpp"

#include <gtest/gtest.h>

#include "nb_core/write_fault.hpp"

#include "support/live_vault.hpp"
#include "support/tree_snapshot.hpp"

namespace nimbra::migration {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The folder is a string literal set by the build, so the fixtures are found whatever the working
// directory is.
const fs::path kFixtures = fs::path(NIMBRA_TESTS_DIR) / "data/migration";

// The vault's tree without the program's own folder.
std::map<std::string, std::string> user_tree(const fs::path& root) {
  auto tree = testing::tree_snapshot(root);
  // Backups and settings appear in this folder during a run and are not part of the expected
  // trees. The slash in the prefix keeps a user's folder that merely begins with the same name.
  std::erase_if(tree, [](const auto& e) { return e.first == ".nimbra" || e.first.starts_with(".nimbra/"); });
  return tree;
}

std::vector<std::string> markdown_files(const fs::path& dir) {
  std::vector<std::string> out;
  // The ending is compared with case, so "Home.MD" would not be listed. The expected trees hold
  // the name the migration gives it, "Home.md".
  for (const auto& [rel, what] : testing::tree_snapshot(dir))
    if (rel.ends_with(".md") && what.starts_with("file")) out.push_back(rel);
  // The list is compared element by element with the indexed paths, so the order has to be fixed.
  std::sort(out.begin(), out.end());
  return out;
}

// Every fixture has a "before" and an "after" tree. The test migrates a copy of the first and
// compares the report, the files on disk and the index with the second.
TEST(MigrateToPara, EachLegacyFixtureEndsAsItsExpectedParaTree) {
  struct Case {
    const char* fixture;
    std::vector<std::string> moves;  // "kind from -> to", in the order done
    size_t links;
  };
  // The order matters, as some moves depend on earlier ones: in the first case "Bereiche" must be
  // renamed before Beruf.md can be nested under "02_Bereiche".
  const std::vector<Case> cases = {
      {"legacy",
       {"folderrename Projekte -> 01_Projekte", "folderrename Resources -> 03_Referenzen",
        "folderrename Archive -> 04_Archiv", "folderrename Someday-Maybe -> 01_Projekte/Someday-Maybe",
        "somedayfile Someday-Maybe.md -> 01_Projekte/Someday-Maybe/Someday-Single-Actions.md",
        "folderrename Bereiche -> 02_Bereiche",
        "areafileintofolder 02_Bereiche/Beruf.md -> 02_Bereiche/Beruf/Beruf.md"},
       2},
      {"pre_someday",
       {"folderrename 05_Someday-Maybe -> 01_Projekte/Someday-Maybe",
        "somedayfile 05_Someday-Maybe.md -> 01_Projekte/Someday-Maybe/Someday-Single-Actions.md",
        "areafileintofolder 02_Bereiche/Health.md -> 02_Bereiche/Health/Health.md",
        "areafileintofolder 02_Bereiche/Home.MD -> 02_Bereiche/Home/Home.md"},
       1},
      {"para", {"areafileintofolder 02_Bereiche/Familie.md -> 02_Bereiche/Familie/Familie.md"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    testing::LiveVault v(/*watch=*/false);
    // Copies the content of "before" into the existing vault folder, so the fixture itself is
    // never changed.
    fs::copy(kFixtures / c.fixture / "before", v.root, fs::copy_options::recursive);
    v.h.ok("scan_vault");
    auto report = v.h.ok("migrate_to_para");
    std::vector<std::string> moves;
    for (const auto& m : report["moves"])
      moves.push_back(m["kind"].get<std::string>() + " " + m["from"].get<std::string>() + " -> " +
                      m["to"].get<std::string>());
    // Area notes are nested in the order the folder gives them.
    std::sort(std::find_if(moves.begin(), moves.end(), [](const auto& m) { return m.starts_with("areafile"); }),
              moves.end());
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(report["totalLinksRewritten"], c.links);
    // One backup per move, seven for the first fixture, each with its manifest.
    ASSERT_EQ(report["backups"].size(), c.moves.size());
    for (const auto& b : report["backups"]) EXPECT_TRUE(fs::exists(fs::path(b.get<std::string>()) / "_manifest.json"));

    EXPECT_EQ(user_tree(v.root), testing::tree_snapshot(kFixtures / c.fixture / "after"));
    EXPECT_EQ(v.indexed_paths(), markdown_files(kFixtures / c.fixture / "after"));
    // A single event announces the whole migration, however many moves it made.
    EXPECT_EQ(v.h.app.events_named("vault:files-changed").size(), 1u);
    EXPECT_EQ(v.h.ok("detect_legacy_layout")["eligible"], false);
  }
}

TEST(MigrateToPara, LayoutPathsOfTheSettingsFollowTheMovedFolders) {
  testing::LiveVault v(false);
  fs::copy(kFixtures / "legacy/before", v.root, fs::copy_options::recursive);
  vault_init::VaultSettings s;
  s.paths = nb_core::vault::VaultPaths::legacy();
  // A custom path inside a moved folder, to show that paths are rewritten by their leading folder
  // and not only when they equal it.
  s.paths.inbox = "Projekte/Inbox.md";
  ASSERT_TRUE(vault_init::save_settings(v.root, s));
  v.h.ok("migrate_to_para");
  auto after = vault_init::load_settings(v.root);
  ASSERT_TRUE(after);
  auto want = nb_core::vault::VaultPaths::defaults();
  // Everything else ends at the defaults, so just the inbox has to be adjusted in the expected
  // value.
  want.inbox = "01_Projekte/Inbox.md";
  EXPECT_EQ(after->paths, want);
}

// Three moves are due. "Projekte" succeeds, the someday note fails while its link is being
// rewritten, and "Bereiche" is never begun.
TEST(MigrateToPara, AFailedMoveIsRolledBackAndStopsTheMigration) {
  testing::LiveVault v(false);
  v.h.tmp.file("vault/Projekte/P.md", "p\n");
  v.h.tmp.file("vault/Someday-Maybe.md", "- [ ] one day\n");
  v.h.tmp.file("vault/Links.md", "[[Someday-Maybe]]\n");
  v.h.tmp.file("vault/Bereiche/B.md", "b\n");
  vault_init::VaultSettings s;
  s.paths = nb_core::vault::VaultPaths::legacy();
  // The settings are saved before the fault is in place. They hold the legacy paths, so the checks
  // at the end can tell which ones were followed.
  ASSERT_TRUE(vault_init::save_settings(v.root, s));
  // The rewritten link note cannot be written: the disk is full.
  nb_core::fs::set_write_fault(
      [](std::string_view bytes) { return bytes == "[[Someday-Single-Actions]]\n" ? ENOSPC : 0; });
  // The fault picks its write by content: only the bytes of the rewritten Links.md fail, and 0
  // lets every other write through, backups and settings included.
  auto error = v.h.error("migrate_to_para");
  // Cleared right after the call, because the fault stays in force until it is replaced and the
  // test goes on to save settings.
  nb_core::fs::set_write_fault(nullptr);
  // The message keeps the reason and says what the failure left.
  const std::string head = "migrating " + (v.root / "Someday-Maybe.md").string() + " \u2192 " +
                           (v.root / "01_Projekte/Someday-Maybe/Someday-Single-Actions.md").string() +
                           ": operation rolled back: write " + (v.root / "Links.md").string() + " failed: ";
  EXPECT_TRUE(error.starts_with(head)) << error;
  // The reason is searched for on its own, so that the exact form of the system's message between
  // head and tail is left open.
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with("(this move was undone; these earlier moves stay done: Projekte \u2192 01_Projekte)"))
      << error;
  // Progress was told for each move begun.
  auto progress = v.h.app.events_named("migration:progress");
  // Two events for three planned moves, since the third was not begun. "done" counts the moves
  // finished before the one announced, hence 1 for the second.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].second["from"], "Projekte");
  EXPECT_EQ(progress[1].second["done"], 1);
  EXPECT_EQ(progress[1].second["to"], "01_Projekte/Someday-Maybe/Someday-Single-Actions.md");

  EXPECT_EQ(read_text(v.root / "01_Projekte/P.md"), "p\n");  // the move before it stays done
  EXPECT_EQ(read_text(v.root / "Someday-Maybe.md"), "- [ ] one day\n");
  EXPECT_EQ(read_text(v.root / "Links.md"), "[[Someday-Maybe]]\n");
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/Someday-Maybe/Someday-Single-Actions.md"));
  EXPECT_TRUE(fs::exists(v.root / "Bereiche/B.md"));  // nothing after the failure ran
  size_t backups = 0;
  for (const auto& e : fs::directory_iterator(v.root / ".nimbra/backups")) backups += fs::is_directory(e) ? 1 : 0;
  // The move that was undone had already made its backup, and that is kept beside the one of the
  // finished move.
  EXPECT_EQ(backups, 2u);
  auto settings = vault_init::load_settings(v.root);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->paths.projects, "01_Projekte");  // the done move is followed, the others not
  EXPECT_EQ(settings->paths.someday_file, "Someday-Maybe.md");
  EXPECT_EQ(settings->paths.areas, "Bereiche");

  auto detection = v.h.ok("detect_legacy_layout");
  // "Projekte" is gone and only "01_Projekte" remains, so no old folder stands next to its new
  // one. The rest can be migrated in a second run.
  EXPECT_EQ(detection["eligible"], true);
  EXPECT_EQ(detection["mixedState"], false);
  EXPECT_EQ(detection["legacyPathsPresent"], nlohmann::ordered_json({"Bereiche", "Someday-Maybe.md"}));

  // The next start seeds no PARA folder over what the migration has still to
  // move, even with the PARA layout in the settings, so it is offered again.
  settings->paths = nb_core::vault::VaultPaths::defaults();
  // Puts the full PARA layout into the settings, the situation in which seeding would otherwise
  // create every folder of it.
  ASSERT_TRUE(vault_init::save_settings(v.root, *settings));
  v.h.ok("seed_para_layout");
  EXPECT_FALSE(fs::exists(v.root / "02_Bereiche"));
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/Someday-Maybe/Someday-Single-Actions.md"));
  // "Resources" was not in this vault, so its successor blocks nothing and is seeded as usual.
  EXPECT_TRUE(fs::exists(v.root / "03_Referenzen"));
  // An empty "02_Bereiche" next to "Bereiche" would have made the state mixed and withdrawn the
  // offer.
  EXPECT_EQ(v.h.ok("detect_legacy_layout")["eligible"], true);
}

TEST(DetectLegacyLayout, TellsEligibleFromMixedInDetectionOrder) {
  struct Case {
    std::vector<std::string> present;  // trailing '/' for a folder
    bool eligible, mixed;
    std::vector<std::string> legacy;
  };
  // Mixed means that an old item and its own target both exist, as "Projekte" with "01_Projekte"
  // do. Two old names for the same target are not mixed. The legacy list has a fixed order, so
  // "Bereiche" comes before "Resources" although the row names it last.
  const std::vector<Case> cases = {
      {{"Projekte/", "Resources/", "Bereiche/"}, true, false, {"Projekte", "Bereiche", "Resources"}},
      {{"Projekte/", "01_Projekte/", "Archive/"}, false, true, {"Projekte", "Archive"}},
      {{"Someday-Maybe.md"}, true, false, {"Someday-Maybe.md"}},
      {{"Someday-Maybe/", "05_Someday-Maybe/"}, true, false, {"Someday-Maybe", "05_Someday-Maybe"}},
      {{"05_Someday-Maybe.md", "01_Projekte/Someday-Maybe/Someday-Single-Actions.md"},
       false,
       true,
       {"05_Someday-Maybe.md"}},
      {{"01_Projekte/", "02_Bereiche/"}, false, false, {}},
  };
  for (const auto& c : cases) {
    testing::VaultHarness h;
    for (const auto& p : c.present) {
      if (p.ends_with('/')) h.tmp.dir(fs::path("vault") / p);
      else h.tmp.file(fs::path("vault") / p);
    }
    auto d = h.ok("detect_legacy_layout");
    EXPECT_EQ(d["eligible"], c.eligible) << c.present[0];
    EXPECT_EQ(d["mixedState"], c.mixed) << c.present[0];
    EXPECT_EQ(d["legacyPathsPresent"], nlohmann::ordered_json(c.legacy)) << c.present[0];
    EXPECT_EQ(d["userDismissed"], false);
  }
}

TEST(MigrateToPara, BothSomedayFoldersLeaveTheSecondInPlace) {
  testing::LiveVault v(false);
  v.h.tmp.file("vault/Someday-Maybe/a.md", "a");
  v.h.tmp.file("vault/05_Someday-Maybe/b.md", "b");
  auto report = v.h.ok("migrate_to_para");
  // Both folders would go to "01_Projekte/Someday-Maybe". The first takes the place and the second
  // is left alone without an error, so nothing is merged or overwritten.
  ASSERT_EQ(report["moves"].size(), 1u);
  EXPECT_EQ(report["moves"][0]["from"], "Someday-Maybe");
  EXPECT_TRUE(fs::exists(v.root / "01_Projekte/Someday-Maybe/a.md"));
  EXPECT_TRUE(fs::exists(v.root / "05_Someday-Maybe/b.md"));
  // The folder left behind now stands next to its target, which counts as mixed, so no further
  // migration is offered for it.
  EXPECT_EQ(v.h.ok("detect_legacy_layout")["mixedState"], true);
}

TEST(DismissMigrationOffer, IsStoredInTheSettings) {
  testing::VaultHarness h;
  h.tmp.dir("vault/Projekte");
  EXPECT_TRUE(h.ok("dismiss_migration_offer").is_null());
  EXPECT_EQ(h.ok("detect_legacy_layout")["userDismissed"], true);
  auto s = vault_init::load_settings(h.root);
  ASSERT_TRUE(s);
  // Read back from the saved settings, which shows that the choice is on disk and not just held in
  // memory.
  EXPECT_TRUE(s->migration.never_offer_para_migration);

  h.state.close_vault();
  EXPECT_EQ(h.error("detect_legacy_layout"), "no vault open");
  EXPECT_EQ(h.error("migrate_to_para"), "no vault open");
}

// The page reads both replies by key; their order is still the records' own.
TEST(MigrationReplies, KeepTheRecordsKeyOrder) {
  testing::LiveVault v(false);
  v.h.tmp.file("vault/Projekte/p.md", "p");
  v.h.tmp.file("vault/Bereiche/Haus/b.md", "b");
  v.h.ok("dismiss_migration_offer");
  // Comparing the dumped text fixes the order of the keys, and with it the detection order of the
  // legacy paths.
  EXPECT_EQ(
      v.h.ok("detect_legacy_layout").dump(),
      R"({"eligible":true,"mixedState":false,"legacyPathsPresent":["Projekte","Bereiche"],"userDismissed":true})");
  auto report = v.h.ok("migrate_to_para");
  // Backup folders carry a time in their names.
  for (auto& b : report["backups"]) b = "B";
  // No area note lies directly in "Bereiche", so the report has the two folder renames and nothing
  // more.
  EXPECT_EQ(report.dump(),
            R"({"moves":[{"from":"Projekte","to":"01_Projekte","kind":"folderrename","linksRewritten":0},)"
            R"({"from":"Bereiche","to":"02_Bereiche","kind":"folderrename","linksRewritten":0}],)"
            R"("totalLinksRewritten":0,"backups":["B","B"]})");
}

}  // namespace
}  // namespace nimbra::migration
