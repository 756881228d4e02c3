#include "nb_index/schema.hpp"

namespace nb_index::schema {
namespace {

constexpr const char* kDdl = R"sql(
CREATE TABLE schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE files (
  path TEXT PRIMARY KEY,
  mtime INTEGER NOT NULL,
  size INTEGER NOT NULL,
  scanned_at INTEGER NOT NULL
);
CREATE TABLE tasks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file TEXT NOT NULL REFERENCES files(path) ON DELETE CASCADE,
  line INTEGER NOT NULL,
  block_id TEXT,
  text TEXT NOT NULL,
  raw TEXT NOT NULL,
  done INTEGER NOT NULL,
  due TEXT,
  prio INTEGER,
  project TEXT,
  area TEXT,
  has_today_marker INTEGER NOT NULL DEFAULT 0,
  done_date TEXT,
  visible_from TEXT,
  UNIQUE (file, line)
);
CREATE INDEX idx_tasks_block_id ON tasks(block_id) WHERE block_id IS NOT NULL;
CREATE INDEX idx_tasks_done ON tasks(done);
CREATE INDEX idx_tasks_due ON tasks(due);
CREATE INDEX idx_tasks_area ON tasks(area);
CREATE INDEX idx_tasks_today_marker ON tasks(has_today_marker) WHERE has_today_marker = 1;
CREATE INDEX idx_tasks_visible_from ON tasks(visible_from) WHERE visible_from IS NOT NULL;
CREATE TABLE task_tags (
  task_id INTEGER NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY (task_id, tag)
);
CREATE INDEX idx_task_tags_tag ON task_tags(tag);
CREATE TABLE wikilinks (
  src TEXT NOT NULL REFERENCES files(path) ON DELETE CASCADE,
  target TEXT NOT NULL,
  line INTEGER NOT NULL
);
CREATE INDEX idx_wikilinks_target ON wikilinks(target);
CREATE INDEX idx_wikilinks_src ON wikilinks(src);
CREATE TABLE scan_state (
  completed_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE files_fts USING fts5(
  path UNINDEXED,
  content,
  tokenize = 'unicode61 remove_diacritics 2 separators ''_'''
);
)sql";

// Indexes for the view queries, added after version 7 without a new version:
// an index file of version 7 gets them when it is opened (ensure_indexes).
//
// The open tasks the Today list can show, with every column it reads, so the
// list is read from this index alone, in a fraction of the table's pages, and
// in its order (due date, path, line). It replaces an index of the same tasks
// in another order, dropped where an older index file still has it. The done
// tasks of a day are found by their date.
constexpr const char* kViewIndexes = R"sql(
DROP INDEX IF EXISTS idx_tasks_today_open;
CREATE INDEX IF NOT EXISTS idx_tasks_today_by_due ON tasks(due, file, line, has_today_marker, done, block_id, text,
  prio, project, area, raw, done_date, visible_from) WHERE done = 0 AND (due IS NOT NULL OR has_today_marker = 1);
CREATE INDEX IF NOT EXISTS idx_tasks_done_date ON tasks(done_date) WHERE done = 1;
CREATE INDEX IF NOT EXISTS idx_task_tags_tag_task ON task_tags(tag, task_id);
)sql";

}  // namespace

nb_core::Status ensure_indexes(Connection& conn) { return conn.exec(kViewIndexes); }

nb_core::Status apply(Connection& conn) {
  if (auto r = conn.exec(kDdl); !r) return r;
  if (auto r = ensure_indexes(conn); !r) return r;
  auto st = conn.prepare("INSERT INTO schema_version (version) VALUES (?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto r = st->bind(1, kSchemaVersion); !r) return r;
  return st->run();
}

}  // namespace nb_index::schema
