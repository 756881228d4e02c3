#include <gtest/gtest.h>

#include "nb_vault/move_ops.hpp"

namespace nb_vault::move_ops {
namespace {

TEST(RewriteWikilinks, RenamesEveryFormOfLinkToTheOldStemAndNothingElse) {
  const StemRenames alpha{{"Alpha", "Beta"}};
  struct Case {
    const char* in;
    const char* out;
    size_t count;
  };
  const Case cases[] = {
      {"[[Alpha]] [[alpha]] [[ALPHA]]", "[[Beta]] [[Beta]] [[Beta]]", 3},
      {"[[Alpha|shown]] [[Alpha#Intro]] [[Alpha#^blk|b]]", "[[Beta|shown]] [[Beta#Intro]] [[Beta#^blk|b]]", 3},
      {"[[Sub/Alpha]] [[A/B/alpha#x]]", "[[Sub/Beta]] [[A/B/Beta#x]]", 2},  // the folder prefix stays
      {"![[Alpha]]", "![[Beta]]", 1},                                       // embeds are links too
      {"| [[Alpha\\|x]] |", "| [[Beta\\|x]] |", 1},                         // the escaped pipe of a table
      {"[[Alpha \\|x]]", "[[Beta\\|x]]", 1},
      {"[[ Alpha ]] [[Alpha |x]] [[Alpha  #Intro]]", "[[Beta]] [[Beta|x]] [[Beta#Intro]]", 3},
      {"[[Alpha| spaced alias ]]", "[[Beta| spaced alias ]]", 1},  // blanks inside the alias stay
      {"[[\xE3\x80\x80"
       "Alpha\xC2\xA0]]",
       "[[Beta]]", 1},  // U+3000, U+00A0 are blanks
      {"[[Alpha.md]] [[Alphabet]] [[Alpha2]] [[x/Alpha/y]]", "[[Alpha.md]] [[Alphabet]] [[Alpha2]] [[x/Alpha/y]]", 0},
      {"[[Alpha|a|b]]", "[[Beta|a|b]]", 1},   // the alias is all after the first '|'
      {"[[x|Alpha]]", "[[x|Alpha]]", 0},      // a target before the '|', not the alias
      {"[[Alpha]]]]", "[[Beta]]]]", 1},       // the first "]]" closes
      {"[[a [[Alpha]]", "[[a [[Alpha]]", 0},  // a nested "[[" is inner text
      {"[[Alpha", "[[Alpha", 0},              // never closed
      {"[[Alpha]\n]]", "[[Alpha]\n]]", 0},    // never across a line break
      {"plain Alpha text", "plain Alpha text", 0},
      {"```\n[[Alpha]]\n```\n[[Alpha]]", "```\n[[Alpha]]\n```\n[[Beta]]", 1},
      {"  ```js\n[[Alpha]]\n\t```\n[[Alpha]]", "  ```js\n[[Alpha]]\n\t```\n[[Beta]]", 1},
      {"``\n[[Alpha]]", "``\n[[Beta]]", 1},  // two ticks open no fence
      {"```\n[[Alpha]]", "```\n[[Alpha]]", 0},
      {"[[Alpha]]\r\n[[Alpha]]\r\n", "[[Beta]]\r\n[[Beta]]\r\n", 2},  // CR line ends byte for byte
      {"a\r\rb\n\n\n", "a\r\rb\n\n\n", 0},
      {"", "", 0},
      {"\n", "\n", 0},
      {"[[]] [[ ]] [[|x]]", "[[]] [[ ]] [[|x]]", 0},
  };
  for (const Case& c : cases) {
    auto r = rewrite_wikilinks(c.in, alpha);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.replacements, c.count) << c.in;
    EXPECT_EQ(r.matched, c.count ? std::set<std::string>{"Alpha"} : std::set<std::string>{}) << c.in;
  }
}

TEST(RewriteWikilinks, MatchesAcrossCaseAndNormalFormAndWritesTheNewStemAsSpelled) {
  // "Café" decomposed in the link, composed in the map; the new stem keeps its case.
  auto r = rewrite_wikilinks("[[CAFE\xCC\x81 Notes]] and [[café notes#h]]", {{"Caf\xC3\xA9 Notes", "Meeting NOTES"}});
  EXPECT_EQ(r.text, "[[Meeting NOTES]] and [[Meeting NOTES#h]]");
  EXPECT_EQ(r.replacements, 2u);
  // Full lower-case mapping: the Greek final sigma and the capital sharp s fold like their small forms.
  EXPECT_EQ(rewrite_wikilinks("[[ΟΔΟΣ]] [[STRAẞE]]", {{"οδος", "x"}, {"straße", "y"}}).text, "[[x]] [[y]]");
}

TEST(RewriteWikilinks, ReportsWhichOldStemsMatched) {
  const StemRenames renames{{"A", "A2"}, {"B", "B2"}, {"C", "C2"}};
  auto r = rewrite_wikilinks("[[a]] [[c|x]] [[A]]", renames);
  EXPECT_EQ(r.text, "[[A2]] [[C2|x]] [[A2]]");
  EXPECT_EQ(r.matched, (std::set<std::string>{"A", "C"}));
  EXPECT_EQ(rewrite_wikilinks("[[a]]", {}).text, "[[a]]");
}

TEST(Fold, IsNfcThenFullLowerCase) {
  EXPECT_EQ(fold("Meeting Notes"), "meeting notes");
  EXPECT_EQ(fold("E\xCC\x81T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fold("İ"), "i\xCC\x87");
}

TEST(PathToUnix, JoinsNfcComponentsWithSlashes) {
  EXPECT_EQ(path_to_unix("A/B/Cafe\xCC\x81.md"), "A/B/Caf\xC3\xA9.md");
  EXPECT_EQ(path_to_unix("bad\xFF/x.md"), "bad\xEF\xBF\xBD/x.md");
  EXPECT_EQ(path_to_unix(""), "");
}

TEST(AmbiguousLink, RendersAsJsonAndForDebugging) {
  AmbiguousLink a{"Plan", {"A/Plan.md", "B/plan.md"}, "A/Plan.md", {"Notes/x.md"}};
  EXPECT_EQ(
      to_json(a).dump(),
      R"({"linkText":"Plan","candidates":["A/Plan.md","B/plan.md"],"chosen":"A/Plan.md","appearsIn":["Notes/x.md"]})");
  a.appears_in.clear();
  EXPECT_EQ(
      debug_string(a),
      R"(AmbiguousLink { link_text: "Plan", candidates: ["A/Plan.md", "B/plan.md"], chosen: "A/Plan.md", appears_in: [] })");
}

}  // namespace
}  // namespace nb_vault::move_ops
