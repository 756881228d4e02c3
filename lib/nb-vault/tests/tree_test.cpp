#include "nb_vault/tree.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace nb_vault::tree {
namespace {

namespace fs = std::filesystem;
using nimbra::testing::TempDir;
using nimbra::testing::as_unprivileged;
using json = nlohmann::ordered_json;

std::vector<std::string> names(const TreeNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back((c.kind == TreeNode::Kind::Dir ? "dir " : "file ") + c.name);
  return out;
}

TreeNode tree_of(const fs::path& root) {
  auto r = list_tree_with_progress(root, nullptr);
  EXPECT_TRUE(r) << r.error().chain();
  return r ? *r : TreeNode{};
}

TEST(VaultTree, ShowsVisibleEntriesFoldersFirst) {
  TempDir v;
  for (const char* d : {"B", "a", ".git", "node_modules"}) v.dir(d);
  v.file(".git/config");
  v.file("node_modules/x.md");
  for (const char* f : {"C.md", "b.md", "notes.txt", ".DS_Store", "target", "Plan.MD", "Plan.markdown"}) v.file(f);
  v.file("a/inner.md", "hello");
  ASSERT_EQ(::mkfifo((v.path() / "pipe").c_str(), 0644), 0);
  fs::create_symlink(v.path() / "a", v.path() / "link-to-a");
  fs::create_symlink(v.path() / "C.md", v.path() / "link-to-c.md");

  nimbra::testing::LogCapture log({"nb_vault::tree"});
  TreeNode root = tree_of(v.path());
  EXPECT_EQ(names(root), (std::vector<std::string>{"dir a", "dir B", "file b.md", "file C.md", "file notes.txt",
                                                   "file Plan.markdown", "file Plan.MD"}));
  // One warning for the call, counting the links and naming the first; no
  // target is entered.
  EXPECT_EQ(log.matching("symbolic link"),
            (std::vector<std::string>{"warning skipped 2 symbolic link(s) in the tree \u2014 links are not followed, so "
                                      "their targets are not shown first=link-to-a\n"}));
  struct Flag {
    size_t index;
    bool markdown;
  };
  for (Flag f : {Flag{2, true}, Flag{3, true}, Flag{4, false}, Flag{5, false}, Flag{6, true}})
    EXPECT_EQ(root.children[f.index].markdown, f.markdown) << root.children[f.index].name;

  const TreeNode& a = root.children[0];
  ASSERT_EQ(a.children.size(), 1u);
  const TreeNode& inner = a.children[0];
  EXPECT_EQ(inner.path, "a/inner.md");
  EXPECT_EQ(inner.size, 5u);

  struct stat st;
  ASSERT_EQ(::lstat((v.path() / "a/inner.md").c_str(), &st), 0);
  // The reply lists the folder, then its note.
  const json entries = json::parse(flat_json_text(root))["entries"];
  EXPECT_EQ(entries[1], (json{{"kind", "file"}, {"path", "a/inner.md"}, {"name", "inner.md"}, {"markdown", true},
                               {"size", 5}, {"modified", st.st_mtim.tv_sec}}));
  ASSERT_EQ(::stat((v.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(entries[0], (json{{"kind", "dir"}, {"path", "a"}, {"name", "a"}, {"modified", st.st_mtim.tv_sec}}));
}

TEST(VaultTree, SortsByLowerCasedNfcNameThenBytes) {
  TempDir v;
  // Listed on disk in any order; shown by lower-cased NFC name, compared as UTF-8 bytes.
  for (const char* f : {"Zeta.md", "alpha.md", "\xC3\x89" "clair.md", "e\xCC\x81t\xC3\xA9.md", "Beta.md", "beta2.md",
                        "10.md", "9.md"})
    v.file(f);
  for (const char* d : {"z", "A\xCC\x88", "Y", "b"}) v.dir(d);

  TreeNode root = tree_of(v.path());
  EXPECT_EQ(names(root), (std::vector<std::string>{
                             "dir b", "dir Y", "dir z", "dir \xC3\x84",  // Ä composed, after the ASCII letters
                             "file 10.md", "file 9.md", "file alpha.md", "file Beta.md", "file beta2.md",
                             "file Zeta.md", "file \xC3\x89" "clair.md", "file \xC3\xA9t\xC3\xA9.md"}));
  EXPECT_EQ(root.children[3].path, "\xC3\x84");
}

TEST(VaultTree, ProgressNumbersEveryCountedEntryDepthFirst) {
  TempDir v;
  v.file("a/x.md");
  v.file("a/.hidden.md");
  v.file("B/y.md");
  v.file("top.md");
  v.dir("target");
  fs::create_symlink(v.path() / "a", v.path() / "link");

  std::vector<std::pair<uint64_t, std::string>> calls;
  auto r = list_tree_with_progress(v.path(), [&](uint64_t n, const std::string& rel) { calls.emplace_back(n, rel); });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, std::string>>{
                       {1, "a"}, {2, "a/x.md"}, {3, "B"}, {4, "B/y.md"}, {5, "link"}, {6, "top.md"}}));
}

// Deeper than the descriptors a process may hold: every level is listed.
TEST(VaultTree, FoldersDeeperThanTheDescriptorLimitAreListed) {
  TempDir t;
  constexpr int kDepth = 120;
  fs::path deepest = t.path();
  for (int i = 0; i < kDepth; ++i) deepest /= "d";
  fs::create_directories(deepest);
  std::ofstream(deepest / "bottom.md") << "x";

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int open_now = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) open_now += e.exists() ? 1 : 0;
  struct rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(open_now + 40);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = list_tree_with_progress(t.path(), nullptr);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(r) << r.error().chain();
  const TreeNode* n = &*r;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(n->children.size(), 1u) << "level " << i;
    n = &n->children[0];
  }
  ASSERT_EQ(n->children.size(), 1u);
  EXPECT_EQ(n->children[0].name, "bottom.md");
}

// The page's reader refuses messages nesting deeper than 512 levels: the reply
// lists every node on one level, parents first, whatever the depth.
TEST(VaultTree, TheReplyIsFlatForAChainOfAnyDepth) {
  TempDir t;
  constexpr int kDepth = 300;
  std::string rel;
  for (int i = 0; i < kDepth; ++i) rel += (i ? "/d" : "d");
  fs::create_directories(t.path() / rel);
  std::ofstream(t.path() / rel / "bottom.md") << "x";
  t.file("top.md");

  auto r = list_tree_with_progress(t.path(), nullptr);
  ASSERT_TRUE(r) << r.error().chain();
  const json reply = json::parse(flat_json_text(*r));
  EXPECT_EQ(reply["kind"], "dir");
  EXPECT_EQ(reply["path"], "");
  EXPECT_FALSE(reply.contains("children"));
  const json& entries = reply["entries"];
  ASSERT_EQ(entries.size(), static_cast<size_t>(kDepth + 2));
  std::string expected;
  for (int i = 0; i < kDepth; ++i) {
    expected += (i ? "/d" : "d");
    EXPECT_EQ(entries[i]["path"], expected) << i;
    EXPECT_EQ(entries[i]["kind"], "dir");
    EXPECT_FALSE(entries[i].contains("children"));
  }
  EXPECT_EQ(entries[kDepth]["path"], rel + "/bottom.md");
  EXPECT_EQ(entries[kDepth + 1]["path"], "top.md");
  // Every level is one array inside one object.
  size_t deepest = 0;
  std::function<void(const json&, size_t)> depth = [&](const json& j, size_t d) {
    deepest = std::max(deepest, d);
    if (j.is_structured())
      for (const auto& c : j) depth(c, d + 1);
  };
  depth(reply, 0);
  EXPECT_LE(deepest, 3u);
}

TEST(VaultTree, ManyLinksGiveOneWarning) {
  TempDir v;
  v.dir("target-dir");
  for (int i = 0; i < 5000; ++i) fs::create_symlink("target-dir", v.path() / ("l" + std::to_string(i)));
  nimbra::testing::LogCapture log({"nb_vault::tree"});
  TreeNode root = tree_of(v.path());
  EXPECT_EQ(names(root), (std::vector<std::string>{"dir target-dir"}));
  const auto warnings = log.matching("symbolic link");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("skipped 5000 symbolic link(s)"), std::string::npos) << warnings[0];
}

TEST(VaultTree, EmptyVaultIsOneFolderNode) {
  TempDir v;
  const fs::path root = v.path() / "My Vault";
  fs::create_directories(root);
  for (const fs::path& given : {root, root / ""}) {
    TreeNode n = tree_of(given);
    EXPECT_EQ(n.kind, TreeNode::Kind::Dir);
    EXPECT_EQ(n.path, "");
    EXPECT_EQ(n.name, "My Vault");
    EXPECT_TRUE(n.modified.has_value());
    EXPECT_TRUE(n.children.empty());
  }
}

TEST(VaultTree, RootThatIsNoFolderFails) {
  TempDir v;
  v.file("file.md");
  for (const fs::path& root : {v.path() / "gone", v.path() / "file.md"}) {
    auto r = list_tree_with_progress(root, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a directory: " + root.string());
  }
}

TEST(VaultTree, UnreadableFoldersFailAtTheRootOnly) {
  TempDir v;
  const fs::path root = v.path() / "vault";
  v.file("vault/locked/secret.md");
  v.file("vault/open.md");
  fs::permissions(v.path(), fs::perms::all);  // let an unprivileged user reach the vault
  fs::permissions(root / "locked", fs::perms::none);

  EXPECT_TRUE(as_unprivileged(v.path(), [&] {
    auto r = list_tree_with_progress(root, nullptr);
    return r && r->children.size() == 2 && r->children[0].name == "locked" && r->children[0].children.empty() &&
           r->children[1].name == "open.md";
  }));

  fs::permissions(root, fs::perms::owner_write);
  EXPECT_TRUE(as_unprivileged(v.path(), [&] {
    auto r = list_tree_with_progress(root, nullptr);
    // The system error stays as the cause.
    return !r && r.error().message() == "read_dir " + root.string() && r.error().messages().size() == 2;
  }));
}

}  // namespace
}  // namespace nb_vault::tree
