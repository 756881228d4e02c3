/*
 * Checks what planning a move reports, and refuses, before anything is moved. Each case writes
 * notes into a temporary vault, calls plan_move and inspects the resolved paths, the stem renames,
 * the notes to rewrite and the ambiguities, or the exact error text. Planning leaves the vault as
 * it is, so one vault can serve several plans in a row. The last case calls plan_stem_renames
 * directly on an opened vault.
 */
#include <gtest/gtest.h>

#include "nb_vault/move_ops.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace nb_vault::move_ops {
namespace {

using nimbra::testing::TempDir;

// `root` needs `tmp` to be constructed first. It is canonical because plans are expected to hold
// canonical absolute paths.
struct PlanVault {
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());

  // Makes plan entries comparable: the temp folder's name is cut off, and sorting removes the
  // dependence on walk order.
  std::vector<std::string> rel(const std::vector<fs::path>& files) const {
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(f.lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(PlanMove, ListsOnlyTheNotesWhoseLinksChange) {
  PlanVault v;
  v.tmp.file("Alpha.md", "# Alpha\n");
  v.tmp.file("Links.md", "see [[alpha]]\n");
  v.tmp.file("Deep/Embed.md", "![[Alpha#Intro|x]]");
  v.tmp.file("Plain.md", "Alpha is named here only in text\n");  // passes the prefilter, nothing to rewrite
  v.tmp.file("Fenced.md", "```\n[[Alpha]]\n```\n");
  // Neither link counts: one has a longer stem, and the other spells out the extension, which is
  // not treated as the stem "Alpha".
  v.tmp.file("Other.md", "[[Alphabet]] [[Alpha.md]]\n");
  v.tmp.file(".hidden/H.md", "[[Alpha]]");  // ignored folders are not walked
  v.tmp.file("node_modules/N.md", "[[Alpha]]");
  v.tmp.file("Text.txt", "[[Alpha]]");

  // The last argument is strict mode; false records ambiguities in the plan instead of failing on
  // them.
  auto plan = plan_move(v.root, "Alpha.md", "Sub/Beta.md", false);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->root, v.root);
  EXPECT_EQ(plan->from, v.root / "Alpha.md");
  EXPECT_EQ(plan->to, v.root / "Sub/Beta.md");
  // The pair holds bare stems, so the new folder Sub does not show up in it.
  EXPECT_EQ(plan->stem_renames, (StemRenames{{"Alpha", "Beta"}}));
  EXPECT_EQ(v.rel(plan->files), (std::vector<std::string>{"Deep/Embed.md", "Links.md"}));
  EXPECT_TRUE(plan->ambiguities.empty());
}

TEST(PlanMove, ChangesNoLinkWhenNoNoteStemChanges) {
  PlanVault v;
  v.tmp.file("A/Note.md", "[[Note]] [[Pic.png]] [[A]]");
  v.tmp.file("Pic.png", "");
  v.tmp.dir("B");
  // The three moves change just the folder of a note, the name of a folder, and the name of a file
  // that is not a note. [[A]] and [[Pic.png]] therefore stay as they are, although they spell the
  // renamed items.
  for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"A/Note.md", "B/Note.md"}, {"A", "C"}, {"Pic.png", "Image.png"}}) {
    auto plan = plan_move(v.root, from, to, false);
    ASSERT_TRUE(plan) << from << ": " << plan.error().message();
    EXPECT_TRUE(plan->stem_renames.empty()) << from;
    EXPECT_TRUE(plan->files.empty()) << from;
  }
}

TEST(PlanMove, RecordsAnAmbiguousStemOrFailsOnItInStrictMode) {
  PlanVault v;
  v.tmp.file("A/Plan.md", "");
  // Differs from the first note in case as well as folder, so it is a candidate only because stems
  // are compared without regard to case.
  v.tmp.file("B/plan.md", "");
  v.tmp.file("Uses.md", "[[Plan]]");
  v.tmp.file("Qualified.md", "[[B/plan]]");  // names the other note by its folder
  v.tmp.file("Mine.md", "[[A/plan]]");

  auto plan = plan_move(v.root, "A/Plan.md", "A/Roadmap.md", false);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->ambiguities.size(), 1u);
  const auto& a = plan->ambiguities[0];
  EXPECT_EQ(a.link_text, "Plan");
  EXPECT_EQ(a.candidates, (std::vector<std::string>{"A/Plan.md", "B/plan.md"}));
  EXPECT_EQ(a.chosen, "A/Plan.md");
  std::vector<std::string> appears = a.appears_in;
  std::sort(appears.begin(), appears.end());
  // Mine.md counts because its folder prefix names the note being moved; Qualified.md names the
  // other one and is left out.
  EXPECT_EQ(appears, (std::vector<std::string>{"Mine.md", "Uses.md"}));

  auto strict = plan_move(v.root, "A/Plan.md", "A/Roadmap.md", true);
  ASSERT_FALSE(strict);
  // The same move that planned with a recorded ambiguity is now an error. Its message shows an
  // empty `appears_in`, unlike the two notes listed above.
  EXPECT_EQ(strict.error().kind(), MoveError::Kind::StrictAmbiguity);
  EXPECT_EQ(strict.error().message(),
            "ambiguous wikilink in strict mode: AmbiguousLink { link_text: \"Plan\", candidates: [\"A/Plan.md\", "
            "\"B/plan.md\"], chosen: \"A/Plan.md\", appears_in: [] }");
}

TEST(PlanMove, RefusesPathsOutsideTheMovableVault) {
  PlanVault v;
  TempDir outside;
  v.tmp.file("Note.md", "");
  v.tmp.file("Taken.md", "");
  v.tmp.file(".nimbra/settings.json", "{}");
  fs::create_directory_symlink(outside.path(), v.root / "out");
  const std::string r = v.root.string();
  struct Case {
    fs::path from, to;
    std::string message;
  };
  // Messages are compared in full. `A/../Note.md` is refused for its `..` even though it would
  // lead back to a note in the vault, and an empty source stands for the vault root.
  const Case cases[] = {
      {"Missing.md", "X.md", "source not found: " + r + "/Missing.md"},
      {"Note.md", "Taken.md", "destination already exists: " + r + "/Taken.md"},
      {"Note.md", "../x.md", "invalid path: `..` not allowed in vault path: ../x.md"},
      {"A/../Note.md", "X.md", "invalid path: `..` not allowed in vault path: A/../Note.md"},
      {"Note.md", outside.path() / "x.md", "path escapes the vault: " + (outside.path() / "x.md").string()},
      {".nimbra/settings.json", "s.json",
       "invalid path: .nimbra/ cannot be involved in moves: " + r + "/.nimbra/settings.json -> " + r + "/s.json"},
      {"Note.md", ".nimbra/Note.md",
       "invalid path: .nimbra/ cannot be involved in moves: " + r + "/Note.md -> " + r + "/.nimbra/Note.md"},
      {"", "Elsewhere", "invalid path: the vault root cannot be moved: " + r},
  };
  for (const Case& c : cases) {
    auto plan = plan_move(v.root, c.from, c.to, false);
    ASSERT_FALSE(plan) << c.from;
    EXPECT_EQ(plan.error().message(), c.message) << c.from;
  }
  // A path through a link that leaves the vault lies under the root by its text;
  // the file operations of applying refuse it.
  EXPECT_TRUE(resolve_under_vault(v.root, "out/x.md"));
}

TEST(PlanMove, RefusesANoteWithLinksToRewriteThatIsNotUtf8) {
  PlanVault v;
  v.tmp.file("Alpha.md", "");
  // E9 followed by a blank is invalid UTF-8, and this note holds a real link, so the whole plan
  // fails instead of leaving the link stale.
  v.tmp.file("Latin1.md", "caf\xE9 [[Alpha]]\n");
  v.tmp.file("Latin1Plain.md", "caf\xE9 Alpha\n");  // holds the stem but no link: skipped
  auto plan = plan_move(v.root, "Alpha.md", "Beta.md", false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), (v.root / "Latin1.md").string() +
                                        ": the note is not valid UTF-8, so its links to the moved note cannot be "
                                        "rewritten");
  fs::remove(v.root / "Latin1.md");
  // Succeeds with Latin1Plain.md still there: invalid bytes matter just where a link would have to
  // be rewritten.
  EXPECT_TRUE(plan_move(v.root, "Alpha.md", "Beta.md", false));
}

TEST(PlanMove, WalksAVaultWhoseOwnFolderIsHiddenOrReachedThroughALink) {
  TempDir tmp;
  // The leading dot would exclude a folder met during the walk; the rule must not apply to the
  // starting folder itself.
  const fs::path root = fs::canonical(tmp.path()) / ".notes";
  tmp.file(".notes/Alpha.md", "");
  tmp.file(".notes/Links.md", "[[Alpha]]");
  fs::create_directory_symlink(root, tmp.path() / "vault-link");
  for (const fs::path& given : {root, tmp.path() / "vault-link"}) {
    auto plan = plan_move(given, "Alpha.md", "Beta.md", false);
    ASSERT_TRUE(plan) << plan.error().message();
    // Both spellings give the same canonical root, so the paths in the plan do not depend on how
    // the vault was reached.
    EXPECT_EQ(plan->root, root);
    EXPECT_EQ(plan->files, std::vector<fs::path>{root / "Links.md"});
  }
}

TEST(PlanStemRenames, PairsTheStemsOfARenamedNoteOnly) {
  PlanVault v;
  v.tmp.file("a.MD", "");
  v.tmp.file("b.markdown", "");
  v.tmp.dir("dir.md");
  auto vault = nb_core::VaultDir::open(v.root);
  ASSERT_TRUE(vault);
  // The extension matches in any case, and the target folder plays no part in the pair.
  EXPECT_EQ(plan_stem_renames(*vault, v.root / "a.MD", v.root / "x/c.md"), (StemRenames{{"a", "c"}}));
  EXPECT_EQ(plan_stem_renames(*vault, v.root / "a.MD", v.root / "x/a.md"), StemRenames{});
  // Just the `.md` extension makes a note here, so `.markdown` gives no pair even though the stem
  // changes.
  EXPECT_EQ(plan_stem_renames(*vault, v.root / "b.markdown", v.root / "c.markdown"), StemRenames{});
  // A folder may carry a note's name. The text of the path cannot tell them apart, so the entry on
  // disk has to.
  EXPECT_EQ(plan_stem_renames(*vault, v.root / "dir.md", v.root / "d2.md"), StemRenames{});
}

}  // namespace
}  // namespace nb_vault::move_ops
