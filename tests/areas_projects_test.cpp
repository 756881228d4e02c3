/*
 * Runs the commands that create areas and projects and list areas on a temporary vault, and checks
 * their replies, the files they leave and the errors. An area is a folder of the same name under
 * 01_Projekte and 02_Bereiche; a project is created below the first of these, so most project
 * tests create an area beforehand. Settings decide which notes are written, under which names and
 * in which language. Refused or failed commands must leave no new folders behind.
 */
#include "templates/areas_projects.hpp"

#include <gtest/gtest.h>

#include "support/tree_snapshot.hpp"
#include "support/vault_harness.hpp"
#include "templates/project_templates.hpp"

namespace nimbra::scaffold {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A vault with the project templates in place. `settings` is the test's own copy: a change to it
// reaches the commands only after save().
struct AreaVault : testing::VaultHarness {
  vault_init::VaultSettings settings;
  AreaVault() {
    // The base class is built first, so `root` can be used here. Failures throw because
    // googletest's fatal assertions cannot be used in a constructor.
    if (!project_templates::ensure_complete(*nb_core::VaultDir::open(root), project_templates::folder_in(root)))
      throw std::runtime_error("templates");
  }
  void save() {
    if (!vault_init::save_settings(root, settings)) throw std::runtime_error("saving settings");
  }
  void locale(const std::string& l) {
    settings.locale = l;
    // Replaces the whole `new_project` group, so a test that also changes its task options has to
    // call locale() first.
    settings.templates.new_project = vault_init::ProjectTemplateSettings::for_locale(l);
    save();
  }
  nlohmann::ordered_json project(const std::string& area, const std::string& name,
                                 nlohmann::ordered_json stem = nullptr) {
    // A null stem asks for the default template of the settings; an empty string does not, it
    // counts as a stem.
    return ok("create_project", {{"area", area}, {"name", name}, {"templateStem", stem}});
  }
  std::string project_error(const std::string& area, const std::string& name, nlohmann::ordered_json stem = nullptr) {
    return error("create_project", {{"area", area}, {"name", name}, {"templateStem", stem}});
  }
};

TEST(CreateArea, MakesBothFoldersAndTheNoteTheSettingsAskFor) {
  AreaVault v;
  // The blanks around the name are dropped before it becomes a folder name. `areaNote` is null
  // because the settings ask for no note yet.
  EXPECT_EQ(v.ok("create_area", {{"name", " Gesundheit "}}),
            nlohmann::ordered_json::parse(
                R"({"projectsDir":"01_Projekte/Gesundheit","areasDir":"02_Bereiche/Gesundheit","areaNote":null})"));
  EXPECT_TRUE(fs::is_directory(v.root / "01_Projekte/Gesundheit"));
  EXPECT_TRUE(fs::is_empty(v.root / "02_Bereiche/Gesundheit"));

  // `{name}` keeps the name as given, `{display_name}` turns underscores into blanks: Haus_und_Hof
  // gives the file Haus_und_Hof.md with the heading "Haus und Hof".
  v.settings.templates.new_area = {true, "{name}.md", "# {display_name}\n"};
  v.save();
  auto made = v.ok("create_area", {{"name", "Haus_und_Hof"}});
  EXPECT_EQ(made["areaNote"], "02_Bereiche/Haus_und_Hof/Haus_und_Hof.md");
  EXPECT_EQ(read_text(v.root / "02_Bereiche/Haus_und_Hof/Haus_und_Hof.md"), "# Haus und Hof\n");
}

TEST(CreateArea, RefusesATakenNameOrABadOneAndUndoesAFailedNote) {
  AreaVault v;
  // Only one of the two folders exists, which is enough for the name to count as taken.
  v.tmp.dir("vault/02_Bereiche/Haus");
  const auto before = testing::tree_snapshot(v.root);
  EXPECT_EQ(v.error("create_area", {{"name", "Haus"}}), "area_exists");
  EXPECT_EQ(v.error("create_area", {{"name", "a/b"}}),
            "Name enthält unerlaubte Zeichen. Verboten: / \\ < > : \" | ? * sowie Steuerzeichen.");
  EXPECT_EQ(testing::tree_snapshot(v.root), before);

  // The area name itself is valid here, so it is the note's file name that fails the command;
  // neither area folder may remain.
  v.settings.templates.new_area = {true, "../{name}.md", ""};
  v.save();
  EXPECT_EQ(v.error("create_area", {{"name", "Garten"}}), "ungültiger Template-Dateiname: \"../Garten.md\"");
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/Garten"));
  EXPECT_FALSE(fs::exists(v.root / "02_Bereiche/Garten"));
}

const fs::path kNotes = fs::path(NIMBRA_TESTS_DIR) / "data/project_notes";

TEST(CreateProject, RendersEachBuiltInTemplateIntoTheNote) {
  for (const char* stem : {"minimal", "npm"}) {
    for (const char* locale : {"de", "en", "es", "fr", "da"}) {
      // A new vault each round, since the same area and project names are used every time.
      AreaVault v;
      v.locale(locale);
      v.ok("create_area", {{"name", "Haus"}});
      auto made = v.project("Haus", "Haus_und_Hof", stem);
      // The expected text is picked by stem and locale, for example npm.de.md.
      EXPECT_EQ(read_text(v.root / "01_Projekte/Haus/Haus_und_Hof/Haus_und_Hof.md"),
                read_text(kNotes / (std::string(stem) + "." + locale + ".md")))
          << stem << "." << locale;
      EXPECT_EQ(made["tasksFile"], "01_Projekte/Haus/Haus_und_Hof/Haus_und_Hof-Tasks.md");
    }
  }
}

TEST(CreateProject, RepliesWithItsPathsAndWritesTasksFileAndAttachments) {
  AreaVault v;
  v.ok("create_area", {{"name", "Haus"}});
  EXPECT_EQ(v.project("Haus", " Dach "),
            nlohmann::ordered_json::parse(
                R"({"projectDir":"01_Projekte/Haus/Dach","noteFile":"01_Projekte/Haus/Dach/Dach.md",)"
                R"("tasksFile":"01_Projekte/Haus/Dach/Dach-Tasks.md",)"
                R"("attachmentsDir":"01_Projekte/Haus/Dach/Attachments"})"));
  EXPECT_EQ(read_text(v.root / "01_Projekte/Haus/Dach/Dach.md"), "# Dach\n\n## Outcome\n");
  EXPECT_TRUE(fs::is_directory(v.root / "01_Projekte/Haus/Dach/Attachments"));
  EXPECT_EQ(v.project_error("Haus", "Dach"), "project_exists");

  // The other project options stay as they were, so only the tasks file drops out of the reply.
  v.settings.templates.new_project.tasks.create_markdown_file = false;
  v.save();
  EXPECT_TRUE(v.project("Haus", "Keller")["tasksFile"].is_null());
}

TEST(CreateProject, FindsTheTemplateTextInItsFallbackOrder) {
  AreaVault v;
  v.ok("create_area", {{"name", "A"}});
  const fs::path folder = project_templates::folder_in(v.root);
  // The npm template exists in several languages; without the English file the German one has to
  // be chosen, not just any that is left.
  fs::remove(folder / "project_npm.en.md");
  v.project("A", "One", "npm");  // English vault: the German file is next
  EXPECT_EQ(read_text(v.root / "01_Projekte/A/One/One.md"), read_text(kNotes / "npm.de.md"));

  // The front matter between the `---` lines belongs to the template and must not reach the note.
  write_text(folder / "project_plan.fr.md", "---\ntitle: Plan\n---\nplan {name}\n");
  v.project("A", "Two", "plan");  // only another locale's file
  EXPECT_EQ(read_text(v.root / "01_Projekte/A/Two/Two.md"), "plan Two\n");

  v.settings.templates.default_project_template = "plan";
  v.save();
  v.project("A", "Three");
  EXPECT_EQ(read_text(v.root / "01_Projekte/A/Three/Three.md"), "plan Three\n");
  v.project("A", "Four", "");  // an empty stem is a stem like any other: no file, the built-in minimal
  EXPECT_EQ(read_text(v.root / "01_Projekte/A/Four/Four.md"), "# Four\n\n## Outcome\n");

  v.locale("de");
  // An unknown stem ends at the built-in minimal text too, but in the vault's language: "Ergebnis"
  // here, "Outcome" above.
  v.project("A", "Five", "unknown");
  EXPECT_EQ(read_text(v.root / "01_Projekte/A/Five/Five.md"), "# Five\n\n## Ergebnis\n");
}

TEST(CreateProject, RefusesAndRemovesTheProjectFolderOnFailure) {
  AreaVault v;
  // A folder under 02_Bereiche alone makes no area for projects, although create_area would refuse
  // its name as taken.
  v.tmp.dir("vault/02_Bereiche/OnlyNotes");
  EXPECT_EQ(v.project_error("OnlyNotes", "P"), "area_missing");
  v.ok("create_area", {{"name", "A"}});

  v.locale("en");
  // Note and tasks file both become P/P.md, so the second one finds its place taken and the
  // command fails after the project folder was made.
  v.settings.templates.new_project.tasks.filename_template = "{name}.md";  // the note's own name
  v.save();
  EXPECT_EQ(v.project_error("A", "P"),
            "Template-Zieldatei existiert bereits: " + (v.root / "01_Projekte/A/P/P.md").string());
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/A/P"));

  // The stem and locale become file names: nothing outside the templates folder is read.
  write_text(v.root / ".nimbra/project_x.en.md", "outside");
  EXPECT_EQ(v.project_error("A", "P", "../project_x"), "invalid template stem: \"../project_x\"");
  EXPECT_FALSE(fs::exists(v.root / "01_Projekte/A/P"));
  EXPECT_EQ(read_text(v.root / ".nimbra/project_x.en.md"), "outside");
}

TEST(ListAreas, NamesTheFoldersOfBothSidesOnceInByteOrder) {
  AreaVault v;
  for (const char* d : {"01_Projekte/Beruf", "01_Projekte/Someday-Maybe", "02_Bereiche/Beruf", "02_Bereiche/alpha",
                        "02_Bereiche/.hidden"})
    v.tmp.dir(fs::path("vault") / d);
  write_text(v.root / "02_Bereiche/Note.md", "");
  // A link to a folder is not listed, nor is the plain file above; a hidden folder is.
  fs::create_directory_symlink(v.root / "01_Projekte/Beruf", v.root / "02_Bereiche/Link");
  // Byte order puts '.' before capitals and capitals before small letters, so "alpha" comes last.
  // Beruf is on both sides and appears once.
  EXPECT_EQ(v.ok("list_areas"), nlohmann::ordered_json({".hidden", "Beruf", "Someday-Maybe", "alpha"}));
}

}  // namespace
}  // namespace nimbra::scaffold
