/*
 * Checks project templates, files named project_<stem>.<locale>.md in one folder of the vault,
 * from file name parsing up to the commands that list, create, duplicate, reset and delete them.
 * Each command test starts from a temporary vault whose settings carry a locale and whose folder
 * already holds the built-in files. It then adds files by hand, calls a command by name and
 * compares the reply and the files left on disk, partly against golden copies.
 */
#include "templates/project_templates.hpp"

#include <gtest/gtest.h>

#include "nb_core/quote.hpp"
#include "settings/vault_init.hpp"
#include "support/tree_snapshot.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::project_templates {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const fs::path kGolden = fs::path(NIMBRA_TESTS_DIR) / "data/project_templates";

// The constructor saves the settings and then fills the template folder, so a test starts with the
// built-ins on disk. The locale passed here reaches the commands through the settings file. A
// failed setup throws, which stops the test before its checks could mislead.
struct TemplateVault : testing::VaultHarness {
  fs::path folder = folder_in(root);
  explicit TemplateVault(std::string locale = "en") {
    vault_init::VaultSettings s;
    s.locale = std::move(locale);
    if (!vault_init::save_settings(root, s)) throw std::runtime_error("saving settings");
    if (!ensure_complete(*nb_core::VaultDir::open(root), folder)) throw std::runtime_error("ensure_complete");
  }
  std::string text(const std::string& name) { return read_text(folder / name); }
  void file(const std::string& name, std::string_view text) { write_text(folder / name, text); }
};

TEST(BuiltInTemplates, AreWrittenByteForByteAndResetBackToTheirText) {
  TemplateVault v;
  const auto golden = testing::tree_snapshot(kGolden);
  // Two stems, minimal and npm, in five locales each. Pinning the count keeps an empty or
  // incomplete golden folder from matching an equally empty result.
  ASSERT_EQ(golden.size(), 10u);
  EXPECT_EQ(testing::tree_snapshot(v.folder), golden);

  v.file("project_npm.en.md", "edited");
  fs::remove(v.folder / "project_minimal.fr.md");
  v.file("project_npm.xx.md", "mine");
  // A second run restores the deleted file but does not rewrite the existing ones; bringing an
  // edited built-in back takes the reset command below.
  ASSERT_TRUE(ensure_complete(*nb_core::VaultDir::open(v.root), v.folder));
  EXPECT_EQ(v.text("project_npm.en.md"), "edited");  // an edited built-in stays as edited
  EXPECT_EQ(v.text("project_minimal.fr.md"), read_text(kGolden / "project_minimal.fr.md"));

  v.ok("reset_project_template", {{"stem", "npm"}});
  EXPECT_EQ(v.text("project_npm.en.md"), read_text(kGolden / "project_npm.en.md"));
  EXPECT_EQ(v.text("project_npm.xx.md"), "mine");  // other locales of the stem stay
  EXPECT_EQ(v.error("reset_project_template", {{"stem", "mine"}}), "not a default template");
}

TEST(ListProjectTemplates, OneEntryPerStemWithTheTitleOfTheVaultLocale) {
  TemplateVault v("de");
  // This stem exists in English alone, so with a German vault its title and path fall back to the
  // English file. The next two files have no locale or no stem and must not show up, which leaves
  // minimal, npm and plan.
  v.file("project_plan.en.md", "---\ntitle: 'Weekly plan'\n---\nbody");
  v.file("project_x.md", "no template name");
  v.file("project_.en.md", "no stem");
  auto list = v.ok("list_project_templates");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0],
            nlohmann::ordered_json::parse(R"({"stem":"minimal","title":"Minimal","locales":["da","de","en","es","fr"],
              "isDefault":true,"path":".nimbra/templates/project_minimal.de.md"})"));
  EXPECT_EQ(list[1]["title"], "Natürliches Planungsmodell");
  EXPECT_EQ(list[2]["stem"], "plan");
  EXPECT_EQ(list[2]["title"], "Weekly plan");
  EXPECT_EQ(list[2]["isDefault"], false);
  EXPECT_EQ(list[2]["path"], ".nimbra/templates/project_plan.en.md");
}

TEST(CreateProjectTemplate, MakesAFreeStemFromTheTitle) {
  TemplateVault v("de");
  auto first = v.ok("create_project_template", {{"title", "  Neues Projekt "}});
  EXPECT_EQ(first["stem"], "neues_projekt");
  EXPECT_EQ(first["title"], "Neues Projekt");
  EXPECT_EQ(first["locales"], nlohmann::ordered_json::array({"de"}));
  // The stem is taken now, so a number is added after a hyphen. Slugs turn hyphens into
  // underscores, so the numbered form differs from what a title alone would give.
  EXPECT_EQ(v.ok("create_project_template", {{"title", "Neues Projekt"}})["stem"], "neues_projekt-2");
  // The placeholder stays literal in the stored template. The heading follows the vault locale
  // where a text for it exists: German gets its own, while French below gets the English one.
  EXPECT_EQ(v.text("project_neues_projekt.de.md"), "---\ntitle: Neues Projekt\n---\n# {display_name}\n\n## Ergebnis\n");

  TemplateVault fr("fr");
  fr.ok("create_project_template", {{"title", "Plan"}});
  EXPECT_EQ(fr.text("project_plan.fr.md"), "---\ntitle: Plan\n---\n# {display_name}\n\n## Outcome\n");
}

TEST(Slugify, KeepsLettersAndDigitsAndFoldsGermanLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Neues Projekt", "neues_projekt"}, {"!!!", "template"},        {"Stra\u00dfe", "strase"},
      {"\u00dcber-Plan", "uber_plan"},    {"  a -- b__c  ", "a_b_c"}, {"_x_", "x"},
      {"Caf\u00e9 2", "caf_2"},           {"", "template"},           {"\u00c4RGER", "arger"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;
}

TEST(DuplicateProjectTemplate, CopiesEveryLocaleWithTheSuffixedTitle) {
  TemplateVault v;
  // The suffix is trimmed, then joined to the title with a space and to the stem as a slug with an
  // underscore.
  auto copy = v.ok("duplicate_project_template", {{"stem", "npm"}, {"copySuffix", " Kopie "}});
  EXPECT_EQ(copy["stem"], "npm_kopie");
  EXPECT_EQ(copy["title"], "Natural Planning Model Kopie");
  EXPECT_EQ(copy["locales"].size(), 5u);
  // The search starts at 4, past the opening "---\n", so it finds the closing fence; adding 4
  // skips that too. What remains is the body, which the copy must keep unchanged under its new
  // front matter.
  const std::string en = read_text(kGolden / "project_npm.en.md");
  EXPECT_EQ(v.text("project_npm_kopie.en.md"),
            "---\ntitle: Natural Planning Model Kopie\n---\n" + en.substr(en.find("---\n", 4) + 4));

  v.file("project_bare.en.md", "no front matter\n");
  // Without front matter the stem serves as the title, and the copy gains a front matter block
  // above the old text.
  v.ok("duplicate_project_template", {{"stem", "bare"}, {"copySuffix", "2"}});
  EXPECT_EQ(v.text("project_bare_2.en.md"), "---\ntitle: bare 2\n---\nno front matter\n");
  EXPECT_EQ(v.error("duplicate_project_template", {{"stem", "none"}, {"copySuffix", "x"}}), "template not found");
}

TEST(DeleteProjectTemplate, RemovesEveryLocaleButNeverABuiltIn) {
  TemplateVault v;
  v.file("project_plan.en.md", "a");
  v.file("project_plan.de.md", "b");
  // The stem planb begins with plan, so deleting by a bare name prefix would take this file as
  // well.
  v.file("project_planb.de.md", "c");
  v.ok("delete_project_template", {{"stem", "plan"}});
  EXPECT_FALSE(fs::exists(v.folder / "project_plan.en.md"));
  EXPECT_FALSE(fs::exists(v.folder / "project_plan.de.md"));
  EXPECT_TRUE(fs::exists(v.folder / "project_planb.de.md"));
  // Deleting a stem that has no files counts as success, unlike duplicating one, which is an
  // error.
  v.ok("delete_project_template", {{"stem", "never-there"}});
  EXPECT_EQ(v.error("delete_project_template", {{"stem", "npm"}}),
            "cannot delete a default template \u2014 reset it instead");
  EXPECT_TRUE(fs::exists(v.folder / "project_npm.en.md"));
}

TEST(TemplateNames, StemsAndLocalesThatAreNoPlainNamesAreRefused) {
  TemplateVault v;
  // This file lies one level above the template folder, where a stem with ".." points. The
  // snapshot taken next and compared after the loop shows that a refused call changes nothing in
  // the vault.
  write_text(v.root / ".nimbra/project_escape.en.md", "outside the folder");
  const auto before = testing::tree_snapshot(v.root);
  // The explicit length 3 keeps the NUL byte; built from the bare literal, the string would end
  // after "a".
  const std::vector<std::string> stems = {"../project_escape", "a/b", "..", ".hidden", std::string("a\0b", 3)};
  for (const std::string& stem : stems) {
    const std::string want = "invalid template stem: " + nb_core::quoted(stem);
    EXPECT_EQ(v.error("duplicate_project_template", {{"stem", stem}, {"copySuffix", "x"}}), want);
    EXPECT_EQ(v.error("delete_project_template", {{"stem", stem}}), want);
  }
  EXPECT_EQ(testing::tree_snapshot(v.root), before);
  // A locale in the settings file is read as one of the page's languages, so
  // a hostile one never reaches a file name.
  vault_init::VaultSettings s;
  s.locale = "../../Notes";
  ASSERT_TRUE(vault_init::save_settings(v.root, s));
  auto made = v.ok("create_project_template", {{"title", "Plan"}});
  EXPECT_TRUE(made["path"].get<std::string>().starts_with(".nimbra/templates/project_plan.")) << made.dump();
  EXPECT_FALSE(fs::exists(v.root / ".." / "Notes"));
}

TEST(TemplateTitles, ALineBreakIsFoldedSoTheFrontMatterStaysWhole) {
  TemplateVault v;
  // The breaks and the spaces around them become single spaces. Left alone, the last line "---"
  // would close the front matter early and push the rest into the body.
  auto made = v.ok("create_project_template", {{"title", "First line\r\n\n  second line\n---"}});
  EXPECT_EQ(made["title"], "First line second line ---");
  EXPECT_EQ(v.text("project_first_line_second_line.en.md"),
            "---\ntitle: First line second line ---\n---\n# {display_name}\n\n## Outcome\n");
  auto copy = v.ok("duplicate_project_template", {{"stem", "minimal"}, {"copySuffix", "A\nB"}});
  EXPECT_EQ(copy["title"], "Minimal A B");
}

TEST(TemplateFiles, NamesFrontMatterAndTitleAreReadAsWritten) {
  // The locale is the last dotted piece before .md, so a stem may itself contain dots. The names
  // refused below lack a locale, a stem, a locale after the dot, the prefix and the .md ending, in
  // that order.
  EXPECT_EQ(parse_template_filename("project_my.plan.en.md"), (TemplateName{"my.plan", "en"}));
  for (const char* no : {"project_plan.md", "project_.en.md", "project_a..md", "plan.en.md", "project_a.en.txt"})
    EXPECT_FALSE(parse_template_filename(no)) << no;

  // Fences may have spaces around them and a carriage return. The front part is returned raw,
  // quotes included; parse_frontmatter_title then strips the quotes and the spaces inside them.
  auto s = split_frontmatter(" --- \r\ntitle: \" Quoted \"\nother: 1\n---  \nbody\n");
  ASSERT_TRUE(s.front);
  EXPECT_EQ(*s.front, "title: \" Quoted \"\nother: 1\n");
  EXPECT_EQ(s.body, "body\n");
  EXPECT_EQ(parse_frontmatter_title(*s.front), "Quoted");
  // Without a closing fence there is no front matter and the whole text is body, so nothing of the
  // note is lost.
  EXPECT_FALSE(split_frontmatter("---\nnever closed\n").front);
  EXPECT_EQ(split_frontmatter("---\nnever closed\n").body, "---\nnever closed\n");
  // The empty first title is passed over, the capitalised key and the one with a space before the
  // colon do not count, and the indented last line wins with its value trimmed.
  EXPECT_EQ(parse_frontmatter_title("title:\nTitle: no\ntitle : no\n  title: yes "), "yes");
  EXPECT_FALSE(parse_frontmatter_title("name: x"));
}

}  // namespace
}  // namespace nimbra::project_templates
