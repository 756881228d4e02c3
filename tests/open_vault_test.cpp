// Opening a vault through the dispatcher: the folder, settings, templates and
// index it prepares, what it installs, and its failure table.

#include "commands/open_vault.hpp"

#include <gtest/gtest.h>

#include "app/asset_scope.hpp"
#include "app/open_files.hpp"
#include "nb_core/fs.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/writer.hpp"
#include "settings/vault_init.hpp"
#include "support/log_capture.hpp"
#include "support/vault_harness.hpp"
#include "tasks/today_marker.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using nimbra::testing::LogCapture;
using nimbra::testing::read_text;
using nimbra::testing::write_text;

namespace {

// A harness with no vault open and a data directory of its own. Every folder
// it opens counts as given on the command line, as a user's system would.
struct Opening : nimbra::testing::VaultHarness {
  Opening() {
    state.close_vault();
    fs::create_directories(data_home);
  }
  ~Opening() { state.close_vault(); }
  fs::path app_dir() const { return data_home / "com.harrowfen.Nimbra-Prod"; }

  void hand_over(const json& args) {
    if (args.contains("path") && args["path"].is_string()) state.handed_over().add(std::string(args["path"]));
  }
  nimbra::commands::Reply call(std::string_view name, json args = json::object()) {
    hand_over(args);
    return VaultHarness::call(name, std::move(args));
  }
  json ok(std::string_view name, json args = json::object()) {
    hand_over(args);
    return VaultHarness::ok(name, std::move(args));
  }
  std::string error(std::string_view name, json args = json::object()) {
    hand_over(args);
    return VaultHarness::error(name, std::move(args));
  }

  nimbra::commands::Reply open_with(const fs::path& p, const nimbra::indexing::OpenVaultSteps& steps) {
    state.handed_over().add(p);
    nimbra::commands::Args args("open_vault", json::object());
    nimbra::commands::Call c{app, state, runtime, args};
    return nimbra::commands::open_vault(c, p, steps);
  }
  bool vault_answers() { return call("get_ui_settings").has_value(); }
};

}  // namespace

TEST(OpenVault, NewFolderIsPreparedAndInstalled) {
  Opening h;
  LogCapture logs({"nimbra::commands::open_vault", "nimbra::vault_init"});
  auto r = h.ok("open_vault", {{"path", h.root.string()}});
  const fs::path index = h.app_dir() / "indexes" / nimbra::vault_init::index_file_name(h.root);
  EXPECT_EQ(r, (json{{"root", h.root.string()},
                     {"metaDir", (h.root / ".nimbra").string()},
                     {"indexDb", index.string()},
                     {"createdMetaDir", true},
                     {"createdSettings", true},
                     {"seededPaths", json::array()}}));
  EXPECT_TRUE(fs::exists(index));
  EXPECT_TRUE(fs::exists(h.root / ".nimbra" / "settings.json"));
  EXPECT_TRUE(fs::exists(h.root / ".nimbra" / "templates" / "project_npm.da.md"));
  EXPECT_FALSE(fs::exists(h.root / "01_Projekte"));
  EXPECT_EQ(h.state.vault_root(), h.root);
  EXPECT_NE(read_text(h.app_dir() / "app-settings.json").find(h.root.string()), std::string::npos);
  EXPECT_EQ(logs.matching("open_vault complete total_ms=").size(), 1u);
  EXPECT_EQ(logs.matching("watcher setup done ms=").size(), 1u);
  EXPECT_TRUE(h.vault_answers());
  // The nightly catch-up waits for the first scan.
  EXPECT_EQ(nimbra::today_marker::load_runtime_state(h.root), std::nullopt);
  h.ok("scan_vault");
  EXPECT_EQ(nimbra::today_marker::load_runtime_state(h.root), nimbra::today_marker::local_date(std::time(nullptr)));

  auto again = h.ok("open_vault", {{"path", h.root.string()}});
  EXPECT_EQ(again["createdMetaDir"], false);
  EXPECT_EQ(again["createdSettings"], false);
}

// Markers another program added while the program was closed, and those of
// notes whose index was rebuilt at the opening, are cleared by the catch-up
// that follows the first scan; the day counts as done only then.
TEST(OpenVault, TheNightlyCatchUpRunsOnTheIndexOfTheFirstScan) {
  const std::string sun = "\u2600\ufe0f";
  const std::string today = nimbra::today_marker::local_date(std::time(nullptr));
  const std::string week_ago = nimbra::today_marker::local_date(std::time(nullptr) - 7 * 86400);
  for (bool rebuilt : {false, true}) {
    Opening h;
    write_text(h.root / "a.md", "- [ ] a\n");
    h.ok("open_vault", {{"path", h.root.string()}});
    h.ok("scan_vault");
    h.state.close_vault();

    // While the program is closed.
    write_text(h.root / "a.md", "- [ ] a " + sun + "\n");
    write_text(h.root / "b.md", "- [ ] b " + sun + " #x\n");
    write_text(h.root / "Sub/c.md", "- [ ] c " + sun + "\n");
    ASSERT_TRUE(nimbra::today_marker::save_runtime_state(h.root, week_ago));
    if (rebuilt) {
      const fs::path index = h.app_dir() / "indexes" / nimbra::vault_init::index_file_name(h.root);
      for (const char* side : {"-wal", "-shm"}) fs::remove(index.string() + side);
      write_text(index, std::string(4096, '\x5a'));
    }

    h.ok("open_vault", {{"path", h.root.string()}});
    EXPECT_EQ(nimbra::today_marker::load_runtime_state(h.root), week_ago) << rebuilt;
    h.ok("scan_vault");
    EXPECT_EQ(read_text(h.root / "a.md"), "- [ ] a\n") << rebuilt;
    EXPECT_EQ(read_text(h.root / "b.md"), "- [ ] b #x\n") << rebuilt;
    EXPECT_EQ(read_text(h.root / "Sub/c.md"), "- [ ] c\n") << rebuilt;
    EXPECT_EQ(nimbra::today_marker::load_runtime_state(h.root), today) << rebuilt;
  }
}

TEST(OpenVault, OnlyAFolderTheUserHandedOverOpens) {
  nimbra::testing::VaultHarness h;
  h.state.close_vault();
  auto home_ssh = h.tmp.path() / "ssh";
  fs::create_directories(home_ssh);
  auto refused = [&](const fs::path& p) {
    EXPECT_EQ(h.error("open_vault", {{"path", p.string()}}), "path was not chosen by the user: " + p.string()) << p;
    EXPECT_FALSE(fs::exists(p / ".nimbra")) << p;
    EXPECT_NE(h.state.vault_root(), p) << p;
  };
  refused(home_ssh);
  // Chosen in the folder dialog.
  h.app.picked = h.root;
  EXPECT_EQ(h.ok("pick_vault_dir"), h.root.string());
  EXPECT_EQ(h.ok("open_vault", {{"path", h.root.string()}})["root"], h.root.string());
  // Neither what lies below a chosen folder nor its parent, nor a way back out of it.
  fs::create_directories(h.root / "sub");
  refused(h.root / "sub");
  refused(h.tmp.path());
  refused(h.root / ".." / "ssh");
  // A link made to look like a chosen folder is resolved first.
  auto link = h.tmp.path() / "looks-chosen";
  fs::create_directory_symlink(home_ssh, link);
  refused(link);
  // Given on the command line, a folder included.
  nimbra::open_files::deliver(h.state, h.app, {"file://" + home_ssh.string()});
  EXPECT_TRUE(h.call("open_vault", {{"path", home_ssh.string()}}));
  h.state.close_vault();
}

TEST(OpenVault, IndexFileNameFollowsTheCanonicalPath) {
  Opening h;
  auto link = h.tmp.path() / "link";
  fs::create_directory_symlink(h.root, link);
  auto a = h.ok("open_vault", {{"path", link.string()}});
  auto b = h.ok("open_vault", {{"path", h.root.string()}});
  EXPECT_EQ(a["root"], link.string());
  EXPECT_EQ(a["indexDb"], b["indexDb"]);
  std::string name = fs::path(std::string(a["indexDb"])).filename().string();
  ASSERT_EQ(name.size(), 16u + 7u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_TRUE(name.ends_with(".sqlite"));
  EXPECT_EQ(nimbra::vault_init::index_file_name(h.tmp.path() / "missing"),
            fmt::format("{:016x}.sqlite", nb_core::fs::content_hash((h.tmp.path() / "missing").string())));
}

TEST(OpenVault, LegacyIndexFilesGoAndStayInside) {
  Opening h;
  for (const char* n : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"})
    write_text(h.root / ".nimbra" / n, "x");
  // A meta folder outside the vault in the settings is refused, and its index is not deleted.
  auto outside = h.tmp.path() / "outside";
  write_text(outside / "index.sqlite", "keep");
  write_text(h.root / ".nimbra" / "settings.json",
             R"({"version":10,"paths":{"inbox":"00_Inbox.md","projects":"p","areas":"a","someday_file":"s/s.md",
    "someday_dir":"s","resources":"r","archive":"x","single_actions":"sa.md","meta_dir":"../outside","backups_dir":"b"}})");
  h.ok("open_vault", {{"path", h.root.string()}});
  EXPECT_EQ(read_text(outside / "index.sqlite"), "keep");
  for (const char* n : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"}) {
    EXPECT_FALSE(fs::exists(h.root / ".nimbra" / n)) << n;  // the refused path fell back to ".nimbra"
  }
}

TEST(OpenVault, FailuresBeforeTheSwitchLeaveThePreviousVaultOpen) {
  Opening h;
  auto other = h.tmp.path() / "other";
  fs::create_directories(other);
  h.ok("open_vault", {{"path", other.string()}});
  auto file = h.tmp.path() / "file.txt";
  write_text(file, "x");

  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {h.tmp.path() / "missing", "vault path does not exist: " + (h.tmp.path() / "missing").string()},
      {file, "vault path is not a directory: " + file.string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.error("open_vault", {{"path", c.path.string()}}), c.error);
    EXPECT_FALSE(fs::exists(c.path / ".nimbra"));
    EXPECT_EQ(h.state.vault_root(), other);
  }
  // Settings that cannot be read.
  fs::create_directories(h.root / ".nimbra" / "settings.json");
  EXPECT_EQ(h.error("open_vault", {{"path", h.root.string()}}),
            "reading " + (h.root / ".nimbra" / "settings.json").string());
  EXPECT_EQ(h.state.vault_root(), other);
  fs::remove_all(h.root / ".nimbra");
  // Templates that cannot be written.
  write_text(h.root / ".nimbra" / "templates", "a file");
  EXPECT_EQ(h.error("open_vault", {{"path", h.root.string()}}), "ensuring project-template defaults");
  EXPECT_EQ(h.state.vault_root(), other);
  fs::remove(h.root / ".nimbra" / "templates");
  // The watcher.
  auto steps = nimbra::indexing::OpenVaultSteps::real();
  steps.start_watcher = [](auto&, auto&, const fs::path& root,
                           auto) -> nb_core::Result<std::unique_ptr<nb_vault::Watcher>> {
    return nb_core::fail("watching {}", root.string());
  };
  auto r = h.open_with(h.root, steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "watching " + h.root.string());
  EXPECT_EQ(h.state.vault_root(), other);
  EXPECT_TRUE(h.vault_answers());
}

TEST(OpenVault, FailureToRecordTheLastVaultIsLoggedAndTheOpeningFinishes) {
  Opening h;
  // app-settings.json as a folder: the write fails for real.
  fs::create_directories(h.app_dir() / "app-settings.json" / "x");
  LogCapture logs({"nimbra::commands::open_vault"});
  auto r = h.call("open_vault", {{"path", h.root.string()}});
  ASSERT_TRUE(r) << r.error().dump();
  EXPECT_EQ(logs.matching("recording the last vault failed").size(), 1u);
  EXPECT_EQ(h.state.vault_root(), h.root);
  EXPECT_TRUE(h.vault_answers());
  h.ok("scan_vault");
  EXPECT_TRUE(nimbra::today_marker::load_runtime_state(h.root));  // the catch-up ran
}

TEST(OpenVault, AssetScopeFollowsTheOpenVault) {
  Opening h;
  auto a = h.tmp.path() / "A";
  auto b = h.tmp.path() / "B";
  write_text(a / "img.png", "a");
  write_text(b / "img.png", "b");
  auto& scope = nimbra::asset_scope::global();
  h.ok("open_vault", {{"path", a.string()}});
  EXPECT_TRUE(scope.open(a / "img.png"));
  h.ok("open_vault", {{"path", b.string()}});
  EXPECT_FALSE(scope.open(a / "img.png"));
  EXPECT_TRUE(scope.open(b / "img.png"));
  h.ok("open_vault", {{"path", a.string()}});
  EXPECT_TRUE(scope.open(a / "img.png"));
  EXPECT_FALSE(scope.open(b / "img.png"));
}

TEST(OpenVault, ConcurrentOpeningsEndWithOneConsistentVault) {
  Opening h;
  auto a = h.tmp.path() / "A";
  auto b = h.tmp.path() / "B";
  fs::create_directories(a);
  fs::create_directories(b);
  write_text(a / "x.png", "a");
  write_text(b / "x.png", "b");
  for (int round = 0; round < 3; ++round) {
    auto fa = std::async(std::launch::async, [&] { return h.call("open_vault", {{"path", a.string()}}); });
    auto fb = std::async(std::launch::async, [&] { return h.call("open_vault", {{"path", b.string()}}); });
    ASSERT_TRUE(fa.get());
    ASSERT_TRUE(fb.get());
    auto open = h.state.vault_root();
    ASSERT_TRUE(open);
    auto& scope = nimbra::asset_scope::global();
    EXPECT_TRUE(scope.open(*open / "x.png"));
    EXPECT_FALSE(scope.open((*open == a ? b : a) / "x.png"));
  }
}

TEST(OpenVault, LaterStepsLogTheirFailuresAndOpeningGoesOn) {
  Opening h;
  // A trash that cannot be listed.
  write_text(h.root / ".nimbra" / "trash", "not a folder");
  // An index row of a note that no longer exists.
  auto first = h.ok("open_vault", {{"path", h.root.string()}});
  h.state.close_vault();
  {
    auto conn = nb_index::open(std::string(first["indexDb"]));
    ASSERT_TRUE(conn);
    nb_index::writer::FileSnapshot gone;
    gone.path = "gone.md";
    ASSERT_TRUE(nb_index::writer::upsert_file(*conn, gone));
  }
  LogCapture logs({"nimbra::commands::open_vault"});
  auto r = h.call("open_vault", {{"path", h.root.string()}});
  ASSERT_TRUE(r) << r.error().dump();
  EXPECT_EQ(logs.matching("trash sweep on vault open failed").size(), 1u);
  EXPECT_EQ(logs.matching("purged stale index rows at vault-open count=1").size(), 1u);
  EXPECT_TRUE(h.vault_answers());
}

// The program's start opens the last vault before the page asks: the page's
// first opening of that folder takes that opening's reply, as the opening
// itself would have given it, and only that first one does.
TEST(OpenVault, AnOpeningBegunAtTheStartAnswersTheFirstOpeningOfItsFolder) {
  Opening h;
  LogCapture logs({"nimbra::commands::open_vault"});
  h.state.handed_over().add(h.root);
  nimbra::indexing::begin_early_opening(h.app, h.state, h.runtime, h.root);
  auto first = h.ok("open_vault", {{"path", h.root.string()}});
  EXPECT_EQ(first["createdMetaDir"], true);
  EXPECT_EQ(first["createdSettings"], true);
  EXPECT_EQ(first["root"], h.root.string());
  EXPECT_EQ(logs.matching("open_vault complete total_ms=").size(), 1u);
  EXPECT_EQ(logs.matching("answered by the opening begun at the start").size(), 1u);
  EXPECT_TRUE(h.vault_answers());

  auto again = h.ok("open_vault", {{"path", h.root.string()}});
  EXPECT_EQ(again["createdMetaDir"], false);
  EXPECT_EQ(logs.matching("open_vault complete total_ms=").size(), 2u);
}

// A folder handed over at the start is opened in place of the last vault,
// and the last vault opens anew when the user comes back to it; an opening
// begun early that failed leaves the page's opening its own outcome.
TEST(OpenVault, TheOpeningBegunAtTheStartAnswersNoOtherOpening) {
  Opening h;
  const fs::path other = h.tmp.path() / "other";
  fs::create_directories(other);
  LogCapture logs({"nimbra::commands::open_vault"});
  h.state.handed_over().add(h.root);
  nimbra::indexing::begin_early_opening(h.app, h.state, h.runtime, h.root);
  EXPECT_EQ(h.ok("open_vault", {{"path", other.string()}})["root"], other.string());
  EXPECT_EQ(h.state.vault_root(), other);
  auto back = h.ok("open_vault", {{"path", h.root.string()}});
  EXPECT_EQ(back["createdMetaDir"], false);
  EXPECT_EQ(h.state.vault_root(), h.root);
  EXPECT_EQ(logs.matching("open_vault complete total_ms=").size(), 3u);
  EXPECT_TRUE(logs.matching("answered by the opening begun at the start").empty());

  // A folder the user never handed over does not open early either; the
  // vault open before stays.
  const fs::path stranger = h.tmp.path() / "stranger";
  fs::create_directories(stranger);
  nimbra::indexing::begin_early_opening(h.app, h.state, h.runtime, stranger);
  EXPECT_FALSE(nimbra::indexing::take_early_opening(h.state, stranger).has_value());
  EXPECT_EQ(h.state.vault_root(), h.root);
  EXPECT_EQ(h.ok("open_vault", {{"path", stranger.string()}})["createdMetaDir"], true);
  EXPECT_EQ(h.state.vault_root(), stranger);
}
