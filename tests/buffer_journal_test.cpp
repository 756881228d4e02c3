// The buffer journal on a real temporary vault and data directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "metadata/buffer_journal.hpp"
#include "metadata/journal_owner.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "support/live_vault.hpp"
#include "support/vault_harness.hpp"

namespace nimbra {
namespace {

namespace bj = buffer_journal;
using json = nlohmann::ordered_json;
using testing::read_text;
using testing::VaultHarness;
using testing::write_text;

// Entry stamps are wall-clock milliseconds that must compare across runs of the program, so
// system_clock is used; a steady clock has no fixed starting point.
uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Keeps the permission bits and drops the file type, so the result compares directly with 0600. If
// stat fails, the zeroed struct yields 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Puts an entry file in place as another run of the program would have left it.
std::filesystem::path put_entry(const bj::JournalEntry& e) {
  // The path comes from the journal's own function, so listing, clearing and recovery find the
  // file. Going around bj::write lets a test choose the stamp and the writer's id.
  auto path = bj::entry_path(e.vault_root, e.rel_path);
  EXPECT_TRUE(path.has_value());
  write_text(*path, bj::serialize(e));
  return *path;
}

// Entry names derive from the vault root and the note's path, so a changed hash would leave
// existing entries under names that are no longer looked up. count_chars counts code points, not
// bytes: the umlaut takes two bytes in UTF-8 and the emoji four, yet together they count 2.
TEST(BufferJournal, HashesMatchTheirCheckValues) {
  EXPECT_EQ(bj::entry_name("/v", "a.md"), "5090ba013b931036.json");
  EXPECT_NE(bj::entry_name("/w", "a.md"), bj::entry_name("/v", "a.md"));
  EXPECT_EQ(bj::fnv1a64(""), 0xcbf29ce484222325ull);
  struct {
    const char* text;
    uint32_t fingerprint;
    uint64_t chars;
  } cases[] = {
      {"", 2166136261u, 0},           {"abc", 440920331u, 3},     {"\u00e4", 1628134131u, 1},
      {"\U0001F600", 3409036472u, 1}, {"\u00e4\U0001F600", 0, 2},
  };
  for (const auto& c : cases) {
    // A fingerprint of 0 in the table means that only the character count is checked.
    if (c.fingerprint) { EXPECT_EQ(bj::text_fingerprint(c.text), c.fingerprint) << c.text; }
    EXPECT_EQ(bj::count_chars(c.text), c.chars) << c.text;
  }
}

TEST(BufferJournal, WriteStoresACompactPrivateEntry) {
  VaultHarness h;
  ASSERT_TRUE(
      h.call("journal_write", {{"relPath", "Projekte/Plan.md"}, {"content", "zwei\n\"Zeilen\""}, {"savedHash", 7}}));
  auto dir = bj::journal_dir();
  ASSERT_TRUE(dir.has_value());
  auto file = *dir / bj::entry_name(h.root.string(), "Projekte/Plan.md");
  auto text = read_text(file);
  auto stamp = json::parse(text)["updatedAtMs"].get<uint64_t>();
  // Both values are unsigned, so a stamp later than now wraps to a huge number and fails too; one
  // comparison checks both sides.
  EXPECT_LE(now_ms() - stamp, 60000u);
  // The writer's id comes last, for the readers that know it.
  const std::string& me = bj::this_instance(*dir);
  ASSERT_EQ(me.size(), 16u);
  // Only the root, the stamp and the id vary between runs. The rest is fixed text, so key order
  // and the absence of spaces are checked as well.
  EXPECT_EQ(
      text,
      fmt::format(
          R"({{"vaultRoot":{},"relPath":"Projekte/Plan.md","content":"zwei\n\"Zeilen\"","updatedAtMs":{},"savedHash":7,"instance":"{}"}})",
          json(h.root.string()).dump(), stamp, me));
  // The journal holds unsaved note text, so only the user's own account gets access to the folder
  // and the file.
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // An empty buffer is journaled like any other; a missing savedHash is null.
  ASSERT_TRUE(h.call("journal_write", {{"relPath", "Projekte/Plan.md"}, {"content", ""}}));
  auto entry = json::parse(read_text(file));
  EXPECT_EQ(entry["content"], "");
  EXPECT_TRUE(entry.contains("savedHash") && entry["savedHash"].is_null());

  // Clearing is idempotent: the second call finds no entry and still succeeds.
  ASSERT_TRUE(h.call("journal_clear", {{"relPath", "Projekte/Plan.md"}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(h.call("journal_clear", {{"relPath", "Projekte/Plan.md"}}).has_value());
}

TEST(BufferJournal, RefusedPathsAndArgumentsWriteNothing) {
  VaultHarness h;
  EXPECT_EQ(h.error("journal_write", {{"relPath", "../x.md"}, {"content", "x"}}), "path traversal is not allowed");
  EXPECT_EQ(h.error("journal_write", {{"relPath", "/etc/passwd"}, {"content", "x"}}), "absolute paths are not allowed");
  // savedHash must be a whole number that fits 32 bits: 4294967296 is 2^32, one above the largest.
  for (json hash : {json(-1), json(4294967296), json(1.5), json("7")}) {
    EXPECT_TRUE(h.error("journal_write", {{"relPath", "a.md"}, {"content", "x"}, {"savedHash", hash}})
                    .starts_with("invalid args `savedHash`"))
        << hash;
  }
  // Without an open vault, writing and clearing succeed as no-ops and the listing is empty; only
  // recovery is an error.
  h.state.close_vault();
  EXPECT_EQ(h.ok("journal_write", {{"relPath", "a.md"}, {"content", "x"}}), nullptr);
  EXPECT_EQ(h.ok("journal_clear", {{"relPath", "a.md"}}), nullptr);
  EXPECT_EQ(h.ok("journal_list_pending"), json::array());
  EXPECT_EQ(h.error("journal_recover", {{"relPath", "a.md"}}), "kein Vault offen");
  auto dir = h.data_home / "com.harrowfen.Nimbra-Prod" / "buffer-journal";
  EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
}

// An entry is dropped when its text equals the note on disk or when it has expired, even if it
// belongs to another vault. Otherwise it stays, and it is listed if it belongs to the vault asked
// about. A matching saved hash alone does not drop it: saved-elsewhere.md has one, but the disk
// holds an older text.
TEST(BufferJournal, ListingKeepsOnlyBuffersThatDifferFromTheirNotes) {
  VaultHarness h;
  const std::string root = bj::root_text(h.root);
  const uint64_t now = now_ms();
  write_text(h.root / "same.md", "same text");
  write_text(h.root / "saved.md", "saved");
  write_text(h.root / "saved-elsewhere.md", "an older text");
  write_text(h.root / "differs.md", "on disk");
  write_text(h.root / "empty-note.md", "");
  write_text(h.root / "both-empty.md", "");
  write_text(h.root / "has-text.md", "text");
  // Holds the very text of the buffer for ../outside.md. If the listing read this file, the two
  // would be equal and the entry would be dropped, so its staying shows that the path was not
  // followed.
  write_text(h.root / "../outside.md", "secret");

  struct Case {
    const char* rel;
    const char* content;
    uint64_t age;  // ms before now; 0 stands for a stamp in the future
    std::optional<uint32_t> saved_hash;
    const char* vault = nullptr;  // another vault's root
    bool stays;                   // entry file still there after the listing
  } cases[] = {
      {"same.md", "same text", 1000, std::nullopt, nullptr, false},
      {"differs.md", "edited", 3000, std::nullopt, nullptr, true},
      {"missing.md", "lost", 2000, std::nullopt, nullptr, true},
      {"saved.md", "saved", 1000, bj::text_fingerprint("saved"), nullptr, false},
      // Marked saved, but the text is not at the note's path: the save went elsewhere.
      {"saved-elsewhere.md", "saved", 1500, bj::text_fingerprint("saved"), nullptr, true},
      {"dirty-hash.md", "unsaved", 4000, bj::text_fingerprint("saved"), nullptr, true},
      {"empty-note.md", "typed into a new note", 5000, std::nullopt, nullptr, true},
      {"both-empty.md", "", 1000, std::nullopt, nullptr, false},
      {"has-text.md", "", 6000, std::nullopt, nullptr, true},
      {"future.md", "from a fast clock", 0, std::nullopt, nullptr, true},
      {"old-but-not-expired.md", "x", bj::kExpiryMs - 60000, std::nullopt, nullptr, true},
      {"expired.md", "x", bj::kExpiryMs + 1, std::nullopt, nullptr, false},
      {"a.md", "other vault", 1000, std::nullopt, "/elsewhere", true},
      {"b.md", "other vault, expired", bj::kExpiryMs + 1, std::nullopt, "/elsewhere", false},
      {"../outside.md", "secret", 7000, std::nullopt, nullptr, true},
  };
  std::vector<std::filesystem::path> files;
  // old-but-not-expired.md has a minute to spare, so a slow run does not push it past kExpiryMs;
  // expired.md is one millisecond over and only gets older.
  for (const auto& c : cases) {
    // An age of 0 becomes a stamp one hour ahead. Now minus such a stamp would wrap in unsigned
    // arithmetic and look like a huge age, yet the entry must not count as expired.
    uint64_t stamp = c.age == 0 ? now + 3'600'000 : now - c.age;
    files.push_back(put_entry({c.vault ? c.vault : root, c.rel, c.content, stamp, c.saved_hash}));
  }
  auto dir = *bj::journal_dir();
  // Names that do not end in .json, and a .json file that cannot be read as an entry, are neither
  // listed nor deleted.
  write_text(dir / "leftover.json.tmp", "{");
  write_text(dir / "notes.txt", "{");
  write_text(dir / "broken.json", "{\"vaultRoot\":1}");

  // The callback stands for the pause between the two checks; an empty one lets the listing go on
  // at once.
  auto pending = bj::list_pending(h.root, [] {});
  std::vector<std::string> listed;
  for (const auto& p : pending) listed.push_back(p.rel_path);
  // Newest first; the note outside the vault is never read, so it counts as missing.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"future.md", "saved-elsewhere.md", "missing.md", "differs.md", "dirty-hash.md",
                                      "empty-note.md", "has-text.md", "../outside.md", "old-but-not-expired.md"}));
  for (const auto& p : pending) {
    bool exists = p.rel_path == "differs.md" || p.rel_path == "empty-note.md" || p.rel_path == "has-text.md" ||
                  p.rel_path == "saved-elsewhere.md";
    EXPECT_EQ(p.disk_exists, exists) << p.rel_path;
  }
  EXPECT_EQ(pending[6].chars, 0u);  // has-text.md, with an empty buffer
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(std::filesystem::exists(files[i]), cases[i].stays) << cases[i].rel;
  for (const char* name : {"leftover.json.tmp", "notes.txt", "broken.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

// Holds the lock of a program with `id`, as that program would while it runs.
struct RunningProgram {
  int fd = -1;
  explicit RunningProgram(std::string_view id) {
    auto dir = *bj::journal_dir() / "owners";
    std::filesystem::create_directories(dir);
    // flock belongs to the open file description, not to the process. A second open of this file
    // within the test process therefore meets a held lock, just as it would with another program.
    fd = ::open((dir / (std::string(id) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~RunningProgram() { end(); }
  // Closing the descriptor releases the lock, as the kernel does when a program is killed; the
  // lock file itself remains. The reset to -1 lets a test call this early and the destructor call
  // it again without a second close.
  void end() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Whether clear removes an entry depends on its writer, the disk and the mode. By default this
// program's own entry goes, while another writer's goes only if its text equals the note or
// discard is set. With own = false, this program's entry is treated like a foreign one. Unsaved
// text without a writer's id is kept as well.
TEST(BufferJournal, AnEntryGoesOnlyForItsWriterOrOnceItsTextIsOnDisk) {
  VaultHarness h;
  const std::string root = bj::root_text(h.root);
  const std::string other = "00000000000000ab";
  write_text(h.root / "n.md", "on disk");
  struct Case {
    const char* what;
    std::string writer;  // "me" for this program, "" for an entry without one
    const char* content;
    bj::ClearMode mode;
    bool stays;
  } cases[] = {
      {"another program's unsaved text", other, "unsaved", {}, true},
      {"another program's text that is on disk", other, "on disk", {}, false},
      {"an entry of an older version", "", "unsaved", {}, true},
      {"another program's text the user discards", other, "unsaved", {.discard = true}, false},
      {"this program's own text", "me", "unsaved", {}, false},
      {"this program's own text while the vault is elsewhere", "me", "unsaved", {.own = false}, true},
      {"this program's own text on disk while the vault is elsewhere", "me", "on disk", {.own = false}, false},
  };
  const std::string& me = bj::this_instance(*bj::journal_dir());
  for (const auto& c : cases) {
    auto file = put_entry({root, "n.md", c.content, now_ms(), std::nullopt, c.writer == "me" ? me : c.writer});
    ASSERT_TRUE(bj::clear(h.root, "n.md", c.mode)) << c.what;
    EXPECT_EQ(std::filesystem::exists(file), c.stays) << c.what;
    std::filesystem::remove(file);
  }
  // What cannot be read as an entry has no writer to keep it for.
  auto broken = *bj::entry_path(root, "n.md");
  write_text(broken, "{\"vaultRoot\":");
  ASSERT_TRUE(h.call("journal_clear", {{"relPath", "n.md"}}));
  EXPECT_FALSE(std::filesystem::exists(broken));
  // The recovery dialog's discard reaches the command.
  auto file = put_entry({root, "n.md", "unsaved", now_ms(), std::nullopt, other});
  ASSERT_TRUE(h.call("journal_clear", {{"relPath", "n.md"}}));
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(h.call("journal_clear", {{"relPath", "n.md"}, {"discard", true}}));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The writer's lock decides, not the entry: the same file is hidden while that lock is held and
// listed once it is released.
TEST(BufferJournal, AListingLeavesTheEntriesOfARunningProgramAlone) {
  VaultHarness h;
  const std::string root = bj::root_text(h.root);
  write_text(h.root / "a.md", "on disk");
  RunningProgram other("00000000000000cd");
  // Its buffer is marked saved but is not on disk: a listing of ours would list it.
  auto file = put_entry({root, "a.md", "typing", now_ms(), bj::text_fingerprint("typing"), "00000000000000cd"});
  EXPECT_TRUE(bj::list_pending(h.root, [] {}).empty());
  EXPECT_TRUE(std::filesystem::exists(file));
  // Once that program has ended (killed, say), its text is offered.
  other.end();
  auto pending = bj::list_pending(h.root, [] {});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].rel_path, "a.md");
  // The listing also removed the lock file of the ended program.
  EXPECT_FALSE(std::filesystem::exists(*bj::journal_dir() / "owners" / "00000000000000cd.lock"));
}

TEST(BufferJournal, AStartRemovesTheLockFilesOfProgramsThatEnded) {
  VaultHarness h;
  const auto journal = *bj::journal_dir();
  const auto owners = journal / "owners";
  RunningProgram running("00000000000000e1");
  // Nobody holds the locks of e2 and e3. Passing e3 as the caller's id must spare it for its name
  // alone, so the sweep counts one file.
  for (const char* name : {"00000000000000e2.lock", "00000000000000e3.lock", "notes.txt", "e4.lock"})
    write_text(owners / name, "");
  // e2 ended; e3 is the caller's own; the other two are no lock files of ours.
  EXPECT_EQ(bj::sweep_ended_owners(journal, "00000000000000e3"), 1u);
  EXPECT_FALSE(std::filesystem::exists(owners / "00000000000000e2.lock"));
  for (const char* name : {"00000000000000e1.lock", "00000000000000e3.lock", "notes.txt", "e4.lock"})
    EXPECT_TRUE(std::filesystem::exists(owners / name)) << name;
  // The lock of e1 is still held after the sweep, so probing it did not disturb its holder.
  EXPECT_TRUE(bj::instance_running(journal, "00000000000000e1"));
  for (const char* name : {"00000000000000e3.lock", "notes.txt", "e4.lock"}) std::filesystem::remove(owners / name);
}

TEST(BufferJournal, AVaultFolderMovedAwayTakesNoSavesAndKeepsItsEntries) {
  testing::LiveVault v(false);
  auto& h = v.h;
  write_text(h.root / "n.md", "base");
  EXPECT_EQ(h.ok("vault_at_path"), true);
  ASSERT_TRUE(h.call("journal_write", {{"relPath", "n.md"}, {"content", "typed"}}));
  auto entry = *bj::entry_path(bj::root_text(h.root), "n.md");
  const auto moved = h.root.parent_path() / "moved";
  std::filesystem::rename(h.root, moved);
  EXPECT_EQ(h.ok("vault_at_path"), false);
  auto refused = h.call("write_file_content", {{"path", "n.md"}, {"content", "typed"}, {"expectedHash", nullptr}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().dump().find("no longer at"), std::string::npos) << refused.error().dump();
  // An open directory handle follows a renamed folder, so a write through one could still succeed.
  // The note in the moved folder has to keep its old text: the refused save must not land there.
  EXPECT_EQ(read_text(moved / "n.md"), "base");
  // Not even this program's own clear removes the entry: its text is nowhere at the path.
  ASSERT_TRUE(h.call("journal_clear", {{"relPath", "n.md"}}));
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Back at its path, the folder takes saves again.
  std::filesystem::rename(moved, h.root);
  EXPECT_EQ(h.ok("vault_at_path"), true);
  ASSERT_TRUE(h.call("write_file_content", {{"path", "n.md"}, {"content", "typed"}, {"expectedHash", nullptr}}));
  EXPECT_EQ(read_text(h.root / "n.md"), "typed");
}

// list_pending checks the entries, calls the given function, then checks again those that still
// differed. Here the function saves a.md with its buffer's text, so the second check drops that
// entry and deletes its file, while b.md is listed.
TEST(BufferJournal, ANoteSavedDuringTheSettlePauseIsDropped) {
  VaultHarness h;
  write_text(h.root / "a.md", "old");
  write_text(h.root / "b.md", "old");
  ASSERT_TRUE(bj::write(h.root, "a.md", "new a", std::nullopt));
  ASSERT_TRUE(bj::write(h.root, "b.md", "new b", std::nullopt));
  bool settled = false;
  auto pending = bj::list_pending(h.root, [&] {
    settled = true;
    write_text(h.root / "a.md", "new a");
  });
  EXPECT_TRUE(settled);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].rel_path, "b.md");
  EXPECT_FALSE(std::filesystem::exists(*bj::entry_path(bj::root_text(h.root), "a.md")));

  // Nothing left to check: no pause at all.
  write_text(h.root / "b.md", "new b");
  // b.md now equals its buffer, so the first check leaves nothing over and the callback must not
  // run; the flag is reset to notice if it does.
  settled = false;
  EXPECT_TRUE(bj::list_pending(h.root, [&] { settled = true; }).empty());
  EXPECT_FALSE(settled);
}

TEST(BufferJournal, ListPendingCommandRepliesItsEntries) {
  VaultHarness h;
  ASSERT_TRUE(h.call("journal_write", {{"relPath", "gone.md"}, {"content", "\u00e4\U0001F600"}}));
  auto reply = h.ok("journal_list_pending");
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0]["relPath"], "gone.md");
  EXPECT_EQ(reply[0]["diskExists"], false);
  EXPECT_EQ(reply[0]["chars"], 2);
  EXPECT_TRUE(reply[0]["updatedAtMs"].is_number_unsigned());
  // Replacing the time keeps its place, so the dump shows the record's key order.
  reply[0]["updatedAtMs"] = 0;
  EXPECT_EQ(reply[0].dump(), R"({"relPath":"gone.md","updatedAtMs":0,"diskExists":false,"chars":2})");
}

TEST(BufferJournal, RecoverWritesACopyBesideTheNote) {
  VaultHarness h;
  write_text(h.root / "Projekte/Plan.md", "saved");
  struct Case {
    const char* rel;
    const char* copy;
  } cases[] = {
      {"Projekte/Plan.md", "Projekte/Plan (Wiederhergestellt).md"},
      {"Projekte/Plan.md", "Projekte/Plan (Wiederhergestellt 2).md"},
      {"Projekte/Plan.md", "Projekte/Plan (Wiederhergestellt 3).md"},
      {"README", "README (Wiederhergestellt).md"},
      {"a.tar.gz", "a.tar (Wiederhergestellt).gz"},
      {"Neu/Ordner/x.md", "Neu/Ordner/x (Wiederhergestellt).md"},  // folder gone: made again
  };
  for (const auto& c : cases) {
    const std::string text = std::string("buffer of ") + c.copy;
    ASSERT_TRUE(h.call("journal_write", {{"relPath", c.rel}, {"content", text}}));
    EXPECT_EQ(h.ok("journal_recover", {{"relPath", c.rel}}), c.copy);
    EXPECT_EQ(read_text(h.root / c.copy), text);
    EXPECT_FALSE(std::filesystem::exists(*bj::entry_path(bj::root_text(h.root), c.rel))) << c.rel;
  }
  EXPECT_EQ(read_text(h.root / "Projekte/Plan.md"), "saved");

  // The loop has used up this entry, so the error is that of a file not found.
  EXPECT_EQ(h.error("journal_recover", {{"relPath", "Projekte/Plan.md"}}), "No such file or directory");
  EXPECT_EQ(h.error("journal_recover", {{"relPath", "../x.md"}}), "path traversal is not allowed");
  // An entry without content must end in an error before a copy is created, or an empty note would
  // appear.
  write_text(*bj::entry_path(bj::root_text(h.root), "bad.md"), R"({"vaultRoot":"/v","relPath":"bad.md"})");
  EXPECT_EQ(h.error("journal_recover", {{"relPath", "bad.md"}}), "missing field `content`");
  EXPECT_FALSE(std::filesystem::exists(h.root / "bad (Wiederhergestellt).md"));
}

// The number counts copies of the same full name, not recoveries of the note. The third case gets
// 2 because the first already made Plan (Recovered).md, while the French label in between starts
// without a number. The refused labels share the default name and so climb from no number to 6. A
// label becomes part of a file name, so a slash in it could point to another folder.
TEST(BufferJournal, TheCopyIsNamedInTheUsersLanguageWithAPlainWord) {
  VaultHarness h;
  struct Case {
    json label;
    const char* copy;
  } cases[] = {
      {"Recovered", "Plan (Recovered).md"},
      {"Récupéré", "Plan (Récupéré).md"},
      {"Recovered", "Plan (Recovered 2).md"},
      // Anything but one plain word keeps the default name.
      {"../x", "Plan (Wiederhergestellt).md"},
      {"a)b", "Plan (Wiederhergestellt 2).md"},
      {"line\nbreak", "Plan (Wiederhergestellt 3).md"},
      {std::string(41, 'x'), "Plan (Wiederhergestellt 4).md"},
      {"", "Plan (Wiederhergestellt 5).md"},
      {nullptr, "Plan (Wiederhergestellt 6).md"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(h.call("journal_write", {{"relPath", "Plan.md"}, {"content", "text"}}));
    EXPECT_EQ(h.ok("journal_recover", {{"relPath", "Plan.md"}, {"label", c.label}}), c.copy) << c.label.dump();
  }
}

// The copy must be in the index by the time journal_recover replies; nothing else in the test
// indexes it.
TEST(BufferJournal, RecoveredCopyIsIndexed) {
  VaultHarness h;
  auto conn = nb_index::open(h.tmp.path() / "index.db");
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  h.state.set_vault(*nb_core::VaultDir::open(h.root), std::move(*conn), nullptr, nullptr);
  ASSERT_TRUE(h.call("journal_write", {{"relPath", "Inbox.md"}, {"content", "- [ ] rescued task #home\n"}}));
  EXPECT_EQ(h.ok("journal_recover", {{"relPath", "Inbox.md"}}), "Inbox (Wiederhergestellt).md");
  auto rows = h.state.with_vault(
      [](OpenVault& v) { return nb_index::queries::tasks_for_file(v.conn, "Inbox (Wiederhergestellt).md"); });
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].text, "rescued task");
}

// Accepted are keys in another order, unknown fields and surrounding blanks; savedHash may be null
// or absent.
TEST(BufferJournal, EntriesParseByTheirRules) {
  EXPECT_TRUE(bj::parse(R"( {"savedHash":null,"content":"c","relPath":"r","vaultRoot":"/v","updatedAtMs":5,"x":1} )"));
  EXPECT_TRUE(bj::parse(R"({"content":"c","relPath":"r","vaultRoot":"/v","updatedAtMs":5})"));
  // Refused in turn: no stamp, a negative stamp, a hash that does not fit 32 bits, a repeated key,
  // content that is not a string, text after the object, and an array in place of one.
  for (const char* text : {R"({"content":"c","relPath":"r","vaultRoot":"/v"})",
                           R"({"content":"c","relPath":"r","vaultRoot":"/v","updatedAtMs":-5})",
                           R"({"content":"c","relPath":"r","vaultRoot":"/v","updatedAtMs":5,"savedHash":4294967296})",
                           R"({"content":"c","content":"d","relPath":"r","vaultRoot":"/v","updatedAtMs":5})",
                           R"({"content":1,"relPath":"r","vaultRoot":"/v","updatedAtMs":5})",
                           R"({"content":"c","relPath":"r","vaultRoot":"/v","updatedAtMs":5} {})", "[]"}) {
    EXPECT_FALSE(bj::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace nimbra
