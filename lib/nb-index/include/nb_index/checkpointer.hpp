#pragma once
// Write-ahead log checkpoints off the writer's path: after a commit that
// leaves the log at 1000 pages or more, a thread of the connection's own, with
// a connection of its own, copies the log into the database (a passive
// checkpoint, which never waits for the writer and never makes it wait). A
// commit itself then never runs a checkpoint, so no save waits for one.

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "nb_core/error.hpp"

namespace nb_index {

class Checkpointer {
 public:
  // Log pages after a commit from which a checkpoint is due (SQLite's own
  // automatic checkpoint uses the same number).
  static constexpr int kPages = 1000;

  // Takes the checkpoints of `writer`, the connection to `db_path`, over.
  static nb_core::Result<std::unique_ptr<Checkpointer>> start(sqlite3* writer, const std::filesystem::path& db_path);
  // Hands the checkpoints back to `writer` and ends the thread.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // The number of checkpoints taken so far.
  uint64_t taken() const;

 private:
  Checkpointer(sqlite3* writer, sqlite3* own);
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  sqlite3* writer_;
  sqlite3* own_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool due_ = false;
  bool stopping_ = false;
  uint64_t taken_ = 0;
  std::thread thread_;
};

}  // namespace nb_index
