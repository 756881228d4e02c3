// The existence check of an opening: the same answers as a lookup per path,
// whatever the listing of each folder shows or cannot show.

#include "indexing/listed_files.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;
using nb_vault::path_safety::check_path_exists;
using nimbra::indexing::ListedFiles;

namespace {

// Notes of many folders, asked in any order; links inside and out of the
// vault, a pipe, folders, a decomposed name asked composed, the paths every
// lookup refuses, and a note removed after its folder was listed.
TEST(ListedFiles, AgreesWithCheckPathExists) {
  nimbra::testing::TempDir dir;
  const fs::path& root = dir.path();
  std::vector<std::string> rels;
  for (int f = 0; f < 12; ++f) {
    fs::create_directories(root / "p" / std::to_string(f));
    std::ofstream(root / "p" / std::to_string(f) / "n.md") << "x";
    rels.push_back("p/" + std::to_string(f) + "/n.md");
    rels.push_back("p/" + std::to_string(f) + "/gone.md");
  }
  std::ofstream(root / "top.md") << "x";
  std::ofstream(root / "x-a\xCC\x88.md") << "x";
  fs::create_symlink(root / "p" / "0" / "n.md", root / "link.md");
  fs::create_symlink(root / "missing.md", root / "dangling.md");
  fs::create_symlink(root / "p", root / "via");
  fs::create_symlink("/etc", root / "out");
  ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);
  // Names other than ASCII ones: composed folders and notes, a note stored
  // twice (composed and decomposed), a folder with a decomposed twin, a
  // decomposed folder asked composed, a name that is no UTF-8.
  fs::create_directories(root /
                         "\xC3\x9C"
                         "ber" /
                         "G\xC3\xB6\xC3\x9F"
                         "e");
  std::ofstream(root /
                "\xC3\x9C"
                "ber" /
                "G\xC3\xB6\xC3\x9F"
                "e" /
                "\xC3\xA4.md")
      << "x";
  std::ofstream(root /
                "\xC3\x9C"
                "ber" /
                "t\xC3\xA4t.md")
      << "x";
  std::ofstream(root /
                "\xC3\x9C"
                "ber" /
                "ta\xCC\x88t.md")
      << "x";
  std::ofstream(root /
                "\xC3\x9C"
                "ber" /
                "nur.md")
      << "x";
  fs::create_directories(root / "\xC3\x84rger");
  fs::create_directories(root / "A\xCC\x88rger");
  std::ofstream(root / "\xC3\x84rger" / "n.md") << "x";
  fs::create_directories(root / "O\xCC\x88l");
  std::ofstream(root / "O\xCC\x88l" / "n.md") << "x";
  std::ofstream(root / "bad\xFF.md") << "x";
  // A note whose composed name is an ASCII name beside it (the Kelvin sign
  // composes to K).
  fs::create_directories(root / "kelvin");
  std::ofstream(root / "kelvin" / "K.md") << "x";
  std::ofstream(root / "kelvin" / "\xE2\x84\xAA.md") << "x";
  for (const std::string& rel : {"top.md"s,
                                 "x-\xC3\xA4.md"s,
                                 "x-a\xCC\x88.md"s,
                                 "link.md"s,
                                 "dangling.md"s,
                                 "pipe.md"s,
                                 "via/3/n.md"s,
                                 "out/passwd"s,
                                 "out/hosts"s,
                                 "p"s,
                                 "p/3"s,
                                 ""s,
                                 "p/3/n.md/x"s,
                                 "p/./3/n.md"s,
                                 "p//3/n.md"s,
                                 "../x.md"s,
                                 "/etc/passwd"s,
                                 "p\\3\\n.md"s,
                                 "p/3/n.md\0"s,
                                 "c:/top.md"s,
                                 "nowhere/n.md"s,
                                 "\xC3\x9C"
                                 "ber/G\xC3\xB6\xC3\x9F"
                                 "e/\xC3\xA4.md"s,
                                 "\xC3\x9C"
                                 "ber/G\xC3\xB6\xC3\x9F"
                                 "e/\xC3\xB6.md"s,
                                 "\xC3\x9C"
                                 "ber/t\xC3\xA4t.md"s,
                                 "\xC3\x9C"
                                 "ber/nur.md"s,
                                 "\xC3\x84rger/n.md"s,
                                 "\xC3\x96l/n.md"s,
                                 "bad\xFF.md"s,
                                 "bad\xEF\xBF\xBD.md"s,
                                 "kelvin/K.md"s,
                                 "kelvin/\xE2\x84\xAA.md"s})
    rels.push_back(rel);

  const auto vault = *nb_core::VaultDir::open(root);
  ListedFiles listed(vault);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < rels.size(); ++i) {
      const std::string& rel = rels[pass == 0 ? i : (i * 7) % rels.size()];
      EXPECT_EQ(listed(rel), check_path_exists(vault, rel).value_or(false)) << rel;
    }
  }
  EXPECT_TRUE(listed("p/11/n.md"));
  EXPECT_TRUE(listed("via/3/n.md"));
  EXPECT_FALSE(listed("out/passwd"));
  EXPECT_TRUE(
      listed("\xC3\x9C"
             "ber/G\xC3\xB6\xC3\x9F"
             "e/\xC3\xA4.md"));
  EXPECT_TRUE(listed("\xC3\x96l/n.md"));
  EXPECT_FALSE(
      listed("\xC3\x9C"
             "ber/t\xC3\xA4t.md"));  // which of the two is meant is not certain
}

}  // namespace
