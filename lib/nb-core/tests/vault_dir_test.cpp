/*
 * Runs every check twice, once per way of resolving links, so that `Kernel` and `Walk` must give
 * the same answers and the same errors. Each test starts from a fresh temporary tree holding a
 * vault, a folder outside it and links between them, and works through one opened `VaultDir`. The
 * outside folder is recorded before the vault is opened and compared again after the test, so a
 * call that reports a refusal but still touched something out there fails too. Refusals must carry
 * `EXDEV` and the path as the caller gave it, which keeps them apart from ordinary system errors
 * such as `ENOENT`.
 */
#include "nb_core/vault_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace nb_core {
namespace {

namespace fs = std::filesystem;
using nimbra::testing::TempDir;
using nimbra::testing::tree_snapshot;

// A vault beside a folder outside it, with links of every kind:
//   vault/a.md, vault/sub/b.md
//   vault/in -> sub                    (relative, stays inside)
//   vault/abs_in -> <vault>/sub        (absolute, stays inside)
//   vault/out -> ../outside            (a folder outside)
//   vault/out_abs -> <outside>
//   vault/note_out.md -> ../outside/secret.md
//   vault/chain -> ../vault/sub        (leaves and comes back)
//   vault/loop -> loop
class VaultDirTest : public ::testing::TestWithParam<VaultDir::Resolution> {
 protected:
  void SetUp() override {
    t.file("vault/a.md", "A");
    t.file("vault/sub/b.md", "B");
    t.file("outside/secret.md", "secret");
    fs::create_directory_symlink("sub", root / "in");
    fs::create_directory_symlink(root / "sub", root / "abs_in");
    fs::create_directory_symlink("../outside", root / "out");
    fs::create_directory_symlink(outside, root / "out_abs");
    fs::create_symlink("../outside/secret.md", root / "note_out.md");
    fs::create_directory_symlink("../vault/sub", root / "chain");
    fs::create_symlink("loop", root / "loop");
    // Must come after the outside files are made and before the vault is opened, so that opening
    // is covered by the comparison as well.
    before = tree_snapshot(outside);
    auto v = VaultDir::open(root, GetParam());
    ASSERT_TRUE(v) << v.error().message();
    vault.emplace(std::move(*v));
  }
  void TearDown() override { EXPECT_EQ(tree_snapshot(outside), before) << "something outside the vault changed"; }

  // `shown` is the path exactly as passed in, not a resolved one. For calls with two paths it is
  // the one that leaves, which tells the caller which side was refused.
  static void expect_leaves(const Error& e, const fs::path& shown) {
    EXPECT_EQ(e.message(), "path leaves the vault: " + shown.string());
    EXPECT_EQ(e.os_error(), EXDEV);
  }

  // Declared first because `root` and `outside` are initialised from it. Members are destroyed in
  // reverse order, so the vault is closed before the temporary directory goes away.
  TempDir t;
  fs::path root = t.path() / "vault";
  fs::path outside = t.path() / "outside";
  std::map<std::string, std::string> before;
  std::optional<VaultDir> vault;
};

TEST_P(VaultDirTest, ReadsFollowLinksOnlyWhileTheyStayInside) {
  struct Case {
    fs::path path;
    std::string bytes;  // empty: refused as leaving the vault
  };
  // The outcome depends on the way taken, not only on where it ends: `chain/b.md` arrives at the
  // same file as `sub/b.md` but is refused because its link climbs above the root first.
  // `sub/../a.md` climbs too, yet never past the root, so it is read. Absolute paths and absolute
  // link targets are accepted when they lie under the root.
  const Case cases[] = {
      {"a.md", "A"},
      {"sub/b.md", "B"},
      {"in/b.md", "B"},
      {"abs_in/b.md", "B"},
      {root / "in" / "b.md", "B"},
      {"sub/../a.md", "A"},
      {"out/secret.md", ""},
      {"out_abs/secret.md", ""},
      {"note_out.md", ""},
      {"chain/b.md", ""},
      {"../outside/secret.md", ""},
      {outside / "secret.md", ""},
      {"sub/../../outside/secret.md", ""},
  };
  for (const auto& c : cases) {
    auto r = vault->read_file(c.path);
    if (c.bytes.empty()) {
      ASSERT_FALSE(r) << c.path;
      expect_leaves(r.error(), c.path);
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message();
      EXPECT_EQ(*r, c.bytes) << c.path;
    }
  }
  // A missing file inside the vault keeps the system's own error, so callers can tell it from a
  // refusal.
  auto missing = vault->read_file("sub/none.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  // The link names itself, so resolution can never finish; that is reported as a loop and not as
  // leaving the vault.
  auto loop = vault->read_file("loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().os_error(), ELOOP);
}

TEST_P(VaultDirTest, StatFollowsInsideAndLstatSeesTheLink) {
  auto st = vault->stat("in");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(S_ISDIR(st->st_mode));
  auto lst = vault->lstat("in");
  ASSERT_TRUE(lst);
  EXPECT_TRUE(S_ISLNK(lst->st_mode));
  // The link leading out is an entry of the vault; what it points at is not.
  EXPECT_TRUE(vault->lstat("out").has_value());
  // `exists` follows the link, so a target that is really there still counts as absent when it
  // lies outside.
  EXPECT_FALSE(vault->exists("out"));
  expect_leaves(vault->stat("note_out.md").error(), "note_out.md");
  // The empty path names the vault's root.
  EXPECT_TRUE(vault->exists(""));
  EXPECT_FALSE(vault->exists("none"));
}

TEST_P(VaultDirTest, WritesThroughLinksLandInsideOrAreRefused) {
  ASSERT_TRUE(vault->write_atomic("in/new.md", "n"));
  EXPECT_EQ(*vault->read_file("sub/new.md"), "n");
  ASSERT_TRUE(vault->write_atomic("deep/er/c.md", "c"));  // missing parents are made
  EXPECT_EQ(*vault->read_file("deep/er/c.md"), "c");

  // `out_abs/x/y.md` also has a missing parent: the refusal has to come before parents are made,
  // or `x` would appear outside and the final comparison would fail. `chain/b.md` would land on a
  // file of the vault and is refused all the same.
  for (const fs::path p : {"out/new.md", "out/secret.md", "out_abs/x/y.md", "chain/b.md"}) {
    auto w = vault->write_atomic(p, "evil");
    ASSERT_FALSE(w) << p;
    expect_leaves(w.error(), p);
  }
  for (const fs::path p : {"out/made", "chain/made"}) expect_leaves(vault->mkdirs(p).error(), p);
  expect_leaves(vault->mkdir("out/made").error(), "out/made");
  expect_leaves(vault->create_temp("out").error(), "out");
  expect_leaves(vault->copy("a.md", "out/a.md").error(), "out/a.md");
  // Here the source is the path that leaves, so the error names it and not the destination.
  expect_leaves(vault->copy("note_out.md", "copy.md").error(), "note_out.md");
  expect_leaves(vault->rename("a.md", "out/a.md").error(), "out/a.md");
  expect_leaves(vault->unlink("out/secret.md").error(), "out/secret.md");
  expect_leaves(vault->remove_all("out_abs/secret.md").error(), "out_abs/secret.md");
}

// Reading `note_out.md` is refused because the last component is followed. A write follows links
// only in the parent folders and swaps the last name itself, so the same path succeeds here.
TEST_P(VaultDirTest, ANoteReplacedByALinkIsReplacedAsAnEntry) {
  // Saving over a link writes a file in the vault in its place, never through it.
  ASSERT_TRUE(vault->write_atomic("note_out.md", "mine"));
  auto st = vault->lstat("note_out.md");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISREG(st->st_mode));
  EXPECT_EQ(*vault->read_file("note_out.md"), "mine");
}

TEST_P(VaultDirTest, APlantedTemporaryIsReplacedNotFollowed) {
  // This is the name the save of `evil.md` uses for its temporary. Opening it through the link
  // would overwrite the outside file, which the check in `TearDown` would report.
  fs::create_symlink("../outside/secret.md", root / "evil.md.tmp");
  ASSERT_TRUE(vault->write_atomic("evil.md", "saved"));
  EXPECT_EQ(*vault->read_file("evil.md"), "saved");
  // `symlink_status` looks at the entry itself, so a leftover link would be seen even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "evil.md.tmp")));

  fs::create_symlink("../outside/secret.md", root / "named.tmp");
  ASSERT_TRUE(vault->write_atomic("a.md", "A2", {.tmp_name = "named.tmp"}));
  EXPECT_EQ(*vault->read_file("a.md"), "A2");
}

TEST_P(VaultDirTest, AFailedWriteReportsItsStepAndLeavesTheTemporary) {
  fs::create_directory(root / "sub" / "b.md.tmp");  // the temporary cannot be created
  // `fs` means `std::filesystem` in this file, so the library's own namespace has to be written
  // out in full.
  nb_core::fs::AtomicStep step{};
  auto w = vault->write_atomic("sub/b.md", "x", {.failed_at = &step});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "Is a directory");
  EXPECT_EQ(step, nb_core::fs::AtomicStep::Write);
  // The target is touched only by the final rename, so a failure before it leaves the old content
  // whole.
  EXPECT_EQ(*vault->read_file("sub/b.md"), "B");

  t.dir("vault/folder/inner");  // a folder cannot be replaced by a file
  w = vault->write_atomic("folder", "x", {.failed_at = &step});
  ASSERT_FALSE(w);
  // `step` still held `Write` from the first failure, so this also shows that the second one set
  // it anew.
  EXPECT_EQ(step, nb_core::fs::AtomicStep::Rename);
  // The temporary is `folder.md.tmp`, not `folder.tmp`: a target without an extension still gets
  // `.md.tmp`. It stays after the failed rename, so the new content is not lost.
  EXPECT_TRUE(fs::is_regular_file(root / "folder.md.tmp"));
}

TEST_P(VaultDirTest, ASaveKeepsTheModeOfTheFileItReplaces) {
  fs::permissions(root / "a.md", fs::perms(0600));
  ASSERT_TRUE(vault->write_atomic("a.md", "A2"));
  EXPECT_EQ(fs::status(root / "a.md").permissions(), fs::perms(0600));

  // The mask belongs to the whole process, so it is fixed here to make the result independent of
  // the environment. 022 takes write permission from group and others, hence 0644 for a new file;
  // 0600 has none of those bits and comes through unchanged.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(vault->write_atomic("fresh.md", "f"));
  ASSERT_TRUE(vault->write_atomic("private.json", "p", {.new_mode = 0600}));
  ::umask(mask);
  EXPECT_EQ(fs::status(root / "fresh.md").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(root / "private.json").permissions(), fs::perms(0600));
}

TEST_P(VaultDirTest, RenameAndCopyRefuseToReplaceWhenAsked) {
  // The last argument `false` forbids replacing; left out, as in the later copy onto `sub/b.md`,
  // an existing target is overwritten.
  auto r = vault->rename("a.md", "sub/b.md", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error(), EEXIST);
  EXPECT_EQ(*vault->read_file("sub/b.md"), "B");
  // `in` leads to `sub`, so the note moves there and the copies below take it from `sub/a.md`.
  ASSERT_TRUE(vault->rename("a.md", "in/a.md", false));
  EXPECT_EQ(*vault->read_file("sub/a.md"), "A");

  auto c = vault->copy("sub/a.md", "sub/b.md", false);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().os_error(), EEXIST);
  ASSERT_TRUE(vault->copy("sub/a.md", "copy.md", false));
  ASSERT_TRUE(vault->copy("sub/a.md", "sub/b.md"));
  EXPECT_EQ(*vault->read_file("copy.md"), "A");
  EXPECT_EQ(*vault->read_file("sub/b.md"), "A");
  auto sub = vault->list("sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->size(), 2u) << "no temporary left behind";

  // A folder moved into itself is the system's own refusal, not a failed
  // fallback for file systems without the no-replace flag.
  auto into = vault->rename("sub", "sub/inner", false);
  ASSERT_FALSE(into);
  EXPECT_EQ(into.error().os_error(), EINVAL);
  EXPECT_TRUE(vault->exists("sub/a.md"));
}

TEST_P(VaultDirTest, RemovingTakesLinksNotWhatTheyPointAt) {
  t.dir("vault/tree/deeper");
  t.file("vault/tree/deeper/x.md", "x");
  fs::create_directory_symlink("../../outside", root / "tree" / "escape");
  fs::create_symlink("../outside/secret.md", root / "tree" / "s.md");
  auto n = vault->remove_all("tree");
  ASSERT_TRUE(n) << n.error().message();
  // The count takes in the folder itself: `tree`, `deeper`, `x.md` and the two links make 5. A
  // link counts as one entry and nothing behind it is counted.
  EXPECT_EQ(*n, 5u);
  EXPECT_FALSE(fs::exists(root / "tree"));
  // A path that is already gone is a success with a count of 0, not an error.
  EXPECT_EQ(*vault->remove_all("tree"), 0u);

  ASSERT_TRUE(vault->unlink("note_out.md"));
  ASSERT_TRUE(vault->unlink("out"));
  auto rm = vault->rmdir("sub");
  ASSERT_FALSE(rm);
  EXPECT_EQ(rm.error().os_error(), ENOTEMPTY);
}

TEST_P(VaultDirTest, ListsTheKindOfEachEntry) {
  auto entries = vault->list("");
  ASSERT_TRUE(entries) << entries.error().message();
  auto kind = [&](std::string_view name) {
    auto it = std::ranges::find(*entries, name, &VaultDir::Entry::name);
    // A name that is not listed gives `Other`, so the comparison fails instead of dereferencing
    // the end iterator.
    return it == entries->end() ? VaultDir::Entry::Kind::Other : it->kind;
  };
  using Kind = VaultDir::Entry::Kind;
  // `a.md`, `sub` and the seven links; the broken `loop` is listed like the rest.
  EXPECT_EQ(entries->size(), 9u);
  EXPECT_EQ(kind("a.md"), Kind::File);
  EXPECT_EQ(kind("sub"), Kind::Dir);
  EXPECT_EQ(kind("in"), Kind::Link);
  EXPECT_EQ(kind("out"), Kind::Link);
  EXPECT_TRUE(vault->list("in").has_value());
  expect_leaves(vault->list("out").error(), "out");
}

TEST_P(VaultDirTest, MkdirsMakesWhatIsMissingAndAcceptsWhatExists) {
  ASSERT_TRUE(vault->mkdirs("x/y/z"));
  ASSERT_TRUE(vault->mkdirs("x/y"));
  ASSERT_TRUE(vault->mkdirs("in/made"));
  EXPECT_TRUE(fs::is_directory(root / "sub" / "made"));
  auto on_file = vault->mkdirs("a.md/x");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().os_error(), ENOTDIR);
  // Unlike `mkdirs`, `mkdir` treats an existing folder as an error.
  auto twice = vault->mkdir("x");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().os_error(), EEXIST);
}

TEST_P(VaultDirTest, RandomTemporariesAreExclusiveAndCommitOnce) {
  auto a = vault->create_temp("sub");
  auto b = vault->create_temp("sub");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(a->path().filename().string().starts_with(".tmp-"));
  ASSERT_TRUE(nb_core::fs::write_all(a->fd(), "t"));
  ASSERT_TRUE(a->commit(*vault, "sub/t.md", false));
  EXPECT_EQ(*vault->read_file("sub/t.md"), "t");
  // Both temporaries were created without conflict; only the target name is contested, and with
  // replacing forbidden the second commit loses.
  auto again = b->commit(*vault, "sub/t.md", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_error(), EEXIST);
}

TEST_P(VaultDirTest, TheRootItselfMayBeReachedThroughALink) {
  fs::create_directory_symlink(root, t.path() / "vault-link");
  auto v = VaultDir::open(t.path() / "vault-link", GetParam());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->read_file(t.path() / "vault-link" / "a.md"), "A");
  // Opened through the link, the vault accepts absolute paths in both spellings, the link's and
  // the real folder's. `abs_in` depends on this, as its target is written with the real path.
  EXPECT_EQ(*v->read_file(root / "a.md"), "A");
  EXPECT_EQ(*v->read_file("abs_in/b.md"), "B");
  auto missing = VaultDir::open(t.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST_P(VaultDirTest, KnowsWhenItsFolderIsNoLongerTheOneAtItsPath) {
  EXPECT_TRUE(vault->at_its_path());
  fs::rename(root, t.path() / "moved");
  EXPECT_FALSE(vault->at_its_path()) << "moved away";
  fs::create_directory(root);
  // Something exists at the path again, so a check for mere existence would pass; the folder's
  // identity has to be compared.
  EXPECT_FALSE(vault->at_its_path()) << "another folder at the path";
  fs::remove(root);
  fs::rename(t.path() / "moved", root);
  EXPECT_TRUE(vault->at_its_path()) << "back at its path";
  // Reached through a link, the folder is the one the link leads to.
  fs::create_directory_symlink(root, t.path() / "vault-link");
  auto linked = VaultDir::open(t.path() / "vault-link", GetParam());
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->at_its_path());
}

INSTANTIATE_TEST_SUITE_P(Resolution, VaultDirTest,
                         ::testing::Values(VaultDir::Resolution::Kernel, VaultDir::Resolution::Walk),
                         [](const auto& info) {
                           // Gives the runs readable names in place of the default index.
                           return info.param == VaultDir::Resolution::Kernel ? std::string("Kernel")
                                                                             : std::string("Walk");
                         });

}  // namespace
}  // namespace nb_core
