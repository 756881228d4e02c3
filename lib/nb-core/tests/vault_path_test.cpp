/*
 * Checks the path rules that work on names alone, with tables of inputs and expected answers; no
 * file or folder is created. They decide what counts as a Markdown note, whether a path lies under
 * a folder, and whether it belongs to the `.nimbra` folder.
 */
#include "nb_core/vault_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nb_core::vault_path {
namespace {

TEST(VaultPath, MarkdownNameNeedsAStemAndExactlyTheExtensionMd) {
  struct Case {
    std::string name;
    bool markdown;
  };
  const Case
      cases[] =
          {
              {"a.md", true}, {"Note.MD", true},     {"x.mD", true},      {"x.y.md", true},
              {"..md", true},  // a stem of one dot; hidden, which the walk rule refuses on its own
              {".md", false},  // the dot of a hidden name is no extension
              {"md", false},  {"a.markdown", false}, {"a.md.bak", false}, {"a.mdx", false},
              {"a.m", false}, {"a.", false},         {"", false},         {"a.nd", false},
          };
  for (const auto& c : cases) EXPECT_EQ(is_markdown_name(c.name), c.markdown) << c.name;
}

TEST(VaultPath, UnderComparesWholePartsInBothForms) {
  struct Case {
    std::string path, dir;
    bool under;
  };
  const Case cases[] = {
      {"a/b", "a", true}, {"a", "a", true},       {"a", "a/", true},   {"a/b/c", "a/b//", true},
      {"ab", "a", false}, {"a/bc", "a/b", false}, {"b/a", "a", false}, {"a", "a/b", false},
      {"", "a", false},   {"x/y", "", true},  // the root holds everything
  };
  for (const auto& c : cases) {
    // Each row is tried as plain text and again as a filesystem path below `/v/`, so the two
    // overloads cannot drift apart. An empty `dir` becomes `/v/` in the second form.
    EXPECT_EQ(is_under(std::string_view(c.path), std::string_view(c.dir)), c.under) << c.path << " in " << c.dir;
    EXPECT_EQ(is_under(std::filesystem::path("/v/" + c.path), std::filesystem::path("/v/" + c.dir)), c.under)
        << c.path << " in " << c.dir;
  }
  EXPECT_TRUE(is_under(std::filesystem::path("/v/./a"), std::filesystem::path("/v/")));
  // `/v` is a prefix of `/vx/a` as text but not as a whole component.
  EXPECT_FALSE(is_under(std::filesystem::path("/vx/a"), std::filesystem::path("/v")));
}

TEST(VaultPath, MetaFolderIsTheFirstComponentAsWritten) {
  struct Case {
    std::string rel;
    bool meta;
  };
  // Dots are folded before the first component is compared: `a/../.nimbra/x` counts as
  // `.nimbra/x`, while `../.nimbra` keeps its leading `..` and does not match.
  const Case cases[] = {
      {".nimbra", true},  {".nimbra/settings.json", true}, {"./.nimbra/x", true},  {"a/../.nimbra/x", true},
      {".nimbra/", true}, {".nimbrax/a", false},           {"a/.nimbra/b", false}, {"", false},
      {".", false},       {"../.nimbra", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_meta_folder(c.rel), c.meta) << c.rel;
}

}  // namespace
}  // namespace nb_core::vault_path
