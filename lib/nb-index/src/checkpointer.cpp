/*
 * Runs WAL checkpoints on a thread with its own connection, so that a commit on the writer need
 * not wait for one. The writer's commit hook raises a flag once the log is long enough and wakes
 * the thread, which copies log pages into the database. Flags and counter are shared under one
 * mutex, which the thread releases while SQLite works.
 */
#include "nb_index/checkpointer.hpp"

#include "nb_core/log.hpp"

namespace nb_index {

nb_core::Result<std::unique_ptr<Checkpointer>> Checkpointer::start(sqlite3* writer,
                                                                   const std::filesystem::path& db_path) {
  sqlite3* own = nullptr;
  const int rc = sqlite3_open_v2(db_path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = own ? sqlite3_errmsg(own) : sqlite3_errstr(rc);
    sqlite3_close_v2(own);
    return nb_core::fail("opening the checkpoint connection: {}", why);
  }
  return std::unique_ptr<Checkpointer>(new Checkpointer(writer, own));
}

Checkpointer::Checkpointer(sqlite3* writer, sqlite3* own) : writer_(writer), own_(own) {
  // Replaces the automatic checkpoint, which would run inside the commit.
  sqlite3_wal_hook(writer_, &Checkpointer::on_commit, this);
  thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  // A connection has one WAL hook, so restoring the automatic checkpoint also removes on_commit:
  // it must go first, before the object the hook points to.
  sqlite3_wal_autocheckpoint(writer_, kPages);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  sqlite3_close_v2(own_);
}

uint64_t Checkpointer::taken() const {
  std::lock_guard lock(mu_);
  return taken_;
}

int Checkpointer::on_commit(void* self, sqlite3*, const char*, int pages) {
  if (pages < kPages) return SQLITE_OK;
  auto* c = static_cast<Checkpointer*>(self);
  {
    std::lock_guard lock(c->mu_);
    c->due_ = true;
  }
  c->cv_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return due_ || stopping_; });
    if (stopping_) return;
    // Cleared before unlocking, so a commit that arrives during the checkpoint sets it again and
    // the loop takes another round instead of losing the request.
    due_ = false;
    lock.unlock();
    int log = 0, copied = 0;
    // A connection checkpoints only a log it has opened, which its first read
    // does; the read ends before the checkpoint starts.
    int rc = sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
      nb_core::log::get("nb_index")->warn("index checkpoint failed error={}", sqlite3_errmsg(own_));
    lock.lock();
    // Counts rounds, including those that failed or found the database busy.
    ++taken_;
  }
}

}  // namespace nb_index
