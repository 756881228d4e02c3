#include "app/asset_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nimbra::asset_scope {
namespace {

namespace fs = std::filesystem;

// A temporary folder with two vaults and a file outside both:
//   a/note.png, a/.nimbra/backgrounds/board.jpg, b/pic.png, b/.nimbra/backgrounds/b.jpg, outside/secret.txt
struct Fixture : ::testing::Test {
  fs::path root;
  void SetUp() override {
    root = fs::temp_directory_path() / ("asset-scope-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    for (const char* f : {"a/note.png", "a/.nimbra/backgrounds/board.jpg", "b/pic.png", "b/.nimbra/backgrounds/b.jpg",
                          "outside/secret.txt"}) {
      fs::create_directories((root / f).parent_path());
      std::ofstream(root / f) << "x";
    }
  }
  void TearDown() override { fs::remove_all(root); }
  bool ok(const AssetScope& s, const fs::path& p) { return s.open(p).has_value(); }
};

TEST_F(Fixture, AllowedFolderServesItsFilesOnly) {
  AssetScope s;
  ASSERT_TRUE(s.allow_dir(root / "a"));
  EXPECT_TRUE(ok(s, root / "a/note.png"));
  EXPECT_EQ(s.open(root / "a/./note.png")->path, fs::canonical(root / "a/note.png"));
  EXPECT_FALSE(ok(s, root / "b/pic.png"));
  EXPECT_FALSE(ok(s, root / "a/missing.png"));
  EXPECT_FALSE(ok(s, "a/note.png"));  // relative
  EXPECT_FALSE(ok(s, root / "a"));    // a folder
}

TEST_F(Fixture, TraversalAndSymbolicLinksCannotLeaveTheScope) {
  AssetScope s;
  ASSERT_TRUE(s.allow_dir(root / "a"));
  fs::create_symlink(root / "outside/secret.txt", root / "a/link.png");
  fs::create_directory_symlink(root / "outside", root / "a/linkdir");
  fs::create_symlink(root / "outside/secret.txt", root / "b/.nimbra/backgrounds/evil.jpg");
  for (const fs::path& p : {root / "a/../outside/secret.txt", root / "a/link.png", root / "a/linkdir/secret.txt",
                            root / "b/.nimbra/backgrounds/evil.jpg", root / "b/.nimbra/backgrounds/../../pic.png"}) {
    EXPECT_FALSE(ok(s, p)) << p;
  }
  // A sibling whose name merely starts with the allowed folder's name is outside.
  fs::create_directories(root / "ab");
  std::ofstream(root / "ab/x.png") << "x";
  EXPECT_FALSE(ok(s, root / "ab/x.png"));
}

TEST_F(Fixture, BoardBackgroundsLoadFromAnyVault) {
  AssetScope s;
  EXPECT_TRUE(ok(s, root / "a/.nimbra/backgrounds/board.jpg"));
  EXPECT_TRUE(ok(s, root / "b/.nimbra/backgrounds/b.jpg"));
  EXPECT_FALSE(ok(s, root / "a/note.png"));
}

TEST_F(Fixture, SwitchingVaultsForbidsThePreviousOneAndAllowAfterForbidWins) {
  AssetScope s;
  ASSERT_TRUE(s.allow_dir(root / "a"));   // open a
  ASSERT_TRUE(s.allow_dir(root / "b"));   // open b ...
  ASSERT_TRUE(s.forbid_dir(root / "a"));  // ... forbidding a
  EXPECT_FALSE(ok(s, root / "a/note.png"));
  EXPECT_FALSE(ok(s, root / "a/.nimbra/backgrounds/board.jpg"));
  EXPECT_TRUE(ok(s, root / "b/pic.png"));

  ASSERT_TRUE(s.allow_dir(root / "a"));  // back to a
  ASSERT_TRUE(s.forbid_dir(root / "b"));
  EXPECT_TRUE(ok(s, root / "a/note.png"));
  EXPECT_FALSE(ok(s, root / "b/pic.png"));
}

TEST_F(Fixture, AllowingThroughASymbolicLinkAllowsTheRealFolder) {
  AssetScope s;
  fs::create_directory_symlink(root / "a", root / "vault-link");
  ASSERT_TRUE(s.allow_dir(root / "vault-link"));
  EXPECT_TRUE(ok(s, root / "a/note.png"));
  EXPECT_TRUE(ok(s, root / "vault-link/note.png"));
  EXPECT_FALSE(s.allow_dir("relative/dir"));
}

TEST_F(Fixture, TheMostSpecificFolderDecides) {
  fs::create_directories(root / "a/sub/.nimbra/backgrounds");
  for (const char* f : {"a/sub/pic.png", "a/sub/.nimbra/backgrounds/s.jpg"}) std::ofstream(root / f) << "x";
  AssetScope s;
  // Opening the vault a, then its subfolder as a vault: the subfolder is open
  // although a holds it and is forbidden now.
  ASSERT_TRUE(s.allow_dir(root / "a"));
  ASSERT_TRUE(s.forbid_dir(root / "a"));
  ASSERT_TRUE(s.allow_dir(root / "a/sub"));
  EXPECT_TRUE(ok(s, root / "a/sub/pic.png"));
  EXPECT_FALSE(ok(s, root / "a/note.png"));
  EXPECT_FALSE(ok(s, root / "a/.nimbra/backgrounds/board.jpg"));
  // Back to a: the subfolder's images are a's again.
  ASSERT_TRUE(s.forbid_dir(root / "a/sub"));
  ASSERT_TRUE(s.allow_dir(root / "a"));
  for (const char* f : {"a/note.png", "a/sub/pic.png", "a/sub/.nimbra/backgrounds/s.jpg"}) {
    EXPECT_TRUE(ok(s, root / f)) << f;
  }
  // A folder forbidden below an allowed one is refused.
  ASSERT_TRUE(s.forbid_dir(root / "a/sub"));
  EXPECT_FALSE(ok(s, root / "a/sub/pic.png"));
  EXPECT_TRUE(ok(s, root / "a/note.png"));
}

}  // namespace
}  // namespace nimbra::asset_scope
