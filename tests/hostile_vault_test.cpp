// A vault as someone else may have left it: named pipes where files belong,
// links that lead out, folders swapped for such links while a command runs,
// paths longer than any file system allows, names stored in the other Unicode
// form, the program's folder behind a link. Every table row checks the
// refusal or the skip and that nothing outside the vault changed.

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "app/logging.hpp"
#include "nb_vault/path_norm.hpp"
#include "nb_vault/scan.hpp"
#include "settings/vault_init.hpp"
#include "support/data_home.hpp"
#include "support/live_vault.hpp"
#include "support/log_capture.hpp"
#include "support/tree_snapshot.hpp"
#include "support/vault_harness.hpp"
#include "vault_ops/trash.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace nimbra::testing {
namespace {

// Generous: the machine may be very busy; a hang is what is caught.
constexpr auto kPatience = std::chrono::seconds(60);

// Parents are created first because some rows put the pipe deep inside folders that do not exist
// yet. mkfifo fails on a name already in use, so the path must be free. The ASSERT needs a
// function returning void and leaves only this helper, not the calling test.
void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// Lets a reader blocked in opening or reading the pipe at `p` go on (it sees
// the end of the file), so a failing row cannot hang the whole test.
void release_fifo(const fs::path& p) {
  // Opening for writing with O_NONBLOCK succeeds only while some reader has the pipe open or waits
  // in open(). With no reader the call fails at once with ENXIO, fd is -1 and nothing happens, so
  // this helper itself cannot block. Closing the only writer is what gives the reader its end of
  // file.
  int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Runs `fn` on a thread of its own; fails the test when it has not returned
// after kPatience, then releases `fifos` until it does.
template <class Fn>
auto within_patience(const std::string& what, Fn fn, const std::vector<fs::path>& fifos) {
  // launch::async forces a real thread. A deferred task would run only inside get(), so wait_for
  // would never report ready and a pipe would block the test thread itself.
  auto fut = std::async(std::launch::async, std::move(fn));
  if (fut.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << what << " waited on a pipe";
    // The release is repeated every 50 ms because one attempt can miss: it does nothing before the
    // reader has reached the pipe, and the reader may open the pipe a second time. The future has
    // to finish before leaving, since `fn` usually refers to locals of the caller. With an empty
    // `fifos` this loop just waits.
    while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      for (const auto& f : fifos) release_fifo(f);
  }
  // get() hands over the result and also rethrows on the test's thread whatever `fn` threw.
  return fut.get();
}

// Swaps two entries (a folder and a link) again and again until destroyed,
// and leaves them as they were.
class Swapper {
 public:
  // The thread starts in the constructor's body, after the flag and the counter it uses have been
  // initialised. It holds `this`, so the object has to stay at one address for as long as the
  // thread runs.
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // RENAME_EXCHANGE trades the two names in one atomic step. A command therefore meets
        // either the folder or the link under a name, never a gap. Only successful exchanges are
        // counted, because the destructor relies on the count being odd or even.
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
  }
  // The join comes before the count is read, so no further exchange can happen afterwards. An odd
  // count means the names are still traded: after 3 swaps the link sits where the folder was, and
  // a fourth puts both back. After 4 swaps nothing is left to do.
  ~Swapper() {
    stop_.store(true);
    thread_.join();
    if (swaps_ % 2 == 1) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  uint64_t swaps() const { return swaps_.load(); }

 private:
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

// A folder beside the vault with something worth protecting in it.
struct Outside {
  // The snapshot is taken last, so it covers these two files and whatever the folder already held.
  // A test that wants more files protected writes them before constructing this.
  explicit Outside(const fs::path& dir) : dir(dir) {
    write_text(dir / "secret.md", "- [ ] outside task\n");
    write_text(dir / "Über.md", "outside\n");
    before = tree_snapshot(dir);
  }
  // A fresh snapshot is compared with the whole first one. A test that changes the folder on
  // purpose has to undo that before asking, as the watcher test does with its late file.
  bool unchanged() const { return tree_snapshot(dir) == before; }
  fs::path dir;
  std::map<std::string, std::string> before;
};

// Waits (generously) until `pred` holds.
bool eventually(const std::function<bool()>& pred) {
  // A steady clock keeps the deadline right even when the system time is set while the test waits.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// Searches the serialised JSON, so the text is found at whatever depth and in keys as well as
// values.
bool mentions(const json& j, std::string_view needle) { return j.dump().find(needle) != std::string::npos; }

// Each row gets a new vault with the pipe already in place, then its `read` runs on a second
// thread under within_patience and its `check` judges the returned text on the test's thread. A
// read that must refuse expects the error text; one that must skip expects "ok" or the list of
// files found.
TEST(HostileVaultAccess, PipesAreRefusedOrSkippedNeverWaitedOn) {
  struct Row {
    const char* what;
    const char* fifo;  // vault-relative
    // What the reader answered: an error text or "ok".
    std::function<std::string(VaultHarness&)> read;
    std::function<void(const std::string&)> check;
  };
  auto reply_text = [](const commands::Reply& r) {
    // An error that is a JSON string is taken as plain text, since dump() would add quotes and
    // escapes and break the comparisons on how the text starts and ends.
    return r ? std::string("ok") : (r.error().is_string() ? r.error().get<std::string>() : r.error().dump());
  };
  auto refused = [](const std::string& answer) {
    EXPECT_NE(answer.find("not a regular file"), std::string::npos) << answer;
  };
  const Row rows[] = {
      {"read_file_content", "pipe.md",
       [&](VaultHarness& h) {
         return reply_text(h.call("read_file_content", {{"path", "pipe.md"}}));
       },
       refused},
      {"read_file_content through a link", "pipe.md",
       [&](VaultHarness& h) {
         // The link's target is relative, so it resolves to the pipe beside it. The refusal has to
         // come from what the link leads to, not from the kind of the link itself.
         fs::create_symlink("pipe.md", h.root / "link.md");
         return reply_text(h.call("read_file_content", {{"path", "link.md"}}));
       },
       refused},
      {"get_task_order", ".nimbra/task_order.json",
       [&](VaultHarness& h) { return reply_text(h.call("get_task_order")); },
       [](const std::string& answer) { EXPECT_EQ(answer, "ok"); }},
      {"open_vault", ".nimbra/settings.json",
       [&](VaultHarness& h) {
         // The harness's vault is closed first so that the settings are read by this open_vault
         // call. The root is recorded as handed over beforehand, and the vault is closed again
         // before the row returns.
         h.state.close_vault();
         h.state.handed_over().add(h.root.string());
         auto r = h.call("open_vault", {{"path", h.root.string()}});
         h.state.close_vault();
         return reply_text(r);
       },
       // The page is told which file it could not read (the pipe is named
       // in the log).
       [](const std::string& answer) {
         // The temporary folder's path stands in the middle and differs from run to run, so only
         // the two ends of the message are compared.
         EXPECT_TRUE(answer.starts_with("reading ") && answer.ends_with("/.nimbra/settings.json")) << answer;
       }},
      {"trash sweep", ".nimbra/trash/20200101-000000-old.md/.meta.json",
       [&](VaultHarness& h) {
         // Here the pipe takes the place of the entry's .meta.json. The sweep has to finish
         // without an error, and the is_fifo check after the row shows that it left the entry with
         // the unreadable metadata in place.
         auto dir = nb_core::VaultDir::open(h.root);
         auto swept = trash::sweep_old(*dir);
         return swept ? std::string("ok") : swept.error().message();
       },
       [](const std::string& answer) { EXPECT_EQ(answer, "ok"); }},
      {"scan", "pipe.md",
       [&](VaultHarness& h) {
         write_text(h.root / "note.md", "- [ ] a task\n");
         auto snaps = nb_vault::scan::scan_vault(h.root, nb_core::vault::VaultPaths::defaults());
         // Each path is followed by a semicolon, so the expected "note.md;" proves that one file
         // was found and that the pipe is not listed beside it.
         std::string paths;
         for (auto& s : snaps) paths += s.path + ";";
         return paths;
       },
       [](const std::string& answer) { EXPECT_EQ(answer, "note.md;"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    VaultHarness h;
    Outside outside(h.tmp.path() / "outside");
    const fs::path fifo = h.root / row.fifo;
    make_fifo(fifo);
    // The pipe is passed along so that a read that does block can be freed; `h` and `row` are
    // captured by reference and stay alive because within_patience returns only after the read has
    // ended.
    auto answer = within_patience(row.what, [&] { return row.read(h); }, {fifo});
    row.check(answer);
    EXPECT_TRUE(outside.unchanged());
    // The pipe must still be a pipe: neither removed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

// The pipe is created before the note, so the note's arrival in the index shows that the watcher
// got past the pipe. Only then does the missing pipe.md mean that it was skipped rather than not
// reached yet.
TEST(HostileVaultAccess, TheWatcherSkipsAPipeAndGoesOnReporting) {
  LiveVault v;
  const fs::path fifo = v.root / "pipe.md";
  make_fifo(fifo);
  write_text(v.root / "after.md", "- [ ] written after the pipe\n");
  const bool indexed = eventually([&] {
    auto paths = v.indexed_paths();
    return std::find(paths.begin(), paths.end(), "after.md") != paths.end();
  });
  EXPECT_TRUE(indexed) << "the watcher stopped at the pipe";
  const auto paths = v.indexed_paths();
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "pipe.md"), paths.end());
  // A watcher thread still blocked must not hang the test's end.
  if (!indexed) release_fifo(fifo);
}

// The harness's app records what would be opened or revealed, so the test can prove that a refused
// command passed nothing on. Messages are compared whole and name the path as the caller gave it,
// not the place the link leads to.
TEST(HostileVaultAccess, DesktopCommandsThroughALinkOutHandOverNothing) {
  VaultHarness h;
  Outside outside(h.tmp.path() / "outside");
  // The target is relative to the vault's root, which lies directly in the temporary folder, so
  // "../outside" is the folder guarded by `outside`.
  fs::create_symlink("../outside", h.root / "out");
  write_text(h.root / "inside.md", "x");
  make_fifo(h.root / "pipe");
  const std::string r = h.root.string();
  const struct {
    const char* command;
    const char* path;
    std::string message;
  } rows[] = {
      {"open_dir_in_finder", "out/NEW/deeper", "path leaves the vault: " + r + "/out/NEW/deeper"},
      {"open_dir_in_finder", "out", "path leaves the vault: " + r + "/out"},
      {"open_with_default", "out/secret.md", "path leaves the vault: " + r + "/out/secret.md"},
      {"reveal_in_finder", "out/secret.md", "path leaves the vault: " + r + "/out/secret.md"},
      {"reveal_in_finder", "out", "path leaves the vault: " + r + "/out"},
      {"cloud_dir_link", "out", "path leaves the vault: " + r + "/out"},
      {"cloud_dir_link", "out/secret.md", "path leaves the vault: " + r + "/out/secret.md"},
      {"open_with_default", "pipe", "open failed: not a regular file"},
  };
  for (const auto& row : rows) {
    // Only the last row touches the pipe, but all of them run under the time limit, so a blocked
    // open fails that row instead of stopping the run.
    EXPECT_EQ(within_patience(row.command,
                              [&] {
                                return h.error(row.command, {{"path", row.path}});
                              },
                              {h.root / "pipe"}),
              row.message)
        << row.command << " " << row.path;
    EXPECT_TRUE(outside.unchanged()) << row.command << " " << row.path;
  }
  // The row for out/NEW/deeper names folders that do not exist. Had they been created before the
  // link was checked, NEW would now be there.
  EXPECT_FALSE(fs::exists(h.tmp.path() / "outside" / "NEW"));
  EXPECT_TRUE(h.app.opened_paths.empty());
  EXPECT_TRUE(h.app.revealed.empty());

  // Inside, the desktop gets the real path of what was checked.
  fs::create_symlink("inside.md", h.root / "alias.md");
  EXPECT_EQ(h.ok("open_with_default", {{"path", "alias.md"}}), nullptr);
  // The list holds exactly this one path, so none of the refused rows added an entry, and the path
  // is the note's own rather than the alias.
  EXPECT_EQ(h.app.opened_paths, std::vector<std::string>{fs::canonical(h.root / "inside.md").string()});
}

// While a second thread keeps trading the folder `d` with the link `l`, every delete names a file
// through `d`. A call may succeed or be refused depending on the moment, so the test does not
// judge single replies. It checks the sums afterwards and that only inside files reached the
// trash.
TEST(HostileVaultAccess, TheDesktopTrashTakesOnlyWhatTheSwappedFolderHeldInside) {
  VaultHarness h;
  // The home trash of this test, on the vault's file system.
  const fs::path trash_files = h.data_home / "Trash" / "files";
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) {
    // Both folders hold the same names, so a path that slips through the link would find a file
    // there too. The contents tell afterwards which side a trashed file came from.
    write_text(h.root / "d" / fmt::format("x{}.md", i), "inside");
    write_text(h.tmp.path() / "outside" / fmt::format("x{}.md", i), "outside");
  }
  // Built only after the 60 outside files exist, so the snapshot protects them as well.
  Outside outside(h.tmp.path() / "outside");
  fs::create_directory_symlink(h.tmp.path() / "outside", h.root / "l");
  int trashed = 0;
  {
    // The inner scope ends the swapping before anything is counted. The destructor has then put
    // the real folder back under `d`, which the count of remaining files needs.
    Swapper swap(h.root / "d", h.root / "l");
    for (int i = 0; i < kRounds; ++i) {
      auto reply = h.call("delete_to_os_trash", {{"path", fmt::format("d/x{}.md", i)}});
      if (reply) ++trashed;
    }
  }
  EXPECT_TRUE(outside.unchanged());
  int in_trash = 0;
  // If every call was refused, the trash folder may not exist, and iterating over it would throw.
  // The count then stays 0.
  if (fs::exists(trash_files)) {
    for (const auto& e : fs::directory_iterator(trash_files)) {
      EXPECT_EQ(read_text(e.path()), "inside") << e.path();
      ++in_trash;
    }
  }
  // Each success must have exactly one file in the trash: none reported without being moved, and
  // none moved while the reply was an error.
  EXPECT_EQ(in_trash, trashed);
  int left = 0;
  // The comparison yields 0 or 1 and is added up. With 23 files trashed, 37 have to remain to make
  // 60, so a file that was lost on the way would show.
  for (const auto& e : fs::directory_iterator(h.root / "d")) left += e.path().extension() == ".md";
  EXPECT_EQ(left + trashed, kRounds);
}

TEST(HostileVaultAccess, TheWatcherNeverWatchesOrReportsAFolderBehindASwappedLink) {
  LiveVault v;
  Outside outside(v.h.tmp.path() / "outside");
  write_text(v.root / "d" / "inside.md", "- [ ] inside\n");
  // Waiting for the note makes sure the folder is being watched before the swaps begin; otherwise
  // there would be no existing watch to lead astray.
  ASSERT_TRUE(eventually([&] {
    auto paths = v.indexed_paths();
    return std::find(paths.begin(), paths.end(), "d/inside.md") != paths.end();
  }));
  fs::create_directory_symlink(outside.dir, v.root / "l");
  {
    Swapper swap(v.root / "d", v.root / "l");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Stops after 4000 swaps or five seconds, whichever comes first, so a slow machine does not
    // hold up the run.
    while (swap.swaps() < 4000 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without a single successful exchange, for instance on a file system that lacks it, the
    // checks below would pass without testing anything.
    ASSERT_GT(swap.swaps(), 0u);
  }
  // Whatever was watched during the swaps: a change outside now must not be
  // reported, while a change inside is.
  write_text(outside.dir / "late-outside.md", "x");
  ASSERT_TRUE(v.settled("marker.md"));
  // The recorded events are read only after the marker step has succeeded. secret.md and
  // late-outside.md exist only in the outside folder, so either name in a payload means that the
  // link was followed.
  for (const auto& [name, payload] : v.h.app.events_named("vault:files-changed")) {
    EXPECT_FALSE(mentions(payload, "secret.md")) << payload.dump();
    EXPECT_FALSE(mentions(payload, "late-outside.md")) << payload.dump();
  }
  // The late file was the test's own change; it has to go before the folder can equal its first
  // snapshot again.
  fs::remove(outside.dir / "late-outside.md");
  EXPECT_TRUE(outside.unchanged());
}

TEST(HostileVaultAccess, OverlongPathsAreRefusedBeforeAnyLookup) {
  VaultHarness h;
  Outside outside(h.tmp.path() / "outside");
  // 3000 times "a/" plus "n.md" makes 6004 bytes, more than the 4096 of Linux's PATH_MAX, though
  // each component is short. `huge` is the opposite case, a single component of 4194304 bytes
  // without a slash.
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "a/";
  deep += "n.md";
  const std::string huge(4 << 20, 'a');
  // 8004 bytes that would shrink to almost nothing once repeated slashes are merged. The length
  // therefore has to be judged on the text as given, and before the leading slash is refused as an
  // absolute path.
  const std::string many_slashes = std::string(8000, '/') + "n.md";
  const struct {
    const char* command;
    json args;
  } rows[] = {
      {"read_file_content", {{"path", deep}}},
      {"read_file_content", {{"path", huge}}},
      {"path_exists", {{"path", deep}}},
      {"write_file_content", {{"path", deep}, {"content", "x"}}},
      {"create_file", {{"parent", deep}, {"name", "n"}}},
      {"create_folder", {{"parent", huge}, {"name", "n"}}},
      {"delete_to_trash", {{"path", deep}}},
      {"rename_path", {{"from", deep}, {"toName", "m.md"}}},
      {"open_dir_in_finder", {{"path", deep}}},
      {"read_file_content", {{"path", many_slashes}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = within_patience(row.command, [&] { return h.error(row.command, row.args); }, {});
    // Only the first 200 characters are printed, because an answer that repeats the path could
    // fill the log with megabytes.
    EXPECT_NE(answer.find("path is too long"), std::string::npos) << answer.substr(0, 200);
    EXPECT_TRUE(outside.unchanged());
  }
  // The create and write rows must not leave the first few folders of the long path behind.
  EXPECT_EQ(tree_snapshot(h.root).size(), 0u);

  // The layer refuses on its own too, and a path of many missing components
  // under the limit stops at the first.
  auto dir = nb_core::VaultDir::open(h.root);
  // These two calls go to VaultDir directly, so the limit is tested without the commands' own
  // checks in front of it.
  EXPECT_EQ(dir->open_file(deep).error().message(), "path is too long");
  EXPECT_EQ(dir->mkdirs(huge).error().message(), "path is too long");
  // "ü/" takes 3 bytes in UTF-8, so the loop ends at exactly 3900 bytes, or 1300 components. With
  // "n.md" that is 3904 bytes, just under the limit, so the answer must be about the missing
  // folder and not about the length.
  std::string missing;
  while (missing.size() < 3900) missing += "ü/";
  const std::string answer = within_patience("many missing components",
                                             [&] {
                                               return h.error("read_file_content", {{"path", missing + "n.md"}});
                                             },
                                             {});
  EXPECT_NE(answer.find("No such file or directory"), std::string::npos) << answer.substr(0, 200);
}

// Names in both Unicode forms: what one form takes, the other may not take.
TEST(HostileVaultAccess, ComposedAndDecomposedTwinsCountAsOneName) {
  VaultHarness h;
  Outside outside(h.tmp.path() / "outside");
  // The literal is split because a hex escape takes in all hex digits that follow, and the b and e
  // of "ber" would be read as part of it.
  const std::string nfd =
      "U\xcc\x88"
      "ber";  // "Über" decomposed
  const std::string nfc =
      "\xc3\x9c"
      "ber";  // "Über" composed
  write_text(h.root / (nfd + ".md"), "nfd");
  // With both the plain name and number 2 taken in decomposed form, a composed name has to
  // recognise both before it arrives at 3 as the next free number.
  write_text(h.root / (nfd + " 2.md"), "nfd 2");
  fs::create_directories(h.root / ("A\xcc\x88"
                                   "rger"));
  write_text(h.root / "a.md", "a");
  write_text(h.root / "sub" / (nfc + ".md"), "sub");
  // The source is one of the files in the snapshot, so unchanged() also proves that the imports
  // only read it.
  const fs::path source = outside.dir / (nfc + ".md");
  h.state.handed_over().add(source.string());
  const std::string r = h.root.string();
  // The rows share one vault and depend on their order. The four refusals leave it as it was, the
  // duplicate becomes number 3, "skip" adds nothing, "keepBoth" becomes number 4 and "overwrite"
  // replaces the note last. Moving the overwrite up would change the contents checked at the end.
  const struct {
    const char* command;
    json args;
    std::string error;  // empty: succeeds
  } rows[] = {
      {"create_file", {{"parent", ""}, {"name", nfc}}, "'" + nfc + ".md' already exists here"},
      {"create_folder",
       {{"parent", ""},
        {"name",
         "\xc3\x84"
         "rger"}},
       "a folder or file named '\xc3\x84"
       "rger' already exists here"},
      {"rename_path",
       {{"from", "a.md"}, {"toName", nfc + ".md"}},
       "a file or folder named '" + nfc + ".md' already exists in this folder"},
      {"move_path_to",
       {{"from", "sub/" + nfc + ".md"}, {"destParent", ""}},
       "destination already contains a path with this name: " + r + "/" + nfc + ".md"},
      {"duplicate_file", {{"path", nfc + ".md"}}, ""},
      {"import_external_file", {{"sourceAbs", source.string()}, {"destParent", ""}, {"onConflict", "skip"}}, ""},
      {"import_external_file", {{"sourceAbs", source.string()}, {"destParent", ""}, {"onConflict", "keepBoth"}}, ""},
      {"import_external_file", {{"sourceAbs", source.string()}, {"destParent", ""}, {"onConflict", "overwrite"}}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    if (row.error.empty()) {
      EXPECT_NO_THROW(h.ok(row.command, row.args));
    } else {
      EXPECT_EQ(h.error(row.command, row.args), row.error);
    }
    EXPECT_TRUE(outside.unchanged());
    // No name of the vault's top folder is there twice, in either form.
    std::set<std::string> seen;
    for (const auto& e : fs::directory_iterator(h.root)) {
      // Every name is brought to the composed form before it goes into the set, so a decomposed
      // and a composed spelling give the same key and the second insert fails.
      const std::string key = nb_vault::path_norm::component_nfc(e.path().filename().native());
      EXPECT_TRUE(seen.insert(key).second) << "twin of " << key;
    }
  }
  // The duplicate and the kept copy took the next free numbers; the
  // overwrite replaced the decomposed note, which is readable again.
  EXPECT_EQ(h.ok("read_file_content", {{"path", nfc + " 3.md"}}), "nfd");
  EXPECT_EQ(h.ok("read_file_content", {{"path", nfc + " 4.md"}}), "outside\n");
  EXPECT_EQ(h.ok("read_file_content", {{"path", nfc + ".md"}}), "outside\n");
  EXPECT_EQ(read_text(h.root / "a.md"), "a");
  EXPECT_EQ(read_text(h.root / "sub" / (nfc + ".md")), "sub");
}

TEST(HostileVaultAccess, TheProgramFolderBehindALinkIsStillGuarded) {
  VaultHarness h;
  Outside outside(h.tmp.path() / "outside");
  write_text(h.root / ".nimbra" / "settings.json", "{}");
  write_text(h.root / "Inbox.md", "- [ ] task\n");
  // `m` leads to the program's folder in one step and `mm` in two, by way of `m`. A check of the
  // typed text alone would see neither, nor would one that follows just one link.
  fs::create_directory_symlink(".nimbra", h.root / "m");
  fs::create_directory_symlink("m", h.root / "mm");
  // The source is recorded as handed over so that the import row fails because of its destination
  // and not because of its source.
  h.state.handed_over().add((outside.dir / "secret.md").string());
  const std::string r = h.root.string();
  const struct {
    const char* command;
    json args;
    std::string error;
  } rows[] = {
      {"delete_to_trash", {{"path", "m/settings.json"}}, ".nimbra/ cannot be trashed"},
      {"delete_to_trash", {{"path", "mm/settings.json"}}, ".nimbra/ cannot be trashed"},
      {"delete_task_to_trash", {{"file", "m/settings.json"}, {"line", 1}}, ".nimbra/ tasks cannot be trashed"},
      {"delete_to_os_trash",
       {{"path", "m/settings.json"}},
       ".nimbra/ cannot be moved to the OS trash: " + r + "/m/settings.json"},
      {"rename_path",
       {{"from", "m/settings.json"}, {"toName", "x.json"}},
       ".nimbra/ cannot be moved or renamed: " + r + "/m/settings.json"},
      {"move_path_to",
       {{"from", "m/settings.json"}, {"destParent", ""}},
       ".nimbra/ cannot be moved or renamed: " + r + "/m/settings.json"},
      {"move_path_to",
       {{"from", "Inbox.md"}, {"destParent", "m"}},
       ".nimbra/ cannot be a move destination: " + r + "/m"},
      {"import_external_file",
       {{"sourceAbs", (outside.dir / "secret.md").string()}, {"destParent", "m"}, {"onConflict", "skip"}},
       ".nimbra/ cannot be an import destination: " + r + "/m"},
      {"remove_empty_dir", {{"path", "m/trash"}}, ".nimbra/ cannot be removed: " + r + "/m/trash"},
  };
  // The folder has to exist before the snapshot: it gives the remove_empty_dir row a real empty
  // folder that could be removed, and its creation must not count as a change.
  fs::create_directories(h.root / ".nimbra" / "trash");
  const auto with_trash = tree_snapshot(h.root);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(h.error(row.command, row.args), row.error);
    EXPECT_EQ(tree_snapshot(h.root), with_trash);
    EXPECT_TRUE(outside.unchanged());
  }
  // The links themselves are ordinary entries.
  EXPECT_NO_THROW(h.ok("delete_to_trash", {{"path", "mm"}}));
  // Trashing `mm` took the link alone; what it led to is still in place.
  EXPECT_TRUE(fs::exists(h.root / ".nimbra" / "settings.json"));
}

TEST(HostileVaultAccess, AFreshDataFolderIsPrivateFromTheFirstStart) {
  TempDataHome home;
  // A fixed mask of 022 makes the result independent of the environment. A folder created with the
  // usual 0777 would end up as 0755, so 0700 can only come from an explicitly private mode.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(logging::init());
  TempDir vault;
  auto opened = vault_init::open_vault(vault.path());
  ::umask(old_mask);
  // The mask is process-wide and is put back before this check, which may leave the test early.
  ASSERT_TRUE(opened) << opened.error().chain();
  for (const char* sub : {"logs", "indexes"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home.app_dir() / sub).c_str(), &st), 0) << sub;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << sub;
  }
}

TEST(HostileVaultAccess, ATrashEntryDeeperThanTheDescriptorLimitIsSwept) {
  VaultHarness h;
  Outside outside(h.tmp.path() / "outside");
  const fs::path entry = h.root / ".nimbra" / "trash" / "20000101-000000-deep";
  fs::create_directories(entry);
  write_text(entry / ".meta.json",
             R"({"kind":"file","originalPath":"deep","deletedAt":"2000-01-01T00:00:00Z","isFolder":true})");
  // A chain of folders deeper than this process may hold descriptors open,
  // built from the bottom with relative paths (a path string that long could
  // not be used at all).
  constexpr int kLevels = 1200;
  int here = ::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  // Each round creates the child relative to the open parent, opens it and then closes the parent,
  // so two descriptors of the chain at most are open at a time however deep it gets.
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(here, "d", 0755), 0);
    int next = ::openat(here, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(here);
    ASSERT_GE(next, 0);
    here = next;
  }
  // A link to the outside folder at the very bottom: the sweep has to remove the link itself and
  // not what it leads to.
  ASSERT_EQ(::symlinkat(outside.dir.c_str(), here, "out"), 0);
  ::close(here);
  // One descriptor per level would run out long before the bottom.
  auto dir = nb_core::VaultDir::open(h.root);
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  struct rlimit tight = lim;
  // min() keeps the new soft limit from rising above the present one. 256 descriptors are far
  // fewer than the 1200 levels, so a sweep that keeps one open per level would fail.
  tight.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto swept = trash::sweep_old(*dir);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  // The old limit is already restored here, so a failing check does not leave later tests with few
  // descriptors.
  ASSERT_TRUE(swept) << swept.error().message();
  EXPECT_EQ(*swept, 1u);
  // symlink_status looks at the name itself, so even a dangling link left under it would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_TRUE(outside.unchanged());
}

TEST(HostileVaultAccess, SkippedLinksAreLoggedOncePerScanWithTheirCount) {
  VaultHarness h;
  Outside outside(h.tmp.path() / "outside");
  write_text(h.root / "note.md", "x");
  for (int i = 0; i < 500; ++i) fs::create_symlink(outside.dir / "secret.md", h.root / fmt::format("l{}.md", i));
  // The capture starts after the links are made and just before the scan, so the one warning
  // expected below belongs to this scan.
  LogCapture log({"nb_vault::scan"});
  auto snaps = nb_vault::scan::scan_vault(h.root, nb_core::vault::VaultPaths::defaults());
  EXPECT_EQ(snaps.size(), 1u);
  const auto warnings = log.matching("skipping symlinks during scan");
  ASSERT_EQ(warnings.size(), 1u);
  // One line carries the total for all 500 links; a warning for each would have failed the size
  // check above.
  EXPECT_NE(warnings[0].find("count=500"), std::string::npos) << warnings[0];
  EXPECT_TRUE(outside.unchanged());
}

}  // namespace
}  // namespace nimbra::testing
