#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "nb_index/schema.hpp"
#include "nb_index/writer.hpp"
#include "support.hpp"

namespace nb_index {
namespace {

using testing::LogCapture;
using testing::scalar;
using testing::TempDir;

// Leaves out the shadow tables that FTS5 creates beside a full-text table. In LIKE an underscore
// stands for one character, so 'files_fts_%' needs at least one more character after files_fts,
// and files_fts itself stays in the list.
std::vector<std::string> table_names(Connection& c) {
  auto st = c.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'files_fts_%' AND name NOT LIKE "
      "'tasks_trigram_%' ORDER BY name");
  std::vector<std::string> out;
  while (*st->step()) out.emplace_back(st->column_text(0));
  return out;
}

// Compared element by element with the result of ORDER BY name, so a new table must be entered at
// its sorted place. SQLite creates sqlite_sequence itself as soon as a table uses AUTOINCREMENT.
const std::vector<std::string> kTables = {"files",          "files_fts",           "open_task_tally", "scan_state",
                                          "schema_version", "sqlite_sequence",     "tag_dup_tally",   "tag_list",
                                          "tag_tally",      "task_search_pending", "task_tags",       "tasks",
                                          "tasks_trigram",  "unsearchable_tasks",  "wikilinks"};

TEST(IndexOpen, CreatesMissingFoldersAndAFreshSchema) {
  TempDir dir;
  auto path = dir.path() / "a" / "b" / "index.sqlite";
  LogCapture log("nb_index");
  auto conn = open(path);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(table_names(*conn), kTables);
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(scalar(*conn, "SELECT version FROM schema_version"), 10);
  EXPECT_TRUE(log.contains("index has no schema yet — applying initial"));

  // WAL mode is stored in the database file, but foreign_keys and synchronous belong to a
  // connection, so they must be read through the one that open() returned.
  auto st = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "wal");
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*conn, "PRAGMA synchronous"), 1);  // NORMAL
  // Indexes that SQLite makes for primary keys and UNIQUE are named sqlite_autoindex_..., so they
  // do not enter this count.
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 10);
}

TEST(IndexOpen, TheDatabaseAndItsSideFilesAreTheOwnersAlone) {
  TempDir dir;
  // The mask drops the file type bits of st_mode and keeps the permissions with the setuid, setgid
  // and sticky bits, so the result compares directly with 0600.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  auto fresh = dir.path() / "fresh.sqlite";
  {
    auto conn = open(fresh);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(writer::upsert_file(*conn, testing::file("a.md", {testing::task(1, "x")})));
    // Read while the connection is open: SQLite normally deletes the -wal and -shm files when the
    // last connection closes. The write above makes sure there is something in the log.
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(fresh.string() + suffix), 0600u) << suffix;
  }
  // Files an earlier version left readable by others.
  auto old = dir.path() / "old.sqlite";
  { ASSERT_TRUE(open(old)); }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // Append mode creates a missing side file and leaves the bytes of an existing one alone, so
    // the database stays valid and chmod finds all three files.
    std::ofstream(old.string() + suffix, std::ios::app).flush();
    ::chmod((old.string() + suffix).c_str(), 0644);
  }
  auto conn = open(old);
  ASSERT_TRUE(conn) << conn.error().message();
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(old.string() + suffix), 0600u) << suffix;
}

TEST(IndexOpen, KeepsRowsOfTheCurrentVersion) {
  TempDir dir;
  auto path = dir.path() / "index.sqlite";
  {
    auto conn = testing::open_fresh(path);
    ASSERT_TRUE(writer::upsert_file(conn, testing::file("a.md", {testing::task(1, "x")})));
  }
  // Capturing starts after the first open has ended. Its "applying initial" message would
  // otherwise make the negative check below fail.
  LogCapture log("nb_index");
  auto conn = testing::open_fresh(path);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tasks"), 1);
  EXPECT_TRUE(log.contains("debug index opened, schema current schema_version=10"));
  EXPECT_FALSE(log.contains("applying initial"));
  EXPECT_FALSE(log.contains("wiping"));
}

TEST(IndexOpen, WipesAnotherVersionButLeavesForeignTables) {
  TempDir dir;
  auto path = dir.path() / "index.sqlite";
  {
    auto conn = testing::open_fresh(path);
    ASSERT_TRUE(writer::upsert_file(conn, testing::file("a.md", {testing::task(1, "x", {"t"})})));
    ASSERT_TRUE(writer::mark_scan_completed(conn, 1));
    // Shows that the flag was really set, so that its absence after the wipe proves something.
    ASSERT_TRUE(*queries::scan_completed(conn));
    ASSERT_TRUE(
        conn.exec("UPDATE schema_version SET version = 5; CREATE TABLE extra (x); INSERT INTO extra VALUES (1);"));
  }
  LogCapture log("nb_index");
  auto conn = testing::open_fresh(path);
  EXPECT_TRUE(log.contains("index schema version mismatch — wiping for full rebuild old=5 new=10"));
  // The list includes the derived tables: a tally that outlived the wipe would count tasks that
  // are gone.
  for (const char* t : {"files", "tasks", "task_tags", "wikilinks", "files_fts", "scan_state", "tag_tally",
                        "tag_dup_tally", "open_task_tally", "unsearchable_tasks"})
    EXPECT_EQ(scalar(conn, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_FALSE(*queries::scan_completed(conn)) << "a wiped index waits for its scan";
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(scalar(conn, "SELECT version FROM schema_version"), 10);
  // A wipe clears the index's own tables inside the file. Had the file been deleted and rebuilt,
  // this row would be lost.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM extra"), 1);
}

// Files that the first attempt cannot use end as a fresh database through the
// delete-and-retry path.
TEST(IndexOpen, RebuildsWhatTheFirstAttemptCannotUse) {
  // make writes the damaged file before the test opens it. A fatal assertion inside it leaves only
  // that lambda, not the test.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"not a database", [](const std::filesystem::path& p) { std::ofstream(p) << std::string(4096, 'x'); }},
      {"empty schema_version",
       [](const std::filesystem::path& p) {
         auto c = testing::open_fresh(p);
         ASSERT_TRUE(c.exec("DELETE FROM schema_version"));
       }},
      {"version is text",
       [](const std::filesystem::path& p) {
         auto c = testing::open_fresh(p);
         // 'six' cannot be converted to a number, so SQLite keeps it as text even in an integer
         // column.
         ASSERT_TRUE(c.exec("UPDATE schema_version SET version = 'six'"));
       }},
      {"schema interrupted half-way",
       [](const std::filesystem::path& p) {
         // Uses the SQLite API directly because open() would create the complete schema. The
         // result has a files table but no schema_version, so creating the initial schema meets a
         // table that is already there.
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE files (path TEXT PRIMARY KEY)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.path() / "index.sqlite";
    c.make(path);
    LogCapture log("nb_index");
    auto conn = open(path);
    ASSERT_TRUE(conn) << c.name << ": " << conn.error().message();
    // This line proves that the retry path ran. The table checks below would also pass after a
    // plain wipe.
    EXPECT_TRUE(log.contains("warning index open failed — deleting and rebuilding from scratch error=")) << c.name;
    EXPECT_EQ(table_names(*conn), kTables) << c.name;
    EXPECT_EQ(scalar(*conn, "SELECT version FROM schema_version"), 10) << c.name;
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM files"), 0) << c.name;
  }
}

TEST(IndexOpen, UnwritableFolderFailsBothAttempts) {
  // /proc refuses new entries even to root.
  LogCapture log("nb_index");
  auto conn = open("/proc/nimbra-index-test/index.sqlite");
  EXPECT_FALSE(conn);
  EXPECT_TRUE(log.contains("index open failed"));
}

TEST(IndexOpen, ParentThatIsAFileFailsWithTheFileSystemsError) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  auto conn = open(dir.path() / "plain" / "index.sqlite");
  ASSERT_FALSE(conn);
  // The expected text is the system's message for ENOTDIR, so the caller learns the real cause
  // instead of SQLite's general "unable to open database file".
  EXPECT_EQ(conn.error().message(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(IndexLower, MapsUnicodeAndRefusesWhatIsNotText) {
  TempDir dir;
  auto conn = testing::open_fresh(dir.path() / "i.sqlite");
  struct Case {
    const char* expr;
    const char* want;  // nullptr: the statement fails
  };
  // SQLite's built-in lower() changes ASCII letters only and accepts NULL and numbers, so these
  // cases need the connection's own function. A sigma at the end of a word becomes ς, as in 'οδος
  // και', and 'İ' becomes an i followed by a combining dot. In x'C328' the byte C3 opens a
  // two-byte character, but 28 cannot continue it.
  const Case cases[] = {
      {"lower('ÄÖÜ Straße')", "äöü straße"},
      {"lower('ΟΔΟΣ')", "οδος"},
      {"lower('ΟΔΟΣ ΚΑΙ')", "οδος και"},
      {"lower('İ')", "i̇"},
      {"lower('MiXeD 123')", "mixed 123"},
      {"lower('')", ""},
      {"lower(NULL)", nullptr},
      {"lower(42)", nullptr},
      {"lower(4.2)", nullptr},
      {"lower(x'41')", nullptr},
      {"lower(CAST(x'C328' AS TEXT))", nullptr},
  };
  for (const auto& c : cases) {
    auto st = conn.prepare(std::string("SELECT ") + c.expr);
    ASSERT_TRUE(st) << c.expr;
    auto row = st->step();
    if (c.want) {
      ASSERT_TRUE(row && *row) << c.expr;
      EXPECT_EQ(st->column_text(0), c.want) << c.expr;
    } else {
      // The statement itself is valid and prepares; the error arises when the row is computed, so
      // it is the step that must fail.
      EXPECT_FALSE(row) << c.expr;
    }
  }
}

TEST(IndexSchema, FullTextIgnoresAccentsAndSplitsAtUnderscore) {
  TempDir dir;
  auto conn = testing::open_fresh(dir.path() / "i.sqlite");
  ASSERT_TRUE(
      conn.exec("INSERT INTO files_fts (path, content) VALUES ('a.md', 'Notizen Café_Planung'), "
                "('b.md', 'nothing here'), ('c.md', 'Haus-und-Garten')"));
  // "cafe" finds "Café" because accents are dropped, and "planung" finds the second half of
  // "Café_Planung" because the underscore separates words. The hyphens do the same for "garten".
  for (const char* q : {"cafe", "CAFÉ", "planung", "garten"}) {
    auto st = conn.prepare("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH ?1");
    ASSERT_TRUE(st->bind(1, std::string_view(q)));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int(0), 1) << q;
  }
}

TEST(IndexSchema, DeletingAFileCascadesToItsRowsButNotItsFullText) {
  TempDir dir;
  auto conn = testing::open_fresh(dir.path() / "i.sqlite");
  auto snap = testing::file("a.md", {testing::task(1, "x", {"t1", "t2"})});
  snap.wikilinks = {{"B", 3}};
  ASSERT_TRUE(writer::upsert_file(conn, snap));
  // An FTS5 table cannot carry a foreign key, so this delete leaves the text behind. Code that
  // deletes a file has to remove its full text in a separate step.
  ASSERT_TRUE(conn.exec("DELETE FROM files"));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tasks"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_tags"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM wikilinks"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM files_fts"), 1);
}

TEST(IndexSchema, ApplyFailsOnExistingTables) {
  TempDir dir;
  auto conn = testing::open_fresh(dir.path() / "i.sqlite");
  // The schema statements do not skip tables that exist, so apply() may run only on a database
  // without them.
  EXPECT_FALSE(schema::apply(conn));
}

}  // namespace
}  // namespace nb_index
