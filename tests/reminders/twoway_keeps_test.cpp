// What the two-way run must never take from the person: another vault's
// reminders on the same store, a reminder whose task is away for a moment,
// and the edits made in the task app together with completing. On a real
// vault and index with the desktop's task store in a private session; after
// each scenario two more runs change nothing on either side.

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <set>

#include "nb_index/lib.hpp"
#include "nimbra_reminders.h"
#include "reminders/reminders_capture.hpp"
#include "reminders/sync_world.hpp"
#include "support/tree_snapshot.hpp"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
namespace rb = reminders_bridge;
namespace tw = reminders_twoway;
using reminders_twoway_run::TwoWaySummary;
using testing::dump;
using testing::Person;
using testing::SyncWorld;
using testing::today;
using Json = nlohmann::ordered_json;

// A second vault on the same store, opened in the world's state in turn with
// the first: each keeps its own index file and its own shadow.
struct TwoVaults {
  SyncWorld& w;
  testing::TempDir other_dir;
  fs::path a_root = w.root;
  fs::path b_root = other_dir.path() / "vault";
  fs::path a_db = w.v.h.tmp.path() / "index.db";
  fs::path b_db = w.v.h.tmp.path() / "other.db";

  explicit TwoVaults(SyncWorld& world) : w(world) { fs::create_directories(b_root); }
  void open(const fs::path& root, const fs::path& db) {
    auto conn = nb_index::open(db);
    if (!conn) throw std::runtime_error(conn.error().chain());
    w.v.h.state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nullptr);
    w.root = root;
    w.scan();
  }
  void to_a() { open(a_root, a_db); }
  void to_b() { open(b_root, b_db); }
};

TEST(TwoWayKeeps, TwoVaultsOnOneStoreTouchOnlyTheirOwnReminders) {
  SyncWorld w;
  TwoVaults both(w);
  const std::string a_note =
      "- [ ] Call Ann #home ^id-aaaaaaaaa1\n"
      "- [ ] Pay rent #home 📅 2025-03-01 ^id-aaaaaaaaa2\n"
      "- [ ] Buy milk #shop ^id-aaaaaaaaa3\n";
  w.write("a.md", a_note);
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 3}));
  w.expect_settled_twice(3);
  const auto a_items = w.items();

  // The second vault uses the same tags; the person adds a reminder in one
  // of the lists they share.
  both.to_b();
  w.write("b.md", "- [ ] Water plants #home ^id-bbbbbbbbb1\n- [ ] Buy bread #shop ^id-bbbbbbbbb2\n");
  w.scan();
  const std::string fresh = w.person_item("home", "Fix the door");
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 2, .captured = 1}));
  const std::string fresh_id = reminders_capture::capture_block_id(fresh);
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] Fix the door #home ^" + fresh_id + "\n");
  for (const auto& r : a_items) EXPECT_TRUE(w.item(*r.block_id)) << *r.block_id << " stays";
  w.expect_settled_twice(3);

  // Back in the first vault: the second one's reminders, the captured one
  // among them, are not its own. Nothing is deleted, confirmed or ticked.
  both.to_a();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 3}));
  EXPECT_EQ(w.read("a.md"), a_note);
  EXPECT_FALSE(fs::exists(w.root / "00_Inbox.md"));
  EXPECT_EQ(w.items().size(), 6u);
  w.expect_settled_twice(3);

  // Each vault still hears of what the person does to its own reminders.
  w.person_set("id-aaaaaaaaa1", {"completed=1"});
  w.person_set("id-bbbbbbbbb1", {"summary=Water all plants"});
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.marked_done = 1, .unchanged = 2}));
  EXPECT_EQ(w.read("a.md"),
            "- [x] Call Ann #home ✅ " + today() + " ^id-aaaaaaaaa1\n" + a_note.substr(a_note.find('\n') + 1));
  w.expect_settled_twice(3);
  both.to_b();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.fields_pulled = 1, .unchanged = 2}));
  EXPECT_EQ(w.read("b.md"), "- [ ] Water all plants #home ^id-bbbbbbbbb1\n- [ ] Buy bread #shop ^id-bbbbbbbbb2\n");
  w.expect_settled_twice(3);
  EXPECT_EQ(w.items().size(), 6u) << "nothing lost or doubled";
}

TEST(TwoWayKeeps, ALineAwayForARunKeepsItsReminder) {
  SyncWorld w;
  w.write("a.md", "# A\n- [ ] Pack the bags #trip ^id-aaaaaaaaaa\n- [ ] Book the train #trip ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 2}));
  // What the person typed in the app beyond the synchronised fields.
  const auto pack = w.must("id-aaaaaaaaaa");
  Person::set(testing::list_of(pack.id), testing::item_uid(pack.id),
              {"description=Passport!\n[nimbra-id:id-aaaaaaaaaa]"});
  const auto book = w.must("id-bbbbbbbbbb");
  w.expect_settled_twice(2);

  // Cut from one note and pasted into another, with runs in between: one
  // after the cut, one after typing in the other note before pasting.
  w.write("a.md", "# A\n- [ ] Book the train #trip ^id-bbbbbbbbbb\n");
  w.scan();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
    EXPECT_EQ(w.must("id-aaaaaaaaaa").id, pack.id) << "not deleted by runs moments apart";
  }
  w.write("b.md", "- [ ] Pack the bags #trip ^id-aaaaaaaaaa\n");
  w.scan();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 2}));
  EXPECT_EQ(w.must("id-aaaaaaaaaa").id, pack.id) << "the line is linked to the same reminder again";
  w.expect_settled_twice(2);

  // The note trashed (a run in between, and more) and restored.
  const auto trashed = w.v.h.ok("delete_to_trash", Json{{"path", "b.md"}});
  w.scan();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
    EXPECT_EQ(w.must("id-aaaaaaaaaa").id, pack.id) << "never while it sits in the trash";
  }
  w.v.h.ok("restore_from_trash", Json{{"id", trashed["id"]}});
  w.scan();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 2}));
  EXPECT_EQ(w.must("id-aaaaaaaaaa").id, pack.id);
  EXPECT_NE(Person::show(testing::list_of(pack.id), testing::item_uid(pack.id)).find("Passport!"), std::string::npos)
      << "the person's notes stay";
  w.expect_settled_twice(2);

  // Gone for runs seconds apart, as automatic runs after each save are: the
  // reminder stays; once it has been gone for a while, it goes.
  w.write("a.md", "# A\n");
  w.scan();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
    EXPECT_EQ(w.must("id-bbbbbbbbbb").id, book.id);
  }
  w.let_absence_grace_pass();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.deleted = 1, .unchanged = 1}));
  EXPECT_FALSE(w.item("id-bbbbbbbbbb"));
  EXPECT_FALSE(w.shadow().contains("id-bbbbbbbbbb"));
  w.expect_settled_twice(1);
}

TEST(TwoWayKeeps, AReminderEditedInTheAppOutlivesItsDeletedTask) {
  SyncWorld w;
  w.write("n.md", "- [ ] Call the bank #phone 📅 2025-05-01 ^id-aaaaaaaaaa\n- [ ] Stays #phone ^id-bbbbbbbbbb\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 2}));
  const auto bank = w.must("id-aaaaaaaaaa");

  // Deleted in the vault while the person retitles it in the app.
  w.write("n.md", "- [ ] Stays #phone ^id-bbbbbbbbbb\n");
  w.scan();
  w.person_set("id-aaaaaaaaaa", {"summary=Call the bank about the loan", "due=20250503"});
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
  w.let_absence_grace_pass();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1, .recaptured = 1}));
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] Call the bank about the loan #phone 📅 2025-05-03 ^id-aaaaaaaaaa\n");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").id, bank.id) << "the same reminder";
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Call the bank about the loan");
  w.expect_settled_twice(2);
}

TEST(TwoWayKeeps, EditsMadeTogetherWithCompletingAreKept) {
  SyncWorld w;
  w.write("n.md",
          "- [ ] Pay rent #home 📅 2025-03-01 ^id-aaaaaaaaaa\n"
          "- [ ] Call Ann #home 📅 2025-03-02 ^id-bbbbbbbbbb\n"
          "- [ ] Water plants #home ^id-cccccccccc\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 3}));
  // In one visit of the task app: renamed and ticked; due moved and ticked.
  w.person_set("id-aaaaaaaaaa", {"summary=Pay the rent", "completed=1"});
  w.person_set("id-bbbbbbbbbb", {"due=20250310", "completed=1"});
  // Ticked in the vault while the app renames it.
  w.write("n.md",
          "- [ ] Pay rent #home 📅 2025-03-01 ^id-aaaaaaaaaa\n"
          "- [ ] Call Ann #home 📅 2025-03-02 ^id-bbbbbbbbbb\n"
          "- [x] Water plants #home ✅ 2025-03-01 ^id-cccccccccc\n");
  w.scan();
  w.person_set("id-cccccccccc", {"summary=Water the plants"});

  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 1, .marked_done = 2, .fields_pulled = 3}));
  EXPECT_EQ(w.read("n.md"), "- [x] Pay the rent #home 📅 2025-03-01 ✅ " + today() +
                                " ^id-aaaaaaaaaa\n"
                                "- [x] Call Ann #home 📅 2025-03-10 ✅ " +
                                today() +
                                " ^id-bbbbbbbbbb\n"
                                "- [x] Water the plants #home ✅ 2025-03-01 ^id-cccccccccc\n");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Pay the rent");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").due, "2025-03-10");
  EXPECT_EQ(w.must("id-cccccccccc").title, "Water the plants");
  EXPECT_TRUE(w.must("id-cccccccccc").completed);
  w.expect_settled_twice(3);
}

// The run reads the store once and writes from that read: what the person
// changes in the task app after it is neither overwritten nor pulled in a
// state already gone; the next run reads it and merges as usual.
TEST(TwoWayKeeps, AnEditInTheAppDuringTheRunIsNeitherOverwrittenNorPulledStale) {
  SyncWorld w;
  w.write("n.md",
          "- [ ] Pay rent #home 📅 2025-03-01 ^id-aaaaaaaaaa\n"
          "- [ ] Call Ann #home ^id-bbbbbbbbbb\n"
          "- [ ] Water plants #home ^id-cccccccccc\n");
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 3}));
  const std::string edited =
      "- [ ] Pay rent #home 📅 2025-03-05 ^id-aaaaaaaaaa\n"
      "- [ ] Call Ann today #home ^id-bbbbbbbbbb\n"
      "- [ ] Water the plants #home ^id-cccccccccc\n";
  w.write("n.md", edited);
  w.scan();
  // Before the run: a priority the run would pull. While the run writes:
  // a new title over the due it pushes, another priority over the one read.
  w.person_set("id-bbbbbbbbbb", {"priority=1"});
  std::set<std::string> done;
  w.store->script([&](std::string_view call, const std::string& title) -> std::optional<std::string> {
    if (call != "upsert" || !done.insert(title).second) return std::nullopt;
    if (title == "Pay rent") w.person_set("id-aaaaaaaaaa", {"summary=Pay the rent"});
    if (title == "Call Ann today") w.person_set("id-bbbbbbbbbb", {"priority=9"});
    return std::nullopt;
  });
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 1}));
  w.store->script({});
  EXPECT_EQ(w.read("n.md"), edited) << "nothing pulled from the read";
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Pay the rent");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").due, "2025-03-01");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").title, "Call Ann");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").priority, 9);
  EXPECT_EQ(w.must("id-cccccccccc").title, "Water the plants");

  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 2, .fields_pulled = 2, .unchanged = 1}));
  EXPECT_EQ(w.read("n.md"),
            "- [ ] Pay the rent #home 📅 2025-03-05 ^id-aaaaaaaaaa\n"
            "- [ ] Call Ann today #home !3 ^id-bbbbbbbbbb\n"
            "- [ ] Water the plants #home ^id-cccccccccc\n");
  EXPECT_EQ(w.must("id-aaaaaaaaaa").due, "2025-03-05");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").title, "Call Ann today");
  EXPECT_EQ(w.must("id-bbbbbbbbbb").priority, 9);
  w.expect_settled_twice(3);

  // Gone from the vault for a while, and retitled in the app while the run
  // that deletes it runs: it stays, and its task comes back into the inbox.
  w.write("n.md",
          "- [ ] Pay the rent #home 📅 2025-03-05 ^id-aaaaaaaaaa\n"
          "- [ ] Call Ann today #home !3 ^id-bbbbbbbbbb\n");
  w.scan();
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 2}));
  w.let_absence_grace_pass();
  w.store->script([&](std::string_view call, const std::string&) -> std::optional<std::string> {
    if (call == "remove") w.person_set("id-cccccccccc", {"summary=Water the plants on the balcony"});
    return std::nullopt;
  });
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 2}));
  w.store->script({});
  EXPECT_EQ(w.must("id-cccccccccc").title, "Water the plants on the balcony");
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 2, .recaptured = 1}));
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] Water the plants on the balcony #home ^id-cccccccccc\n");
  w.expect_settled_twice(3);
}

TEST(TwoWayKeeps, ASaveOverTheRunsLinesIsToldTheyAreTheRuns) {
  SyncWorld w;
  const std::string note = "- [ ] Call Bob #phone ^id-aaaaaaaaaa\n";
  w.write("n.md", note);
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  // The note is open in the window; the person types while the app renames.
  const auto opened = w.v.h.ok("read_file_with_hash", Json{{"path", "n.md"}});
  w.person_set("id-aaaaaaaaaa", {"summary=Call Bob later"});
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.fields_pulled = 1}));
  const std::string pulled = "- [ ] Call Bob later #phone ^id-aaaaaaaaaa\n";
  ASSERT_EQ(w.read("n.md"), pulled);

  // The page's save with the hash it read meets the run's text, marked as
  // the run's own; an outside program's text is not.
  const Json typed{{"path", "n.md"}, {"content", note + "A sentence"}, {"expectedHash", opened["contentHash"]}};
  const auto stale = w.v.h.ok("write_file_content", typed);
  ASSERT_TRUE(stale.contains("stale")) << stale.dump();
  EXPECT_EQ(stale["stale"]["externalContent"], pulled);
  EXPECT_EQ(stale["stale"]["bySync"], true);
  EXPECT_EQ(w.read("n.md"), pulled) << "nothing written over it";

  // The page saves its buffer with the run's lines merged in: the pulled
  // title stays on both sides.
  const std::string merged = pulled + "A sentence";
  const auto saved =
      w.v.h.ok("write_file_content",
               Json{{"path", "n.md"}, {"content", merged}, {"expectedHash", stale["stale"]["externalHash"]}});
  ASSERT_FALSE(saved.contains("stale")) << saved.dump();
  w.scan();
  w.expect_settled_twice(1);
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Call Bob later");
  EXPECT_EQ(w.read("n.md"), merged);

  w.write("n.md", merged + " from elsewhere\n");
  const auto outside = w.v.h.ok("write_file_content",
                                Json{{"path", "n.md"}, {"content", merged}, {"expectedHash", saved["contentHash"]}});
  ASSERT_TRUE(outside.contains("stale"));
  EXPECT_FALSE(outside["stale"].contains("bySync"));

  // The run's text coming back later (an older version restored) is an
  // outside change too: after the page saved over it, and after the page
  // read another text in its place.
  struct Case {
    const char* name;
    // What the page does after the run wrote `run_text`; the hash it holds.
    std::function<uint64_t(const std::string& run_text)> page;
  } cases[] = {
      {"saved over",
       [&](const std::string& run_text) {
         const auto read = w.v.h.ok("read_file_with_hash", Json{{"path", "n.md"}});
         const auto save = w.v.h.ok(
             "write_file_content",
             Json{{"path", "n.md"}, {"content", run_text + " and mine\n"}, {"expectedHash", read["contentHash"]}});
         return save["contentHash"].get<uint64_t>();
       }},
      {"read another text",
       [&](const std::string& run_text) {
         w.write("n.md", run_text + " from elsewhere\n");
         return w.v.h.ok("read_file_with_hash", Json{{"path", "n.md"}})["contentHash"].get<uint64_t>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.scan();
    w.person_set("id-aaaaaaaaaa", {std::string("summary=Call Bob ") + c.name});
    ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.fields_pulled = 1}));
    const std::string run_text = w.read("n.md");
    const uint64_t page_hash = c.page(run_text);
    w.write("n.md", run_text);
    const auto back = w.v.h.ok("write_file_content",
                               Json{{"path", "n.md"}, {"content", run_text + " typed\n"}, {"expectedHash", page_hash}});
    ASSERT_TRUE(back.contains("stale")) << back.dump();
    EXPECT_EQ(back["stale"]["externalContent"], run_text);
    EXPECT_FALSE(back["stale"].contains("bySync"));
    w.scan();
    ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.unchanged = 1}));
  }
}

// Stops the calendar factory for its lifetime, and lets it go on after.
struct StoppedFactory {
  pid_t pid = testing::EdsSession::get().owner_pid(testing::EdsSession::kCalendarName);
  StoppedFactory() {
    if (pid <= 0) throw std::runtime_error("the calendar factory is not running");
    ::kill(pid, SIGSTOP);
  }
  ~StoppedFactory() { ::kill(pid, SIGCONT); }
};

TEST(TwoWayKeeps, AStoreThatStopsAnsweringEndsTheRunAndTheStatusStillAnswers) {
  SyncWorld w;
  const std::string note = "- [ ] Call Ann #calls ^id-aaaaaaaaaa\n";
  w.write("n.md", note);
  w.scan();
  ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
  const auto shadow = w.shadow_file();
  w.write("n.md", "- [ ] Call Ann and Bob #calls ^id-aaaaaaaaaa\n");
  w.scan();
  const auto tree = testing::tree_snapshot(w.root);
  nimbra_reminders_set_timeout_ms(2000);
  {
    StoppedFactory stopped;
    const std::string e = w.sync_error();
    EXPECT_NE(e.find("the task store did not answer within 2 s"), std::string::npos) << e;
    EXPECT_EQ(w.v.h.ok("reminders_auth_status"), "full") << "the status answers beside the waiting run";
    EXPECT_EQ(testing::tree_snapshot(w.root), tree);
    EXPECT_EQ(w.shadow_file(), shadow);
  }
  nimbra_reminders_set_timeout_ms(60000);
  EXPECT_EQ(w.sync().dump(), dump(TwoWaySummary{.updated = 1}));
  EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "Call Ann and Bob");
  w.expect_settled_twice(1);
}

TEST(TwoWayKeeps, ARunStoppedByTheStoreKeepsThePairsItMade) {
  const std::string timeout = "the task store did not answer within 2 s";
  struct Case {
    const char* name;
    const char* call;  // the first call of this name times out
    uint64_t created_after;
  } cases[] = {
      {"at the second new reminder", "upsert", 1},
      {"at the confirmation of a deletion, after both were made", "get", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncWorld w;
    w.write("n.md", "- [ ] Old #calls ^id-oooooooooo\n");
    w.scan();
    ASSERT_EQ(w.sync().dump(), dump(TwoWaySummary{.created = 1}));
    w.person_delete("id-oooooooooo");
    w.write("n.md",
            "- [ ] Old #calls ^id-oooooooooo\n- [ ] First #calls ^id-aaaaaaaaaa\n"
            "- [ ] Second #calls ^id-bbbbbbbbbb\n");
    w.scan();
    bool failed = false;
    w.store->script([&](std::string_view call, const std::string& arg) -> std::optional<std::string> {
      if (failed || call != c.call || (call == "upsert" && arg != "Second")) return std::nullopt;
      failed = true;
      return timeout;
    });
    EXPECT_EQ(w.sync_error(), timeout);
    w.store->script({});
    ASSERT_TRUE(w.item("id-aaaaaaaaaa"));
    ASSERT_TRUE(w.shadow().contains("id-aaaaaaaaaa")) << "the reminder made before the store stopped is linked";
    EXPECT_EQ(w.shadow().at("id-aaaaaaaaaa"),
              (tw::ShadowEntry{w.must("id-aaaaaaaaaa").id, tw::FieldBaseline{"First", "calls", {}, {}, 0}}))
        << "the reminder made before the store stopped has its baseline";

    // Edited in the task app before the next run: the edit is the app's, not
    // overwritten by the task's older title.
    w.person_set("id-aaaaaaaaaa", {"summary=First, said the app"});
    const auto next = w.sync();
    EXPECT_EQ(next["fieldsPulled"], 1) << next.dump();
    EXPECT_EQ(next["created"], c.created_after) << next.dump();
    EXPECT_EQ(next["updated"], 0) << next.dump();
    EXPECT_EQ(next["confirmedDeleted"], 1) << next.dump();
    EXPECT_EQ(w.read("n.md"), "- [x] Old #calls ✅ " + today() +
                                  " ^id-oooooooooo\n"
                                  "- [ ] First, said the app #calls ^id-aaaaaaaaaa\n"
                                  "- [ ] Second #calls ^id-bbbbbbbbbb\n");
    EXPECT_EQ(w.must("id-aaaaaaaaaa").title, "First, said the app");
    EXPECT_EQ(w.items_with_marker().size(), 2u) << "nothing doubled";
    w.expect_settled_twice(2);
  }
}

}  // namespace
}  // namespace nimbra
