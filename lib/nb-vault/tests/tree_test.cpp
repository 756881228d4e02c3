/*
 * Checks the JSON text that lists a vault's visible folders and files for the page. The reply is
 * one object for the root with a flat "entries" array, in which a folder comes before its contents
 * and folders come before files. Most tests build a temp folder, fetch and parse the reply, and
 * regroup the entries by parent path with small helpers; one compares the exact bytes. The rest
 * cover the progress callback, very deep chains, link warnings and failures, where a bad root
 * gives an error but an unreadable folder below it stays listed without contents.
 */
#include "nb_vault/tree.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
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
using nimbra::testing::as_unprivileged;
using nimbra::testing::TempDir;
using json = nlohmann::ordered_json;

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value.
json tree_of(const fs::path& root) {
  auto r = list_tree_json(root, nullptr);
  EXPECT_TRUE(r) << r.error().chain();
  return r ? json::parse(*r) : json::object();
}

// The entries of the folder `dir` ("" for the root) in reply order.
std::vector<json> children(const json& tree, std::string_view dir = "") {
  std::vector<json> out;
  for (const json& e : tree["entries"]) {
    const std::string path = e["path"];
    // The parent is the part before the last slash: "a/inner.md" belongs to "a", and a path
    // without a slash belongs to the root, "". Only direct children match, not deeper ones.
    const size_t slash = path.rfind('/');
    if ((slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash)) == dir)
      out.push_back(e);
  }
  return out;
}

// Puts the kind before each name, so one comparison checks kind, name and order together.
std::vector<std::string> names(const json& tree, std::string_view dir = "") {
  std::vector<std::string> out;
  for (const json& e : children(tree, dir))
    out.push_back((e["kind"] == "dir" ? "dir " : "file ") + e["name"].get<std::string>());
  return out;
}

TEST(VaultTree, ShowsVisibleEntriesFoldersFirst) {
  TempDir v;
  for (const char* d : {"B", "a", ".git", "node_modules"}) v.dir(d);
  v.file(".git/config");
  v.file("node_modules/x.md");
  // The plain file named "target" stays out of the tree too, unlike notes.txt, which is shown
  // though it is no note.
  for (const char* f : {"C.md", "b.md", "notes.txt", ".DS_Store", "target", "Plan.MD", "Plan.markdown"}) v.file(f);
  v.file("a/inner.md", "hello");
  // A pipe is neither folder nor regular file and must not show up.
  ASSERT_EQ(::mkfifo((v.path() / "pipe").c_str(), 0644), 0);
  fs::create_symlink(v.path() / "a", v.path() / "link-to-a");
  fs::create_symlink(v.path() / "C.md", v.path() / "link-to-c.md");

  nimbra::testing::LogCapture log({"nb_vault::tree"});
  const json root = tree_of(v.path());
  // Names sort by their lower-cased form within folders and within files. "Plan.markdown" comes
  // before "Plan.MD" because "a" is less than "d" after the shared "plan.m".
  EXPECT_EQ(names(root), (std::vector<std::string>{"dir a", "dir B", "file b.md", "file C.md", "file notes.txt",
                                                   "file Plan.markdown", "file Plan.MD"}));
  // One warning for the call, counting the links and naming the first; no
  // target is entered.
  EXPECT_EQ(
      log.matching("symbolic link"),
      (std::vector<std::string>{"warning skipped 2 symbolic link(s) in the tree \u2014 links are not followed, so "
                                "their targets are not shown first=link-to-a\n"}));
  struct Flag {
    size_t index;
    bool markdown;
  };
  const std::vector<json> top = children(root);
  // The indexes count the two folders first, so 2 is b.md and 6 is Plan.MD. The flag follows the
  // ending ".md" in any case; ".markdown" does not count.
  for (Flag f : {Flag{2, true}, Flag{3, true}, Flag{4, false}, Flag{5, false}, Flag{6, true}})
    EXPECT_EQ(top[f.index]["markdown"], f.markdown) << top[f.index]["name"];
  EXPECT_EQ(names(root, "a"), (std::vector<std::string>{"file inner.md"}));

  struct stat st;
  // The wanted time is read from the disk, as the test does not set it; the reply carries whole
  // seconds only.
  ASSERT_EQ(::lstat((v.path() / "a/inner.md").c_str(), &st), 0);
  // The reply lists the folder, then its note.
  const json& entries = root["entries"];
  EXPECT_EQ(entries[1], (json{{"kind", "file"},
                              {"path", "a/inner.md"},
                              {"name", "inner.md"},
                              {"markdown", true},
                              {"size", 5},
                              {"modified", st.st_mtim.tv_sec}}));
  ASSERT_EQ(::stat((v.path() / "a").c_str(), &st), 0);
  // A folder has neither "size" nor "markdown".
  EXPECT_EQ(entries[0], (json{{"kind", "dir"}, {"path", "a"}, {"name", "a"}, {"modified", st.st_mtim.tv_sec}}));
}

// The page reads the reply as it is: its bytes and order for a folder of
// everything a real vault holds beside its notes (attachments, hidden files
// and folders, links, decomposed and invalid names, names JSON escapes, a
// time before the epoch).
TEST(VaultTree, TheReplyTextIsPinnedForAMixedFolder) {
  TempDir t;
  const fs::path root = t.path() / "Vault";
  for (const char* d : {"Vault/.obsidian/plugins", "Vault/node_modules/pkg", "Vault/A\xCC\x88mter/Ablage",
                        "Vault/attachments", "Vault/empty", "Vault/target"})
    t.dir(d);
  for (const char* f : {"Vault/.obsidian/app.json", "Vault/node_modules/pkg/README.md", "Vault/.DS_Store",
                        "Vault/A\xCC\x88mter/Ablage/Bescheid.pdf", "Vault/A\xCC\x88mter/Ablage/Na\xCC\x88he.md",
                        "Vault/A\xCC\x88mter/.hidden.md", "Vault/attachments/Photo 1.JPG", "Vault/attachments/scan.pdf",
                        "Vault/README", "Vault/Plan.MD", "Vault/x.markdown", "Vault/say \"hi\"\\\t.md",
                        "Vault/bad\xFF.md", "Vault/\xC3\xA9t\xC3\xA9.md", "Vault/old.pdf"})
    t.file(f, "12345");
  t.file("Vault/Zettel.md", "# Zettel\n");
  fs::create_symlink(root / "attachments", root / "link-to-folder");
  fs::create_symlink("Plan.MD", root / "link-to-note.md");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  // Fixed times, children before their folders so a folder keeps its own.
  std::vector<fs::path> all;
  // Links are left out because they do not appear in the reply; the iterator does not enter linked
  // folders by default.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_symlink()) all.push_back(it->path());
  // A folder's path is a prefix of its children's paths, so descending byte order puts the
  // children first.
  std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
  // The iterator does not yield the root itself, so it is added last and gets the highest time.
  all.push_back(root);
  int64_t when = 1700000000;
  for (const fs::path& p : all) {
    // Each entry takes the next second, except old.pdf, which gets a time before the epoch and
    // uses up no number. Hidden entries and the pipe use numbers as well, which explains the gaps
    // in the reply: 26 numbers in all, so the root ends at 1700000025.
    const timespec times[2] = {{when, 0}, {p.filename() == "old.pdf" ? -5 : when++, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }

  auto r = list_tree_json(root, nullptr);
  ASSERT_TRUE(r) << r.error().chain();
  // Pieces with \x escapes are ordinary literals, because a raw string would keep the backslash as
  // text. The decomposed names come out composed, the invalid byte becomes U+FFFD, and quote,
  // backslash and tab are escaped for JSON. old.pdf has no "modified" at all, as its time lies
  // before the epoch.
  EXPECT_EQ(
      *r, R"({"kind":"dir","path":"","name":"Vault","modified":1700000025,"entries":[)"
          R"({"kind":"dir","path":"attachments","name":"attachments","modified":1700000012},)"
          R"({"kind":"file","path":"attachments/Photo 1.JPG","name":"Photo 1.JPG","markdown":false,"size":5,)"
          R"("modified":1700000011},)"
          R"({"kind":"file","path":"attachments/scan.pdf","name":"scan.pdf","markdown":false,"size":5,)"
          R"("modified":1700000010},)"
          R"({"kind":"dir","path":"empty","name":"empty","modified":1700000008},)"
          "{\"kind\":\"dir\",\"path\":\"\xC3\x84mter\",\"name\":\"\xC3\x84mter\",\"modified\":1700000020},"
          "{\"kind\":\"dir\",\"path\":\"\xC3\x84mter/Ablage\",\"name\":\"Ablage\",\"modified\":1700000018},"
          "{\"kind\":\"file\",\"path\":\"\xC3\x84mter/Ablage/Bescheid.pdf\",\"name\":\"Bescheid.pdf\","
          "\"markdown\":false,\"size\":5,\"modified\":1700000017},"
          "{\"kind\":\"file\",\"path\":\"\xC3\x84mter/Ablage/N\xC3\xA4he.md\",\"name\":\"N\xC3\xA4he.md\","
          "\"markdown\":true,\"size\":5,\"modified\":1700000016},"
          "{\"kind\":\"file\",\"path\":\"bad\xEF\xBF\xBD.md\",\"name\":\"bad\xEF\xBF\xBD.md\",\"markdown\":true,"
          "\"size\":5,\"modified\":1700000009},"
          R"({"kind":"file","path":"old.pdf","name":"old.pdf","markdown":false,"size":5},)"
          R"({"kind":"file","path":"Plan.MD","name":"Plan.MD","markdown":true,"size":5,"modified":1700000015},)"
          R"({"kind":"file","path":"README","name":"README","markdown":false,"size":5,"modified":1700000014},)"
          R"({"kind":"file","path":"say \"hi\"\\\t.md","name":"say \"hi\"\\\t.md","markdown":true,"size":5,)"
          R"("modified":1700000003},)"
          R"({"kind":"file","path":"x.markdown","name":"x.markdown","markdown":false,"size":5,"modified":1700000001},)"
          R"({"kind":"file","path":"Zettel.md","name":"Zettel.md","markdown":true,"size":9,"modified":1700000013},)"
          "{\"kind\":\"file\",\"path\":\"\xC3\xA9t\xC3\xA9.md\",\"name\":\"\xC3\xA9t\xC3\xA9.md\",\"markdown\":true,"
          "\"size\":5,\"modified\":1700000000}]}");
}

TEST(VaultTree, SortsByLowerCasedNfcNameThenBytes) {
  TempDir v;
  // Listed on disk in any order; shown by lower-cased NFC name, compared as UTF-8 bytes.
  for (const char* f : {"Zeta.md", "alpha.md",
                        "\xC3\x89"
                        "clair.md",
                        "e\xCC\x81t\xC3\xA9.md", "Beta.md", "beta2.md", "10.md", "9.md"})
    v.file(f);
  for (const char* d : {"z", "A\xCC\x88", "Y", "b"}) v.dir(d);

  const json root = tree_of(v.path());
  // Numbers are compared as text, so "10.md" precedes "9.md", and "beta.md" precedes "beta2.md"
  // because "." is less than "2". Both accented files start with the same lower-cased letter, so
  // "c" before "t" decides. The literal is split after \x89 because the following "c" is a hex
  // digit and would become part of the escape.
  EXPECT_EQ(names(root),
            (std::vector<std::string>{"dir b", "dir Y", "dir z", "dir \xC3\x84",  // Ä composed, after the ASCII letters
                                      "file 10.md", "file 9.md", "file alpha.md", "file Beta.md", "file beta2.md",
                                      "file Zeta.md",
                                      "file \xC3\x89"
                                      "clair.md",
                                      "file \xC3\xA9t\xC3\xA9.md"}));
  // The path is composed as well, not just the name.
  EXPECT_EQ(children(root)[3]["path"], "\xC3\x84");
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
  auto r = list_tree_json(v.path(), [&](uint64_t n, const std::string& rel) { calls.emplace_back(n, rel); });
  ASSERT_TRUE(r);
  // The hidden note and the target folder get no number. The link gets one although the reply
  // leaves it out, so the last number can exceed the number of entries.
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

  // Kept so that the limit can be put back after the call.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int open_now = 0;
  // The count includes the descriptor this loop itself has open, which is closed again afterwards.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) open_now += e.exists() ? 1 : 0;
  struct rlimit low = old;
  // Leaves about 40 descriptors for 120 levels, so a walk that kept each parent folder open would
  // run out. With 10 open now, the limit becomes 50.
  low.rlim_cur = static_cast<rlim_t>(open_now + 40);
  // Only the soft limit is lowered, which an ordinary process may raise again up to the hard one.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = list_tree_json(t.path(), nullptr);
  ::setrlimit(RLIMIT_NOFILE, &old);
  // Checked after the old limit is back, so a failure here does not leave later tests short of
  // descriptors.
  ASSERT_TRUE(r) << r.error().chain();
  const json tree = json::parse(*r);
  std::string dir;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(names(tree, dir), (std::vector<std::string>{"dir d"})) << "level " << i;
    // The first level has no slash before it: "d", then "d/d", and so on.
    dir += i ? "/d" : "d";
  }
  EXPECT_EQ(names(tree, dir), (std::vector<std::string>{"file bottom.md"}));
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

  auto r = list_tree_json(t.path(), nullptr);
  ASSERT_TRUE(r) << r.error().chain();
  const json reply = json::parse(*r);
  EXPECT_EQ(reply["kind"], "dir");
  EXPECT_EQ(reply["path"], "");
  EXPECT_FALSE(reply.contains("children"));
  const json& entries = reply["entries"];
  // 300 folders and the two notes make 302 entries.
  ASSERT_EQ(entries.size(), static_cast<size_t>(kDepth + 2));
  std::string expected;
  for (int i = 0; i < kDepth; ++i) {
    expected += (i ? "/d" : "d");
    // With one folder on each level, the index in the array equals the depth.
    EXPECT_EQ(entries[i]["path"], expected) << i;
    EXPECT_EQ(entries[i]["kind"], "dir");
    EXPECT_FALSE(entries[i].contains("children"));
  }
  EXPECT_EQ(entries[kDepth]["path"], rel + "/bottom.md");
  // Comes last because the folder and all it contains are listed before the files beside it.
  EXPECT_EQ(entries[kDepth + 1]["path"], "top.md");
  // Every level is one array inside one object.
  size_t deepest = 0;
  // Held in a std::function because the lambda has to call itself.
  std::function<void(const json&, size_t)> depth = [&](const json& j, size_t d) {
    deepest = std::max(deepest, d);
    if (j.is_structured())
      for (const auto& c : j) depth(c, d + 1);
  };
  depth(reply, 0);
  // The reply is level 0, its array 1, an entry 2 and the entry's values 3, whatever the depth of
  // the folders.
  EXPECT_LE(deepest, 3u);
}

TEST(VaultTree, ManyLinksGiveOneWarning) {
  TempDir v;
  // Only the exact name "target" is left out, so this folder is shown.
  v.dir("target-dir");
  // The relative target is resolved from the folder that holds the link, so the links do lead to a
  // real folder.
  for (int i = 0; i < 5000; ++i) fs::create_symlink("target-dir", v.path() / ("l" + std::to_string(i)));
  nimbra::testing::LogCapture log({"nb_vault::tree"});
  EXPECT_EQ(names(tree_of(v.path())), (std::vector<std::string>{"dir target-dir"}));
  const auto warnings = log.matching("symbolic link");
  // Must hold before the first warning is read below.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("skipped 5000 symbolic link(s)"), std::string::npos) << warnings[0];
}

TEST(VaultTree, EmptyVaultIsOneFolderNode) {
  TempDir v;
  const fs::path root = v.path() / "My Vault";
  fs::create_directories(root);
  // The second form ends in a slash, so its last path part is empty; the name must still be "My
  // Vault".
  for (const fs::path& given : {root, root / ""}) {
    const json n = tree_of(given);
    EXPECT_EQ(n["kind"], "dir");
    EXPECT_EQ(n["path"], "");
    EXPECT_EQ(n["name"], "My Vault");
    EXPECT_TRUE(n.contains("modified"));
    // An empty vault has an empty array, not a missing key.
    EXPECT_EQ(n["entries"], json::array());
  }
}

TEST(VaultTree, RootThatIsNoFolderFails) {
  TempDir v;
  v.file("file.md");
  // A missing path and a plain file give the same message.
  for (const fs::path& root : {v.path() / "gone", v.path() / "file.md"}) {
    auto r = list_tree_json(root, nullptr);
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
  // Takes all rights from the folder, so it can be seen in its parent but not listed.
  fs::permissions(root / "locked", fs::perms::none);

  // Run as an unprivileged user because root is not held back by permission bits and would list
  // the folder.
  EXPECT_TRUE(as_unprivileged(v.path(), [&] {
    // The lambda folds its checks into one bool, the only thing the outer EXPECT looks at.
    auto r = list_tree_json(root, nullptr);
    return r && names(json::parse(*r)) == std::vector<std::string>{"dir locked", "file open.md"} &&
           names(json::parse(*r), "locked").empty();
  }));

  // Without the read right the root itself cannot be listed, and then there is nothing to show.
  fs::permissions(root, fs::perms::owner_write);
  EXPECT_TRUE(as_unprivileged(v.path(), [&] {
    // The root is a folder, so the message is "read_dir" with the path and not the "not a
    // directory" one.
    auto r = list_tree_json(root, nullptr);
    // The system error stays as the cause.
    return !r && r.error().message() == "read_dir " + root.string() && r.error().messages().size() == 2;
  }));
}

}  // namespace
}  // namespace nb_vault::tree
