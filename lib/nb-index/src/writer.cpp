#include "nb_index/writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "nb_index/queries.hpp"
#include "nb_index/schema.hpp"
#include "new_task_counts.hpp"
#include "row_diff.hpp"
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

// The statements that insert a note's rows, borrowed once per note.
struct Inserts {
  Stmt task, tag, link;
  NewTaskCounts* counts = nullptr;  // where the new tasks are counted, when the triggers do not

  static nb_core::Result<Inserts> borrow(Connection& conn) {
    auto task = conn.cached(
        "INSERT INTO tasks (file, line, block_id, text, raw, done, due, prio, project, area, has_today_marker, "
        "done_date, visible_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!task) return std::unexpected(std::move(task.error()));
    auto tag = conn.cached("INSERT OR IGNORE INTO task_tags (task_id, tag) VALUES (?1, ?2)");
    if (!tag) return std::unexpected(std::move(tag.error()));
    auto link = conn.cached("INSERT INTO wikilinks (src, target, line) VALUES (?1, ?2, ?3)");
    if (!link) return std::unexpected(std::move(link.error()));
    return Inserts{std::move(*task), std::move(*tag), std::move(*link), nullptr};
  }

  nb_core::Status insert_task(Connection& conn, std::string_view path, const IndexedTask& t) {
    auto& s = task;
    NB_TRY(s.bind_static(1, path));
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
    if (counts) counts->add(task_id, path, t);
    for (const auto& name : t.tags) {
      NB_TRY(tag.bind(1, task_id));
      NB_TRY(tag.bind_static(2, name));
      NB_TRY(tag.run());
      sqlite3_reset(tag.get());
    }
    return {};
  }

  nb_core::Status insert_wikilink(std::string_view path, const std::pair<std::string, uint32_t>& l) {
    NB_TRY(link.bind_static(1, path));
    NB_TRY(link.bind_static(2, l.first));
    NB_TRY(link.bind(3, static_cast<int64_t>(l.second)));
    NB_TRY(link.run());
    sqlite3_reset(link.get());
    return {};
  }
};

nb_core::Status run_with_ids(Connection& conn, const char* sql, int64_t a, std::optional<int64_t> b = std::nullopt) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, a));
  if (b) NB_TRY(st->bind(2, *b));
  return st->run();
}

// A task row of a note as the index holds it.
struct StoredTask {
  int64_t id = 0;
  IndexedTask task;     // its tags in byte order, each once, as the table keeps them
  bool written = true;  // every column of the type this writer gives it: comparable with a record
};

// A text column read into `out`: NULL as nothing; false for any other type.
bool read_text(const Stmt& st, int col, std::optional<std::string>& out) {
  if (st.column_type(col) == SQLITE_NULL) return true;
  if (st.column_type(col) != SQLITE_TEXT) return false;
  out = std::string(st.column_text(col));
  return true;
}

bool read_text(const Stmt& st, int col, std::string& out) {
  std::optional<std::string> v;
  if (!read_text(st, col, v) || !v) return false;
  out = std::move(*v);
  return true;
}

// A 0/1 column read into `out`; false for any other value.
bool read_flag(const Stmt& st, int col, bool& out) {
  if (st.column_type(col) != SQLITE_INTEGER) return false;
  const int64_t v = st.column_int(col);
  out = v == 1;
  return v == 0 || v == 1;
}

bool read_prio(const Stmt& st, int col, std::optional<Priority>& out) {
  if (st.column_type(col) == SQLITE_NULL) return true;
  if (st.column_type(col) != SQLITE_INTEGER) return false;
  const int64_t v = st.column_int(col);
  if (v < 1 || v > 3) return false;
  out = static_cast<Priority>(v);
  return true;
}

// The task rows of `path`, in line order, each with its tags.
nb_core::Result<std::vector<StoredTask>> stored_tasks(Connection& conn, std::string_view path) {
  std::vector<StoredTask> out;
  {
    auto st = conn.cached(
        "SELECT id, line, block_id, text, raw, done, due, prio, project, area, has_today_marker, done_date, "
        "visible_from FROM tasks WHERE file = ?1 ORDER BY line");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind_static(1, path));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      StoredTask s;
      s.id = st->column_int(0);
      IndexedTask& t = s.task;
      const int64_t line = st->column_int(1);
      t.line = static_cast<uint32_t>(line);
      s.written = st->column_type(1) == SQLITE_INTEGER && line >= 0 && line <= int64_t{UINT32_MAX} &&
                  read_text(*st, 2, t.block_id) && read_text(*st, 3, t.text) && read_text(*st, 4, t.raw) &&
                  read_flag(*st, 5, t.done) && read_text(*st, 6, t.due) && read_prio(*st, 7, t.prio) &&
                  read_text(*st, 8, t.project) && read_text(*st, 9, t.area) && read_flag(*st, 10, t.has_today_marker) &&
                  read_text(*st, 11, t.done_date) && read_text(*st, 12, t.visible_from);
      out.push_back(std::move(s));
    }
  }
  auto tags = conn.cached("SELECT tag FROM task_tags WHERE task_id = ?1 ORDER BY tag");
  if (!tags) return std::unexpected(std::move(tags.error()));
  for (auto& s : out) {
    NB_TRY(tags->bind(1, s.id));
    for (;;) {
      auto row = tags->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      std::string tag;
      if (!read_text(*tags, 0, tag)) s.written = false;
      s.task.tags.push_back(std::move(tag));
    }
    sqlite3_reset(tags->get());
  }
  return out;
}

// Whether the stored row of `stored` holds what a row written for `t` would,
// its line aside; `tags` are those of `t` in byte order, each once.
bool same_task(const StoredTask& stored, const IndexedTask& t, const std::vector<std::string>& tags) {
  const IndexedTask& s = stored.task;
  return stored.written && s.text == t.text && s.raw == t.raw && s.done == t.done && s.due == t.due &&
         s.prio == t.prio && s.block_id == t.block_id && s.project == t.project && s.area == t.area &&
         s.has_today_marker == t.has_today_marker && s.done_date == t.done_date && s.visible_from == t.visible_from &&
         s.tags == tags;
}

// Brings the task rows of an indexed note to those of `snap`: rows alike in
// the old and the new version stay where they are, with their ids (their line
// set anew where it moved), and only the others are deleted and inserted, so a
// save touches the pages of a dozen indexes for the tasks it changed only.
nb_core::Status replace_tasks(Connection& conn, const FileSnapshot& snap, Inserts& inserts) {
  auto stored = stored_tasks(conn, snap.path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<std::vector<std::string>> tags;
  tags.reserve(snap.tasks.size());
  for (const auto& t : snap.tasks) {
    auto& v = tags.emplace_back(t.tags);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  // The moves below keep each line to one row at every step only for records
  // in line order, which the parser gives; any other record replaces them all.
  const bool in_line_order = std::adjacent_find(snap.tasks.begin(), snap.tasks.end(), [](const auto& a, const auto& b) {
                               return a.line >= b.line;
                             }) == snap.tasks.end();
  const auto a = row_diff::align(stored->size(), snap.tasks.size(), [&](size_t i, size_t j) {
    return in_line_order && same_task((*stored)[i], snap.tasks[j], tags[j]);
  });

  for (size_t i : a.removed) {
    NB_TRY(run_with_ids(conn, "DELETE FROM task_tags WHERE task_id = ?1", (*stored)[i].id));
    NB_TRY(run_with_ids(conn, "DELETE FROM tasks WHERE id = ?1", (*stored)[i].id));
  }
  // Kept rows keep their order, so a row moving down finds its new line free
  // once the rows below it that move down moved (done from the last), and one
  // moving up once those above it moved up (done from the first).
  const char* set_line = "UPDATE tasks SET line = ?2 WHERE id = ?1";
  auto move = [&](const std::pair<size_t, size_t>& k) {
    return run_with_ids(conn, set_line, (*stored)[k.first].id, static_cast<int64_t>(snap.tasks[k.second].line));
  };
  for (auto k = a.kept.rbegin(); k != a.kept.rend(); ++k)
    if (snap.tasks[k->second].line > (*stored)[k->first].task.line) NB_TRY(move(*k));
  for (const auto& k : a.kept)
    if (snap.tasks[k.second].line < (*stored)[k.first].task.line) NB_TRY(move(k));
  for (size_t j : a.added) NB_TRY(inserts.insert_task(conn, snap.path, snap.tasks[j]));
  return {};
}

struct StoredLink {
  int64_t rowid = 0;
  std::optional<std::string> target;  // nothing: not text, alike no record's
  int64_t line = 0;
};

// Brings the wikilink rows of an indexed note to those of `snap` the same
// way: a link kept only has its line set anew where it moved.
nb_core::Status replace_wikilinks(Connection& conn, const FileSnapshot& snap, Inserts& inserts) {
  std::vector<StoredLink> stored;
  {
    auto st = conn.cached("SELECT rowid, target, line FROM wikilinks WHERE src = ?1 ORDER BY line, rowid");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind_static(1, snap.path));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      StoredLink l{st->column_int(0), std::nullopt, st->column_int(2)};
      if (!read_text(*st, 1, l.target) || st->column_type(2) != SQLITE_INTEGER) l.target.reset();
      stored.push_back(std::move(l));
    }
  }
  const auto a = row_diff::align(stored.size(), snap.wikilinks.size(),
                                 [&](size_t i, size_t j) { return stored[i].target == snap.wikilinks[j].first; });
  for (size_t i : a.removed) NB_TRY(run_with_ids(conn, "DELETE FROM wikilinks WHERE rowid = ?1", stored[i].rowid));
  for (const auto& [i, j] : a.kept) {
    const int64_t line = snap.wikilinks[j].second;
    if (stored[i].line != line)
      NB_TRY(run_with_ids(conn, "UPDATE wikilinks SET line = ?2 WHERE rowid = ?1", stored[i].rowid, line));
  }
  for (size_t j : a.added) NB_TRY(inserts.insert_wikilink(snap.path, snap.wikilinks[j]));
  return {};
}

// The `files` row of an indexed note brought to `snap`, moved to the rowid
// after the largest, where a new row would go (the rowid of a note written
// last is the largest, as it was when each write replaced the row). Returns
// the new rowid.
nb_core::Result<int64_t> update_file_row(Connection& conn, const FileSnapshot& snap, int64_t old_rowid,
                                         int64_t scanned_at) {
  auto max = conn.cached("SELECT MAX(rowid) FROM files");
  if (!max) return std::unexpected(std::move(max.error()));
  auto row = max->step();
  if (!row) return std::unexpected(std::move(row.error()));
  const int64_t largest = *row ? max->column_int(0) : old_rowid;
  *max = Stmt();
  // Past the largest rowid there is none: the row stays where it is.
  const int64_t rowid = largest < INT64_MAX ? largest + 1 : old_rowid;
  auto st = conn.cached("UPDATE files SET rowid = ?5, mtime = ?2, size = ?3, scanned_at = ?4 WHERE path = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind_static(1, snap.path));
  NB_TRY(st->bind(2, snap.mtime));
  NB_TRY(st->bind(3, snap.size));
  NB_TRY(st->bind(4, scanned_at));
  NB_TRY(st->bind(5, rowid));
  NB_TRY(st->run());
  return rowid;
}

// Everything but the full-text row: the `files` row, tasks with their tags,
// and wikilinks. With `counts`, the note is one the caller found new to the
// index (the insert of a path indexed after all fails), and its tasks are
// counted into `counts`.
nb_core::Result<FtsWork> upsert_rows(Connection& conn, const FileSnapshot& snap, int64_t scanned_at,
                                     NewTaskCounts* counts = nullptr) {
  nb_core::Result<std::optional<int64_t>> old_rowid = std::optional<int64_t>();
  if (!counts) old_rowid = file_rowid(conn, snap.path);
  if (!old_rowid) return std::unexpected(std::move(old_rowid.error()));

  if (*old_rowid) {
    auto rowid = update_file_row(conn, snap, **old_rowid, scanned_at);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    auto inserts = Inserts::borrow(conn);
    if (!inserts) return std::unexpected(std::move(inserts.error()));
    NB_TRY(replace_tasks(conn, snap, *inserts));
    NB_TRY(replace_wikilinks(conn, snap, *inserts));
    return FtsWork{*old_rowid, *rowid, &snap};
  }

  // A path new to the index has no rows to compare with (a first index writes
  // thousands of them).
  {
    auto st = conn.cached("INSERT INTO files (path, mtime, size, scanned_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind_static(1, snap.path));
    NB_TRY(st->bind(2, snap.mtime));
    NB_TRY(st->bind(3, snap.size));
    NB_TRY(st->bind(4, scanned_at));
    NB_TRY(st->run());
  }
  FtsWork work{std::nullopt, sqlite3_last_insert_rowid(conn.get()), &snap};
  auto inserts = Inserts::borrow(conn);
  if (!inserts) return std::unexpected(std::move(inserts.error()));
  inserts->counts = counts;
  for (const auto& t : snap.tasks) NB_TRY(inserts->insert_task(conn, snap.path, t));
  for (const auto& l : snap.wikilinks) NB_TRY(inserts->insert_wikilink(snap.path, l));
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

// Brings the search index of the task texts to the task rows: what the
// triggers noted in task_search_pending is applied, the dropped rows first,
// then the added ones, each in ascending order, so that FTS5 writes them out
// as one segment (the added tasks are the newest, their ids the largest).
nb_core::Status sync_task_search(Connection& conn) {
  std::vector<std::pair<int64_t, std::string>> dropped;
  {
    auto st = conn.cached("SELECT id, old FROM task_search_pending WHERE kind = 0 ORDER BY id");
    if (!st) return std::unexpected(std::move(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      if (st->column_type(1) == SQLITE_TEXT) dropped.emplace_back(st->column_int(0), std::string(st->column_text(1)));
    }
  }
  if (dropped.empty()) {
    // Nothing noted at all is the common case of a scan's run of unchanged texts.
    auto any = conn.cached("SELECT 1 FROM task_search_pending LIMIT 1");
    if (!any) return std::unexpected(std::move(any.error()));
    auto row = any->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
  for (const auto& [id, old] : dropped) {
    auto st = conn.cached("INSERT INTO tasks_trigram (tasks_trigram, rowid, text) VALUES ('delete', ?1, ?2)");
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, id));
    NB_TRY(st->bind_static(2, old));
    NB_TRY(st->run());
  }
  // Cached, as every save runs them: a batch through exec would be prepared anew each time.
  for (const char* sql : {
           "INSERT INTO tasks_trigram (rowid, text) SELECT p.id, task_search_text(t.text) AS f FROM "
           "task_search_pending p"
           " JOIN tasks t ON t.id = p.id WHERE p.kind = 1 AND f IS NOT NULL ORDER BY p.id",
           "INSERT OR IGNORE INTO unsearchable_tasks (id) SELECT p.id FROM task_search_pending p JOIN tasks t"
           " ON t.id = p.id WHERE p.kind = 1 AND task_search_text(t.text) IS NULL",
           "DELETE FROM task_search_pending",
       }) {
    auto st = conn.cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->run());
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
  NB_TRY(sync_task_search(conn));
  NB_TRY(tx->commit());
  return std::pair{snap.tasks.size(), snap.wikilinks.size()};
}

namespace {

// The run of `upsert_files`. `fresh`: no path of it is indexed or listed
// twice, as the caller found; a path that is fails the run's one transaction.
nb_core::Result<size_t> write_files(Connection& conn, const std::vector<FileSnapshot>& snaps, bool fresh) {
  if (snaps.empty()) return size_t{0};
  const int64_t scanned_at = now_ms();
  {
    std::optional<ForeignKeysOff> unchecked;
    if (fresh) unchecked.emplace(conn);
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto write_all = [&]() -> nb_core::Status {
      // New notes are counted here as they are written, not by the triggers.
      std::optional<schema::InsertCounting> counted_up_to;
      std::optional<NewTaskCounts> counts;
      if (fresh) {
        auto last = schema::suspend_insert_counting(conn);
        if (!last) return std::unexpected(std::move(last.error()));
        counted_up_to = *last;
        counts.emplace();
      }
      std::vector<FtsWork> fts;
      fts.reserve(snaps.size());
      for (const auto& s : snaps) {
        auto work = upsert_rows(conn, s, scanned_at, counts ? &*counts : nullptr);
        if (!work) return std::unexpected(std::move(work.error()));
        fts.push_back(*work);
      }
      NB_TRY(write_fts(conn, fts));
      if (counts) NB_TRY(counts->write(conn));
      if (counted_up_to) NB_TRY(schema::resume_insert_counting(conn, *counted_up_to));
      NB_TRY(sync_task_search(conn));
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

}  // namespace

nb_core::Result<size_t> upsert_files(Connection& conn, const std::vector<FileSnapshot>& snaps) {
  auto fresh = all_new(conn, snaps);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  return write_files(conn, snaps, *fresh);
}

nb_core::Result<size_t> insert_new_files(Connection& conn, const std::vector<FileSnapshot>& snaps) {
  return write_files(conn, snaps, true);
}

nb_core::Result<int64_t> delete_file(Connection& conn, std::string_view path) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto rowid = file_rowid(conn, path);
  if (!rowid) return std::unexpected(std::move(rowid.error()));
  if (*rowid) NB_TRY(delete_fts_row(conn, **rowid));
  NB_TRY(delete_by_path(conn, "DELETE FROM files WHERE path = ?1", path));
  const int64_t deleted = sqlite3_changes64(conn.get());
  NB_TRY(sync_task_search(conn));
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
  NB_TRY(sync_task_search(conn));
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
  NB_TRY(sync_task_search(conn));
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
