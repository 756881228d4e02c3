#include "nb_vault/path_safety.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace nb_vault::path_safety {
namespace {

namespace fs = std::filesystem;
using nimbra::testing::TempDir;
using namespace std::string_literals;

const char* const kADecomposed = "a\xCC\x88";  // a + U+0308
const char* const kAComposed = "\xC3\xA4";     // U+00E4

TEST(SanitizeRelative, AcceptedPathsAppendTheirComponentsByteForByte) {
  const fs::path root = "/vault";
  struct Case {
    std::string rel;
    fs::path want;
  };
  const Case cases[] = {
      {"a//b/./c/", "/vault/a/b/c"},
      {"a\\b", "/vault/a/b"},
      {"", "/vault"},
      {"./", "/vault"},
      {".//.\\", "/vault"},
      {"...", "/vault/..."},
      {"..a/b..c/.hidden", "/vault/..a/b..c/.hidden"},
      {"1:/x", "/vault/1:/x"},
      {" /x", "/vault/ /x"},
      {"Notes/"s + kADecomposed + ".md", "/vault/Notes/"s + kADecomposed + ".md"},
  };
  for (const Case& c : cases) {
    auto r = sanitize_relative(root, c.rel);
    ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
    EXPECT_EQ(r->native(), c.want.native()) << c.rel;
  }
}

TEST(SanitizeRelative, RefusedPathsNameTheirReason) {
  struct Case {
    std::string rel;
    const char* message;
  };
  const Case cases[] = {
      {"/notes/a.md", kAbsoluteRefused},
      {"\\notes", kAbsoluteRefused},
      {"C:/x", kAbsoluteRefused},
      {"c:", kAbsoluteRefused},
      {"Z:x", kAbsoluteRefused},
      {"/../a", kAbsoluteRefused},  // the absolute test comes first
      {"a/../b", kTraversalRefused},
      {"..", kTraversalRefused},
      {"../a", kTraversalRefused},
      {"a\\..\\b", kTraversalRefused},
      {"a/b/..", kTraversalRefused},
      {"a\0b"s, kNulRefused},
      {"ok/x.md\0/../../etc/passwd"s, kNulRefused},
      {"\0"s, kNulRefused},
  };
  for (const Case& c : cases) {
    auto r = sanitize_relative("/vault", c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().message(), c.message) << c.rel;
  }
}

TEST(RelUnixNfc, ReportsComponentsAfterTheRootInNfc) {
  struct Case {
    fs::path root;
    fs::path path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/vault", "/vault", ""},
      {"/vault/", "/vault", ""},
      {"/vault", "/vault/a/b.md", "a/b.md"},
      {"/vault", "/vault//a/./b/", "a/b"},
      {"/vault", "/vault/a/../b", "a/../b"},
      {"/vault", "/vault/"s + kADecomposed, kAComposed},
      {"/vault", "/vault/x\xFF" "y.md", "x\xEF\xBF\xBD" "y.md"},
      {"/vault", "/vault2/x", std::nullopt},
      {"/vault", "/", std::nullopt},
      {"/vault/a", "/vault", std::nullopt},
      {"/vault", "vault/a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rel_unix_nfc(c.root, c.path), c.want) << c.root << " " << c.path;
    auto v = vault_relative(c.root, c.path);
    if (c.want) {
      ASSERT_TRUE(v) << c.path;
      EXPECT_EQ(*v, *c.want);
    } else {
      ASSERT_FALSE(v) << c.path;
      EXPECT_EQ(v.error().message(), c.path.string() + " is not under " + c.root.string());
    }
  }
}

TEST(PathNorm, ComponentNfcReplacesInvalidBytesThenComposes) {
  EXPECT_EQ(nfc("A\xCC\x88"), "\xC3\x84");
  EXPECT_EQ(component_nfc("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(component_nfc("\xFE"s + kADecomposed), "\xEF\xBF\xBD"s + kAComposed);
  EXPECT_EQ(component_nfc("plain.md"), "plain.md");
}

TEST(CheckPathExists, FollowsLinksAndRefusesOnlyBadPaths) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "n.md") << "x";
  fs::create_symlink(root / "missing.md", root / "dangling.md");
  fs::create_symlink(root / "sub" / "n.md", root / "link.md");
  const auto vault = *nb_core::VaultDir::open(root);

  struct Case {
    std::string rel;
    bool want;
  };
  for (const Case& c : {Case{"sub/n.md", true}, Case{"sub", true}, Case{"", true}, Case{"link.md", true},
                        Case{"dangling.md", false}, Case{"nope.md", false}, Case{"sub/n.md/x", false}}) {
    auto r = check_path_exists(vault, c.rel);
    ASSERT_TRUE(r) << c.rel;
    EXPECT_EQ(*r, c.want) << c.rel;
  }
  for (const std::string& bad : {".."s, "/etc"s, "sub\0/n.md"s}) {
    EXPECT_FALSE(check_path_exists(vault, bad)) << bad;
  }
}

}  // namespace
}  // namespace nb_vault::path_safety
