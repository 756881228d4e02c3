/*
 * Checks how paths received as text are turned into places inside a vault, and which are refused.
 * The first cases work on path text alone: cleaning a relative path, and reporting a path below a
 * root in composed Unicode form. The later ones create real files, because finding the stored
 * spelling of a name or testing existence depends on the disk. The two spellings of one letter
 * defined at the top run through all of this: they look alike but differ in bytes. The last case
 * holds the faster probe to the answers of the plain existence check.
 */
#include "nb_vault/path_safety.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace nb_vault::path_safety {
namespace {

namespace fs = std::filesystem;
using nimbra::testing::TempDir;
using namespace std::string_literals;

// Both spell the same letter. A file system that compares names by bytes treats them as two names,
// which is why matching has to normalise.
const char* const kADecomposed = "a\xCC\x88";  // a + U+0308
const char* const kAComposed = "\xC3\xA4";     // U+00E4

TEST(SanitizeRelative, AcceptedPathsAppendTheirComponentsByteForByte) {
  // Need not exist, as the cleaning works on the text.
  const fs::path root = "/vault";
  struct Case {
    std::string rel;
    fs::path want;
  };
  // Empty and `.` components vanish and a backslash separates like a slash. Names that merely
  // contain dots, such as `...` or `..a`, are ordinary, and `1:` is no drive because a drive
  // starts with a letter.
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
    // Compares the raw text: fs::path equality goes by component and would accept `a//b` for
    // `a/b`.
    EXPECT_EQ(r->native(), c.want.native()) << c.rel;
  }
}

TEST(SanitizeRelative, RefusedPathsNameTheirReason) {
  struct Case {
    // With the `s` suffix the string keeps an embedded NUL; a plain C string would end there and
    // "a\0b" would be tested as "a".
    std::string rel;
    const char* message;
  };
  // Where two reasons apply, one wins: `/../a` is reported as absolute, and a NUL is reported even
  // when `..` follows it. A drive letter counts as absolute with or without a slash after it.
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
  // `..` is kept, not resolved, while `.` and doubled slashes drop out. `/vault2/x` begins with
  // the same letters as the root but is refused, since whole components are compared.
  const Case cases[] = {
      {"/vault", "/vault", ""},
      {"/vault/", "/vault", ""},
      {"/vault", "/vault/a/b.md", "a/b.md"},
      {"/vault", "/vault//a/./b/", "a/b"},
      {"/vault", "/vault/a/../b", "a/../b"},
      {"/vault", "/vault/"s + kADecomposed, kAComposed},
      {"/vault",
       "/vault/x\xFF"
       "y.md",
       "x\xEF\xBF\xBD"
       "y.md"},
      {"/vault", "/vault2/x", std::nullopt},
      {"/vault", "/", std::nullopt},
      {"/vault/a", "/vault", std::nullopt},
      {"/vault", "vault/a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rel_unix_nfc(c.root, c.path), c.want) << c.root << " " << c.path;
    // Gives the same text as rel_unix_nfc, but turns its empty optional into an error naming both
    // paths.
    auto v = vault_relative(c.root, c.path);
    if (c.want) {
      // An empty result is a success: it stands for the root itself.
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
  // The bad byte FE becomes U+FFFD first, and the remaining `a` plus U+0308 is then composed, so
  // one invalid byte does not stop normalisation of the rest.
  EXPECT_EQ(component_nfc("\xFE"s + kADecomposed), "\xEF\xBF\xBD"s + kAComposed);
  EXPECT_EQ(component_nfc("plain.md"), "plain.md");
}

// The page sends names as the tree lists them (composed, U+FFFD for bytes
// that are not UTF-8) and in any spelling ("./a.md"): each resolves to the
// entry on disk and to one key.
TEST(ResolveRelative, FindsTheEntryOnDiskAndTheKey) {
  TempDir t;
  const fs::path root = t.path();
  // Folder and note are stored decomposed, while the page asks for them composed.
  fs::create_directories(root / ("Ordner-"s + kADecomposed));
  std::ofstream(root / ("Ordner-"s + kADecomposed) / ("Notiz-"s + kADecomposed + ".md")) << "x";
  std::ofstream(root / "bad\xff.md") << "x";
  std::ofstream(root / "plain.md") << "x";
  struct Case {
    std::string rel;
    fs::path abs;
    std::string key;
  };
  // `abs` keeps the spelling on disk and `key` is composed. In the `neu-` case the file does not
  // exist yet: the folder part still maps to its stored spelling, and the new name is taken as
  // sent.
  const Case cases[] = {
      {"./plain.md", root / "plain.md", "plain.md"},
      {".//plain.md/.", root / "plain.md", "plain.md"},
      {"Ordner-"s + kAComposed + "/Notiz-" + kAComposed + ".md",
       root / ("Ordner-"s + kADecomposed) / ("Notiz-"s + kADecomposed + ".md"),
       "Ordner-"s + kAComposed + "/Notiz-" + kAComposed + ".md"},
      {"./Ordner-"s + kADecomposed + "\\neu-" + kAComposed + ".md",
       root / ("Ordner-"s + kADecomposed) / ("neu-"s + kAComposed + ".md"),
       "Ordner-"s + kAComposed + "/neu-" + kAComposed + ".md"},
      {"bad\xEF\xBF\xBD.md", root / "bad\xff.md", "bad\xEF\xBF\xBD.md"},
      {"", root, ""},
  };
  auto vault = nb_core::VaultDir::open(root).value();
  for (const auto& c : cases) {
    auto r = resolve_relative(vault, c.rel);
    ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
    EXPECT_EQ(r->abs, c.abs) << c.rel;
    EXPECT_EQ(r->key, c.key) << c.rel;
  }
  // One name stored in both forms cannot be told apart: refused.
  std::ofstream(root / ("x-"s + kAComposed + ".md")) << "1";
  // Needs a file system that stores the two byte forms as separate entries. The vault was opened
  // before they were created, so the lookup has to see the folder as it is now.
  std::ofstream(root / ("x-"s + kADecomposed + ".md")) << "2";
  auto twice = resolve_relative(vault, "x-"s + kAComposed + ".md");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "name is ambiguous in its folder: x-"s + kAComposed + ".md");
  EXPECT_EQ(resolve_relative(vault, "../x").error().message(), kTraversalRefused);
}

TEST(CheckPathExists, FollowsLinksAndRefusesOnlyBadPaths) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "n.md") << "x";
  // The link exists but its target does not. As links are followed, the answer is false.
  fs::create_symlink(root / "missing.md", root / "dangling.md");
  fs::create_symlink(root / "sub" / "n.md", root / "link.md");
  const auto vault = *nb_core::VaultDir::open(root);

  struct Case {
    std::string rel;
    bool want;
  };
  // A path that goes on below a file is a plain "no", not an error.
  for (const Case& c : {Case{"sub/n.md", true}, Case{"sub", true}, Case{"", true}, Case{"link.md", true},
                        Case{"dangling.md", false}, Case{"nope.md", false}, Case{"sub/n.md/x", false}}) {
    auto r = check_path_exists(vault, c.rel);
    ASSERT_TRUE(r) << c.rel;
    EXPECT_EQ(*r, c.want) << c.rel;
  }
  // Tests for the error itself, not for a false answer: these results hold no value at all.
  for (const std::string& bad : {".."s, "/etc"s, "sub\0/n.md"s}) { EXPECT_FALSE(check_path_exists(vault, bad)) << bad; }
}

// The probe answers as `check_path_exists` does, for paths of many folders
// asked in any order (more folders than it keeps open), decomposed names,
// links, folders and refused paths.
TEST(ExistsProbe, AgreesWithCheckPathExists) {
  TempDir dir;
  const fs::path& root = dir.path();
  std::vector<std::string> rels;
  // Two paths per folder, one present and one missing, so that both answers come from each of the
  // twelve folders.
  for (int f = 0; f < 12; ++f) {
    fs::create_directories(root / "p" / std::to_string(f));
    std::ofstream(root / "p" / std::to_string(f) / "n.md") << "x";
    rels.push_back("p/" + std::to_string(f) + "/n.md");
    rels.push_back("p/" + std::to_string(f) + "/gone.md");
  }
  std::ofstream(root / ("x-"s + kADecomposed + ".md")) << "x";
  fs::create_symlink(root / "p" / "0" / "n.md", root / "link.md");
  fs::create_symlink(root / "missing.md", root / "dangling.md");
  fs::create_symlink(root / "p", root / "via");
  // Leads out of the vault. `out/passwd` must answer false even on a system where that file
  // exists.
  fs::create_symlink("/etc", root / "out");
  for (const std::string& rel :
       {"x-"s + kAComposed + ".md", "link.md"s, "dangling.md"s, "via/3/n.md"s, "out/passwd"s, "p"s, "p/3"s, ""s,
        "p/3/n.md/x"s, "p/./3/n.md"s, "../x.md"s, "/etc/passwd"s, "p\\3\\n.md"s, "p/3/n.md\0"s})
    rels.push_back(rel);
  const auto vault = *nb_core::VaultDir::open(root);
  ExistsProbe probe(vault);
  // The first pass asks folder by folder, the second jumps about. The list has 24 + 14 = 38 paths,
  // and 7 shares no factor with 38, so stepping by 7 still visits each path once: 0, 7, 14 and so
  // on, wrapping past the end.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < rels.size(); ++i) {
      const std::string& rel = rels[pass == 0 ? i : (i * 7) % rels.size()];
      // The probe returns a bare yes or no, so a refused path, which is an error in the plain
      // check, counts as false here.
      EXPECT_EQ(probe(rel), check_path_exists(vault, rel).value_or(false)) << rel;
    }
  }
  // Fixed answers, in case both functions were to agree on a wrong one.
  EXPECT_TRUE(probe("p/11/n.md"));
  EXPECT_TRUE(probe("via/3/n.md"));
  EXPECT_FALSE(probe("out/passwd"));
}

}  // namespace
}  // namespace nb_vault::path_safety
