#include "nb_index/schema.hpp"

#include <string>
#include <string_view>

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
CREATE TABLE tag_tally (
  tag TEXT NOT NULL,
  open INTEGER NOT NULL,
  since TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (tag, open, since)
) WITHOUT ROWID;
CREATE TABLE open_task_tally (
  listed INTEGER NOT NULL,
  day TEXT NOT NULL,
  top TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (listed, day, top)
) WITHOUT ROWID;
CREATE VIRTUAL TABLE tasks_trigram USING fts5(
  text,
  content = '',
  columnsize = 0,
  tokenize = 'trigram case_sensitive 1'
);
CREATE TABLE unsearchable_tasks (
  id INTEGER PRIMARY KEY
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

// The kept counts and the search index of the task texts, kept current by
// triggers in the transaction that changes a task or a tag row, whichever
// statement does it (the cascades from `files` included):
//
// - tag_tally: the (task, tag) pairs by tag, by whether the task is open, and
//   by the day from which an open task is visible (its visible-from date, or
//   its due date when that is earlier; '' for always).
// - open_task_tally: the open tasks, by whether the Today list can show them
//   (due, or carrying the today marker), by the day from which it shows them
//   ('' for the marker: always) and by the note's top folder ('' at the top).
// - tasks_trigram: the lower-cased text of every open task, for substring
//   search; unsearchable_tasks: the open tasks whose text has no lower-cased
//   form (not valid text), which the search cannot leave to the index.
//
// A task row's columns other than its line change only by a delete and an
// insert; an update of them is followed all the same. In a cascade the task
// row is gone when its tag rows are deleted, so the tags of a deleted task are
// taken out of the tally before it goes, and a tag row's own delete counts
// only while its task is there.
constexpr const char* kTallyTriggers = R"sql(
CREATE TRIGGER tasks_tally_insert AFTER INSERT ON tasks BEGIN
  $ADD(NEW)
END;
CREATE TRIGGER tasks_tally_delete_tags BEFORE DELETE ON tasks BEGIN
  $TAGS_OUT(OLD)
END;
CREATE TRIGGER tasks_tally_delete AFTER DELETE ON tasks BEGIN
  $OPEN_OUT(OLD)
END;
CREATE TRIGGER tasks_tally_update AFTER UPDATE OF file, text, done, due, has_today_marker, visible_from ON tasks BEGIN
  $TAGS_OUT(OLD)
  $OPEN_OUT(OLD)
  $ADD(NEW)
  $TAGS_IN(NEW)
END;
CREATE TRIGGER task_tags_tally_insert AFTER INSERT ON task_tags BEGIN
  INSERT INTO tag_tally (tag, open, since, n)
    SELECT NEW.tag, $OPEN(t), $SINCE(t), 1 FROM tasks t WHERE t.id = NEW.task_id
    ON CONFLICT DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER task_tags_tally_delete AFTER DELETE ON task_tags BEGIN
  UPDATE tag_tally SET n = n - 1 WHERE (tag, open, since) IN
    (SELECT OLD.tag, $OPEN(t), $SINCE(t) FROM tasks t WHERE t.id = OLD.task_id);
  DELETE FROM tag_tally WHERE n <= 0 AND (tag, open, since) IN
    (SELECT OLD.tag, $OPEN(t), $SINCE(t) FROM tasks t WHERE t.id = OLD.task_id);
END;
)sql";

// The pieces the triggers repeat, for a row (NEW, OLD) or a table alias.
struct Macro {
  std::string_view name;
  std::string_view body;  // "$R" stands for the row
};
constexpr Macro kMacros[] = {
    {"$OPEN", "($R.done = 0)"},
    {"$SINCE",
     "(CASE WHEN $R.done <> 0 OR $R.visible_from IS NULL THEN '' WHEN $R.due IS NOT NULL AND $R.due < $R.visible_from "
     "THEN $R.due ELSE $R.visible_from END)"},
    {"$LISTED", "($R.due IS NOT NULL OR $R.has_today_marker = 1)"},
    {"$DAY", "(CASE WHEN $R.has_today_marker = 1 OR $R.due IS NULL THEN '' ELSE $R.due END)"},
    {"$TOP", "(CASE WHEN instr($R.file, '/') > 0 THEN substr($R.file, 1, instr($R.file, '/') - 1) ELSE '' END)"},
    // A new open task: its count, and its text into the search index.
    {"$ADD",
     "INSERT INTO open_task_tally (listed, day, top, n) SELECT $LISTED($R), $DAY($R), $TOP($R), 1 WHERE $R.done = 0\n"
     "    ON CONFLICT DO UPDATE SET n = n + 1;\n"
     "  INSERT INTO tasks_trigram (rowid, text) SELECT $R.id, f FROM (SELECT task_search_text($R.text) AS f)\n"
     "    WHERE $R.done = 0 AND f IS NOT NULL;\n"
     "  INSERT INTO unsearchable_tasks (id) SELECT $R.id WHERE $R.done = 0 AND task_search_text($R.text) IS NULL;"},
    // An open task gone: its count and its search row.
    {"$OPEN_OUT",
     "UPDATE open_task_tally SET n = n - 1\n"
     "    WHERE $R.done = 0 AND listed = $LISTED($R) AND day = $DAY($R) AND top = $TOP($R);\n"
     "  DELETE FROM open_task_tally WHERE n <= 0 AND listed = $LISTED($R) AND day = $DAY($R) AND top = $TOP($R);\n"
     "  INSERT INTO tasks_trigram (tasks_trigram, rowid, text) SELECT 'delete', $R.id, f\n"
     "    FROM (SELECT task_search_text($R.text) AS f) WHERE $R.done = 0 AND f IS NOT NULL;\n"
     "  DELETE FROM unsearchable_tasks WHERE id = $R.id;"},
    // The pairs of a task's tag rows, taken out or put in with the task's state.
    {"$TAGS_OUT",
     "UPDATE tag_tally SET n = n - 1\n"
     "    WHERE open = $OPEN($R) AND since = $SINCE($R) AND tag IN (SELECT tag FROM task_tags WHERE task_id = $R.id);\n"
     "  DELETE FROM tag_tally WHERE n <= 0\n"
     "    AND open = $OPEN($R) AND since = $SINCE($R) AND tag IN (SELECT tag FROM task_tags WHERE task_id = $R.id);"},
    {"$TAGS_IN",
     "INSERT INTO tag_tally (tag, open, since, n) SELECT tag, $OPEN($R), $SINCE($R), 1 FROM task_tags\n"
     "    WHERE task_id = $R.id AND true ON CONFLICT DO UPDATE SET n = n + 1;"},
};

// `sql` with every call "$NAME(row)" replaced by the macro's body for that
// row, until none is left (bodies call macros too).
std::string expand(std::string sql) {
  for (bool again = true; again;) {
    again = false;
    for (const Macro& m : kMacros) {
      // The parenthesis ends the name: "$OPEN(" is no part of "$OPEN_OUT(".
      const std::string call = std::string(m.name) + "(";
      for (size_t at = sql.find(call); at != std::string::npos; at = sql.find(call, at)) {
        const size_t arg = at + call.size();
        const size_t close = sql.find(')', arg);
        const std::string row = sql.substr(arg, close - arg);
        std::string body(m.body);
        for (size_t r = body.find("$R"); r != std::string::npos; r = body.find("$R", r + row.size()))
          body.replace(r, 2, row);
        sql.replace(at, close + 1 - at, body);
        again = true;
      }
    }
  }
  return sql;
}

}  // namespace

nb_core::Status ensure_indexes(Connection& conn) { return conn.exec(kViewIndexes); }

nb_core::Status apply(Connection& conn) {
  if (auto r = conn.exec(kDdl); !r) return r;
  static const std::string triggers = expand(kTallyTriggers);
  if (auto r = conn.exec(triggers.c_str()); !r) return r;
  if (auto r = ensure_indexes(conn); !r) return r;
  auto st = conn.prepare("INSERT INTO schema_version (version) VALUES (?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto r = st->bind(1, kSchemaVersion); !r) return r;
  return st->run();
}

}  // namespace nb_index::schema
