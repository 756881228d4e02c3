/*
 * Drives the commands that create, duplicate and look up files in a temporary vault, and compares
 * replies, exact error texts and the resulting files. Paths go in and come back relative to the
 * vault root, while some error messages show the full path. The fixture's ok() and error() unwrap
 * a reply and record a failure if it went the other way. Tests that need the raw reply call the
 * harness directly.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "nb_vault/watcher.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

// GoogleTest builds a new fixture for each test, so files made in one test are not seen by the
// next.
struct FileCommands : ::testing::Test {
  VaultHarness h;
  fs::path root = h.root;

  // The reply's value, or its error message.
  nlohmann::ordered_json ok(const char* cmd, nlohmann::ordered_json args) {
    auto r = h.call(cmd, std::move(args));
    EXPECT_TRUE(r.has_value()) << cmd << ": " << r.error().dump();
    // EXPECT_TRUE does not stop the test, so a failed call yields a null JSON value here instead
    // of reading a value that does not exist.
    return r ? *r : nlohmann::ordered_json();
  }
  std::string error(const char* cmd, nlohmann::ordered_json args) {
    auto r = h.call(cmd, std::move(args));
    EXPECT_FALSE(r.has_value()) << cmd << " unexpectedly gave " << (r ? r->dump() : "");
    return r ? std::string() : r.error().get<std::string>();
  }
};

TEST_F(FileCommands, CreateFileNamesContentAndHeading) {
  struct Case {
    nlohmann::ordered_json args;
    std::string path, content;
  };
  // Without "content", a name with no extension gets ".md" and a heading made from the name; an
  // empty "content" counts as given and suppresses the heading. A name that already has an
  // extension is kept and the file starts empty, and "Meeting 12.05" falls under that rule because
  // of its dot. The last case trims the spaces and joins e plus a combining accent into the single
  // character é.
  std::vector<Case> cases = {
      {{{"parent", ""}, {"name", "Ideen"}}, "Ideen.md", "# Ideen\n\n"},
      {{{"parent", ""}, {"name", "Leer"}, {"content", ""}}, "Leer.md", ""},
      {{{"parent", ""}, {"name", "Liste.txt"}}, "Liste.txt", ""},
      {{{"parent", ""}, {"name", "Plan.MD"}}, "Plan.MD", ""},
      {{{"parent", ""}, {"name", "Meeting 12.05"}}, "Meeting 12.05", ""},
      {{{"parent", "sub"}, {"name", " Caf\x65\xcc\x81 "}, {"content", "x"}}, "sub/Caf\xc3\xa9.md", "x"},
  };
  fs::create_directory(root / "sub");
  for (auto& c : cases) {
    auto r = ok("create_file", c.args);
    EXPECT_EQ(r, nlohmann::ordered_json({{"path", c.path}}));
    EXPECT_EQ(read_text(root / c.path), c.content) << c.path;
  }
}

TEST_F(FileCommands, CreateRefusesExistingEntriesBadParentsAndNames) {
  write_text(root / "Ideen.md", "keep");
  write_text(root / "note.md", "n");
  fs::create_directory_symlink(root / "gone", root / "Dangling.md");
  // The check applies to the finished name: "Ideen" becomes "Ideen.md" first, and that file
  // exists.
  EXPECT_EQ(error("create_file", {{"parent", ""}, {"name", "Ideen"}}), "'Ideen.md' already exists here");
  EXPECT_EQ(read_text(root / "Ideen.md"), "keep");
  // A dangling link passes the existence check but is never written through.
  EXPECT_EQ(error("create_file", {{"parent", ""}, {"name", "Dangling"}}), "'Dangling.md' already exists here");
  EXPECT_FALSE(fs::exists(root / "gone"));
  EXPECT_EQ(error("create_file", {{"parent", "../x"}, {"name", "a"}}), "path traversal is not allowed");
  EXPECT_EQ(error("create_file", {{"parent", "note.md"}, {"name", "a"}}),
            "parent is not a folder: " + (root / "note.md").string());
  EXPECT_EQ(error("create_file", {{"parent", ""}, {"name", ".x"}}), "Name darf nicht mit '.' beginnen.");

  auto folder = ok("create_folder", {{"parent", ""}, {"name", " Archiv 2024 "}});
  EXPECT_EQ(folder, nlohmann::ordered_json({{"path", "Archiv 2024"}}));
  EXPECT_TRUE(fs::is_directory(root / "Archiv 2024"));
  EXPECT_EQ(error("create_folder", {{"parent", ""}, {"name", ".config"}}), "Name darf nicht mit '.' beginnen.");
  EXPECT_EQ(error("create_folder", {{"parent", ""}, {"name", "note.md"}}),
            "a folder or file named 'note.md' already exists here");
  // Creating the same folder a second time is an error, not a silent success.
  EXPECT_EQ(error("create_folder", {{"parent", ""}, {"name", "Archiv 2024"}}),
            "a folder or file named 'Archiv 2024' already exists here");
  EXPECT_EQ(error("create_folder", {{"parent", "/etc"}, {"name", "x"}}), "absolute paths are not allowed");
}

TEST_F(FileCommands, DuplicateTakesTheFirstFreeNumber) {
  write_text(root / "Notizen" / "Plan.md", "plan");
  ::chmod((root / "Notizen" / "Plan.md").c_str(), 0600);
  write_text(root / "Archiv.tar.gz", "z");
  write_text(root / "README", "r");
  struct Case {
    std::string in, out;
  };
  // The order matters, since each copy stays on disk for the next case: the second copy of Plan.md
  // finds "Plan 2.md" taken and gets 3. The number goes before the last extension only, hence
  // "Archiv.tar 2.gz", and at the end when there is none.
  std::vector<Case> cases = {
      {"Notizen/Plan.md", "Notizen/Plan 2.md"},
      {"Notizen/Plan.md", "Notizen/Plan 3.md"},
      {"Archiv.tar.gz", "Archiv.tar 2.gz"},
      {"README", "README 2"},
  };
  for (auto& c : cases) EXPECT_EQ(ok("duplicate_file", {{"path", c.in}}), nlohmann::ordered_json({{"path", c.out}}));
  EXPECT_EQ(read_text(root / "Notizen" / "Plan 3.md"), "plan");
  // The copy keeps the source's 0600 mode, so duplicating a private note does not open it to other
  // users.
  EXPECT_EQ(fs::status(root / "Notizen" / "Plan 2.md").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  fs::remove(root / "Notizen" / "Plan 2.md");  // a gap is filled first
  EXPECT_EQ(ok("duplicate_file", {{"path", "Notizen/Plan.md"}}),
            nlohmann::ordered_json({{"path", "Notizen/Plan 2.md"}}));
  EXPECT_EQ(error("duplicate_file", {{"path", "Notizen"}}), "not a file: " + (root / "Notizen").string());
}

TEST_F(FileCommands, FailedDuplicateLeavesNoPartialCopy) {
  write_text(root / "Plan.md", "a note longer than the limit");
  // A file-size limit makes the copy's write fail midway.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, which would end the test process. With the signal ignored,
  // the write fails with an error that the command can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  struct rlimit small = old;
  // The note has 28 bytes, so at most 4 can be written before the copy fails.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The raw call is used so that the limit and the handler are restored before any check runs. An
  // ASSERT that returned earlier would leave the limit in place for the tests that follow.
  auto r = h.call("duplicate_file", {{"path", "Plan.md"}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "copy " + (root / "Plan.md").string() + " → " + (root / "Plan 2.md").string());
  EXPECT_FALSE(fs::exists(root / "Plan 2.md"));
  EXPECT_EQ(read_text(root / "Plan.md"), "a note longer than the limit");
}

TEST_F(FileCommands, PathExists) {
  write_text(root / "a.md", "x");
  fs::create_directory(root / "d");
  fs::create_symlink(root / "missing", root / "dangling");
  EXPECT_EQ(ok("path_exists", {{"path", "a.md"}}), true);
  EXPECT_EQ(ok("path_exists", {{"path", "d"}}), true);
  EXPECT_EQ(ok("path_exists", {{"path", "nope.md"}}), false);
  // The link itself is there, but its target is not, and the answer follows the target.
  EXPECT_EQ(ok("path_exists", {{"path", "dangling"}}), false);
  EXPECT_EQ(error("path_exists", {{"path", "/etc"}}), "absolute paths are not allowed");
  EXPECT_EQ(error("path_exists", {{"path", ".."}}), "path traversal is not allowed");
}

TEST(FileCommandsNoVault, FailWithNoVaultOpen) {
  VaultHarness h;
  // The harness starts with an open vault, so it has to be closed explicitly.
  h.state.close_vault();
  for (auto [cmd, args] :
       std::vector<std::pair<const char*, nlohmann::ordered_json>>{{"create_file", {{"parent", ""}, {"name", "a"}}},
                                                                   {"create_folder", {{"parent", ""}, {"name", "a"}}},
                                                                   {"duplicate_file", {{"path", "a.md"}}},
                                                                   {"path_exists", {{"path", "a.md"}}}}) {
    auto r = h.call(cmd, args);
    ASSERT_FALSE(r.has_value()) << cmd;
    // The file a.md was never created, yet the error is about the vault, so that check comes
    // before any look at the path.
    EXPECT_EQ(r.error(), "no vault open") << cmd;
  }
}

}  // namespace
}  // namespace nimbra::testing
