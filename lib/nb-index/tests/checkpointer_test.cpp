#include "nb_index/checkpointer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support.hpp"

namespace nb_index {
namespace {

// After a commit that leaves the log long, the checkpoint thread copies it
// into the database file.
TEST(Checkpointer, CopiesALongLogOffTheWritersThread) {
  testing::TempDir tmp;
  const auto db = tmp.path() / "cp.sqlite";
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &w, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  Connection conn(w);
  ASSERT_TRUE(conn.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x BLOB);"));
  auto cp = Checkpointer::start(w, db);
  ASSERT_TRUE(cp) << cp.error().message();

  // About 2,500 pages in one commit.
  ASSERT_TRUE(
      conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                "INSERT INTO t SELECT randomblob(4000) FROM n; COMMIT;"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((*cp)->taken() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ((*cp)->taken(), 1u);
  // The rows reached the database file itself.
  EXPECT_GE(std::filesystem::file_size(db), 2500u * 4000u);

  // A short commit calls for no checkpoint. The next long one does, and once
  // its rows are in the file every earlier call has been answered.
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(
      conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                "INSERT INTO t SELECT randomblob(4000) FROM n; COMMIT;"));
  auto answered = [&] { return (*cp)->taken() >= 2 && std::filesystem::file_size(db) >= 5000u * 4000u; };
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answered() && std::chrono::steady_clock::now() < later)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(answered());
  EXPECT_EQ((*cp)->taken(), 2u);
}

// Without the thread, the writer checkpoints on its own again.
TEST(Checkpointer, EndingHandsTheCheckpointsBack) {
  testing::TempDir tmp;
  const auto db = tmp.path() / "cp.sqlite";
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &w, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  Connection conn(w);
  ASSERT_TRUE(conn.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x BLOB);"));
  (void)Checkpointer::start(w, db);  // started and ended at once
  ASSERT_TRUE(
      conn.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                "INSERT INTO t SELECT randomblob(4000) FROM n; COMMIT;"));
  // The commit's own checkpoint copied the log into the database file.
  EXPECT_GE(std::filesystem::file_size(db), 1500u * 4000u);
}

}  // namespace
}  // namespace nb_index
