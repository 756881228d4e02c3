#include "nb_index/writer.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "nb_index/queries.hpp"
#include "try.hpp"

namespace nb_index::writer {
namespace {

int64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

// The rowid of the `files` row of `path`, which is also the rowid of its
// full-text row; nothing when the path is not indexed.
nb_core::Result<std::optional<int64_t>> file_rowid(Connection& conn, std::string_view path) {
  auto st = conn.cached("SELECT rowid FROM files WHERE path = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, path));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<int64_t>();
  return std::optional<int64_t>(st->column_int(0));
}

nb_core::Status delete_fts_row(Connection& conn, int64_t rowid) {
  auto st = conn.cached("DELETE FROM files_fts WHERE rowid = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, rowid));
  return st->run();
}

nb_core::Status delete_by_path(Connection& conn, const char* sql, std::string_view path) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, path));
  return st->run();
}

// The full-text side of one upsert, run after the other rows are written.
struct FtsWork {
  std::optional<int64_t> old_rowid;  // the full-text row to drop
  int64_t rowid = 0;                 // the new row's rowid, that of the new `files` row
  const FileSnapshot* snap = nullptr;
};

// Everything but the full-text row: the `files` row, tasks with their tags,
// and wikilinks.
nb_core::Result<FtsWork> upsert_rows(Connection& conn, const FileSnapshot& snap, int64_t scanned_at) {
  auto old_rowid = file_rowid(conn, snap.path);
  if (!old_rowid) return std::unexpected(std::move(old_rowid.error()));

  {
    auto st = conn.cached("INSERT OR REPLACE INTO files (path, mtime, size, scanned_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, snap.path));
    NB_TRY(st->bind(2, snap.mtime));
    NB_TRY(st->bind(3, snap.size));
    NB_TRY(st->bind(4, scanned_at));
    NB_TRY(st->run());
  }
  FtsWork work{*old_rowid, sqlite3_last_insert_rowid(conn.get()), &snap};

  // A path new to the index has no rows to replace (a first index writes
  // thousands of them).
  if (*old_rowid) {
    NB_TRY(delete_by_path(conn, "DELETE FROM tasks WHERE file = ?1", snap.path));
    NB_TRY(delete_by_path(conn, "DELETE FROM wikilinks WHERE src = ?1", snap.path));
  }

  if (!snap.tasks.empty()) {
    auto ins_task = conn.cached(
        "INSERT INTO tasks (file, line, block_id, text, raw, done, due, prio, project, area, has_today_marker, "
        "done_date, visible_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!ins_task) return std::unexpected(std::move(ins_task.error()));
    auto ins_tag = conn.cached("INSERT OR IGNORE INTO task_tags (task_id, tag) VALUES (?1, ?2)");
    if (!ins_tag) return std::unexpected(std::move(ins_tag.error()));
    for (const auto& t : snap.tasks) {
      auto& s = *ins_task;
      NB_TRY(s.bind_static(1, snap.path));
      NB_TRY(s.bind(2, static_cast<int64_t>(t.line)));
      NB_TRY(s.bind_static(3, t.block_id));
      NB_TRY(s.bind_static(4, t.text));
      NB_TRY(s.bind_static(5, t.raw));
      NB_TRY(s.bind(6, int64_t{t.done ? 1 : 0}));
      NB_TRY(s.bind_static(7, t.due));
      NB_TRY(s.bind(8, t.prio ? std::optional<int64_t>(static_cast<int64_t>(*t.prio)) : std::nullopt));
      NB_TRY(s.bind_static(9, t.project));
      NB_TRY(s.bind_static(10, t.area));
      NB_TRY(s.bind(11, int64_t{t.has_today_marker ? 1 : 0}));
      NB_TRY(s.bind_static(12, t.done_date));
      NB_TRY(s.bind_static(13, t.visible_from));
      NB_TRY(s.run());
      sqlite3_reset(s.get());
      const int64_t task_id = sqlite3_last_insert_rowid(conn.get());
      for (const auto& tag : t.tags) {
        NB_TRY(ins_tag->bind(1, task_id));
        NB_TRY(ins_tag->bind_static(2, tag));
        NB_TRY(ins_tag->run());
        sqlite3_reset(ins_tag->get());
      }
    }
  }

  if (!snap.wikilinks.empty()) {
    auto st = conn.cached("INSERT INTO wikilinks (src, target, line) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(std::move(st.error()));
    for (const auto& [target, line] : snap.wikilinks) {
      NB_TRY(st->bind_static(1, snap.path));
      NB_TRY(st->bind_static(2, target));
      NB_TRY(st->bind(3, static_cast<int64_t>(line)));
      NB_TRY(st->run());
      sqlite3_reset(st->get());
    }
  }
  return work;
}

// Drops the full-text rows of `rowids` (sorted here).
//
// FTS5 keeps the changes of a transaction in memory and writes them out as one
// segment, as long as each change is to a rowid no lower than the one before:
// a lower one makes it write out what it holds first. In ascending order a
// run of deletes stays one segment.
nb_core::Status delete_fts_rows(Connection& conn, std::vector<int64_t>& rowids) {
  std::sort(rowids.begin(), rowids.end());
  for (int64_t id : rowids) NB_TRY(delete_fts_row(conn, id));
  return {};
}

nb_core::Status insert_fts_row(Connection& conn, const FtsWork& work) {
  if (work.snap->fts_text.empty()) return {};
  auto st = conn.cached("INSERT INTO files_fts (rowid, path, content) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, work.rowid));
  NB_TRY(st->bind_static(2, work.snap->path));
  NB_TRY(st->bind_static(3, work.snap->fts_text));
  return st->run();
}

// The full-text side of a run, after all its other rows: every statement that
// opens a statement journal (the cascading deletes, the REPLACE of a `files`
// row) makes FTS5 write out what it holds, so interleaved with those each note
// would become a segment of its own, to be merged again and again. The old
// rows go first, in ascending order, then the new ones, whose rowids are all
// higher (each is its `files` row's, the newest).
nb_core::Status write_fts(Connection& conn, const std::vector<FtsWork>& works) {
  std::vector<int64_t> old;
  for (const auto& w : works)
    if (w.old_rowid) old.push_back(*w.old_rowid);
  NB_TRY(delete_fts_rows(conn, old));
  for (const auto& w : works) {
    // A path listed twice: its earlier record's `files` row was replaced by
    // the later one, whose text it ends with.
    if (std::binary_search(old.begin(), old.end(), w.rowid)) continue;
    NB_TRY(insert_fts_row(conn, w));
  }
  return {};
}

// Whether no record of `snaps` replaces rows: no path is indexed yet or listed
// twice.
nb_core::Result<bool> all_new(Connection& conn, const std::vector<FileSnapshot>& snaps) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(snaps.size());
  for (const auto& s : snaps) {
    if (!paths.insert(s.path).second) return false;
    auto rowid = file_rowid(conn, s.path);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    if (*rowid) return false;
  }
  return true;
}

// Foreign-key checks off while it lives, for a run of notes new to the index:
// their task and link rows refer only to the `files` rows written just before
// them, and no row of theirs has children to delete. The setting changes only
// outside a transaction; inside one the checks stay on.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(Connection& conn) {
    if (!sqlite3_get_autocommit(conn.get())) return;
    if (conn.exec("PRAGMA foreign_keys = OFF")) conn_ = &conn;
  }
  ~ForeignKeysOff() {
    if (conn_) (void)conn_->exec("PRAGMA foreign_keys = ON");
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  Connection* conn_ = nullptr;
};

}  // namespace

nb_core::Result<std::pair<size_t, size_t>> upsert_file(Connection& conn, const FileSnapshot& snap) {
  const int64_t scanned_at = now_ms();
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto work = upsert_rows(conn, snap, scanned_at);
  if (!work) return std::unexpected(std::move(work.error()));
  NB_TRY(write_fts(conn, {*work}));
  NB_TRY(tx->commit());
  return std::pair{snap.tasks.size(), snap.wikilinks.size()};
}

nb_core::Result<size_t> upsert_files(Connection& conn, const std::vector<FileSnapshot>& snaps) {
  if (snaps.empty()) return size_t{0};
  const int64_t scanned_at = now_ms();
  auto fresh = all_new(conn, snaps);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  {
    std::optional<ForeignKeysOff> unchecked;
    if (*fresh) unchecked.emplace(conn);
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto write_all = [&]() -> nb_core::Status {
      std::vector<FtsWork> fts;
      fts.reserve(snaps.size());
      for (const auto& s : snaps) {
        auto work = upsert_rows(conn, s, scanned_at);
        if (!work) return std::unexpected(std::move(work.error()));
        fts.push_back(*work);
      }
      NB_TRY(write_fts(conn, fts));
      return tx->commit();
    };
    if (write_all()) return snaps.size();
  }
  // The transaction was rolled back: write each record on its own, stopping at
  // the one that fails.
  for (const auto& s : snaps)
    if (auto r = upsert_file(conn, s); !r) return std::unexpected(std::move(r.error()));
  return snaps.size();
}

nb_core::Result<int64_t> delete_file(Connection& conn, std::string_view path) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto rowid = file_rowid(conn, path);
  if (!rowid) return std::unexpected(std::move(rowid.error()));
  if (*rowid) NB_TRY(delete_fts_row(conn, **rowid));
  NB_TRY(delete_by_path(conn, "DELETE FROM files WHERE path = ?1", path));
  const int64_t deleted = sqlite3_changes64(conn.get());
  NB_TRY(tx->commit());
  return deleted;
}

nb_core::Result<int64_t> delete_files_under(Connection& conn, std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  const auto [lo, hi] = queries::prefix_range(folder);

  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::vector<int64_t> rowids;
  {
    auto st = conn.cached("SELECT rowid FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, folder));
    NB_TRY(st->bind(2, lo));
    NB_TRY(st->bind(3, hi));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      rowids.push_back(st->column_int(0));
    }
  }
  NB_TRY(delete_fts_rows(conn, rowids));
  {
    auto st = conn.cached("DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, folder));
    NB_TRY(st->bind(2, lo));
    NB_TRY(st->bind(3, hi));
    NB_TRY(st->run());
  }
  const int64_t deleted = sqlite3_changes64(conn.get());
  NB_TRY(tx->commit());
  return deleted;
}

nb_core::Result<int64_t> purge_stale_files(Connection& conn, const std::function<bool(const std::string&)>& exists) {
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    auto st = conn.cached("SELECT rowid, path FROM files");
    if (!st) return std::unexpected(std::move(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      rows.emplace_back(st->column_int(0), std::string(st->column_text(1)));
    }
  }

  std::vector<const std::pair<int64_t, std::string>*> gone;
  for (const auto& r : rows)
    if (!exists(r.second)) gone.push_back(&r);
  if (gone.empty()) return int64_t{0};

  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // The full-text rows first: each cascading delete of a `files` row makes
  // FTS5 write out what it holds.
  std::vector<int64_t> rowids;
  for (const auto* r : gone) rowids.push_back(r->first);
  NB_TRY(delete_fts_rows(conn, rowids));
  for (const auto* r : gone) NB_TRY(delete_by_path(conn, "DELETE FROM files WHERE path = ?1", r->second));
  NB_TRY(tx->commit());
  return static_cast<int64_t>(gone.size());
}

nb_core::Status mark_scan_completed(Connection& conn, int64_t at_ms) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  NB_TRY(conn.exec("DELETE FROM scan_state"));
  auto st = conn.cached("INSERT INTO scan_state (completed_at) VALUES (?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, at_ms));
  NB_TRY(st->run());
  return tx->commit();
}

}  // namespace nb_index::writer
