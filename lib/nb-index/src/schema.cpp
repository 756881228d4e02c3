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
CREATE INDEX idx_tasks_today_marker ON tasks(has_today_marker) WHERE has_today_marker = 1;
CREATE INDEX idx_tasks_visible_from ON tasks(visible_from) WHERE visible_from IS NOT NULL;
CREATE TABLE task_tags (
  task_id INTEGER NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY (task_id, tag)
);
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
CREATE TABLE tag_dup_tally (
  key TEXT NOT NULL,
  open INTEGER NOT NULL,
  since TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (key, open, since)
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
CREATE TABLE tag_list (
  tag TEXT NOT NULL,
  done INTEGER NOT NULL,
  due_key TEXT NOT NULL,
  file TEXT NOT NULL,
  line INTEGER NOT NULL,
  id INTEGER NOT NULL,
  block_id TEXT,
  text TEXT NOT NULL,
  due TEXT,
  prio INTEGER,
  project TEXT,
  area TEXT,
  has_today_marker INTEGER NOT NULL,
  raw TEXT NOT NULL,
  done_date TEXT,
  visible_from TEXT,
  PRIMARY KEY (tag, done, due_key, file, line, id)
) WITHOUT ROWID;
CREATE TABLE task_search_pending (
  id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  old TEXT,
  PRIMARY KEY (id, kind)
) WITHOUT ROWID;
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
CREATE INDEX IF NOT EXISTS idx_tasks_open_order ON tasks(COALESCE(due, '9999'), file, line) WHERE done = 0;
)sql";

// The kept counts and the search index of the task texts, kept current by
// triggers in the transaction that changes a task or a tag row, whichever
// statement does it (the cascades from `files` included):
//
// - tag_tally: the (task, tag) pairs by tag, by whether the task is open, and
//   by the day from which an open task is visible (its visible-from date, or
//   its due date when that is earlier; '' for always).
// - tag_dup_tally: by lower-cased tag and the same state, the tag rows of a
//   task beyond its first of that tag in any letter case (a task carrying
//   "#Work" and "#work" counts once under "work").
// - open_task_tally: the open tasks, by whether the Today list can show them
//   (due, or carrying the today marker), by the day from which it shows them
//   ('' for the marker: always) and by the note's top folder ('' at the top).
// - tag_list: every (tag, task) pair with the task's columns, in the order of
//   a tag's task list (open first, then by due date with none last, path and
//   line), so that the list is one range of it, read in order.
// - tasks_trigram: the lower-cased text of every open task, for substring
//   search; unsearchable_tasks: the open tasks whose text has no lower-cased
//   form (not valid text), which the search cannot leave to the index.
//   Changes to these reach them through task_search_pending, the open tasks
//   whose row is to be added (kind 1) or whose indexed text is to be dropped
//   (kind 0, with that text), which the writer applies before each commit:
//   full-text rows written from a trigger would be written out as a segment
//   at every following statement, one for each task.
//
// A task row's columns other than its line change only by a delete and an
// insert; an update of them is followed all the same. In a cascade the task
// row is gone when its tag rows are deleted, so the tags of a deleted task are
// taken out of the tally before it goes, and a tag row's own delete counts
// only while its task is there.
//
// A run of notes new to the index is counted by the writer as it writes it
// (`NewTaskCounts`), the triggers on inserts dropped meanwhile (they would
// double its cost).
constexpr const char* kInsertTriggers = R"sql(
CREATE TRIGGER tasks_tally_insert AFTER INSERT ON tasks BEGIN
  $ADD(NEW)
END;
CREATE TRIGGER task_tags_tally_insert AFTER INSERT ON task_tags BEGIN
  INSERT INTO tag_tally (tag, open, since, n)
    SELECT NEW.tag, $OPEN(t), $SINCE(t), 1 FROM tasks t WHERE t.id = NEW.task_id
    ON CONFLICT DO UPDATE SET n = n + 1;
  INSERT INTO tag_dup_tally (key, open, since, n)
    SELECT task_search_text(NEW.tag), $OPEN(t), $SINCE(t), 1 FROM tasks t WHERE t.id = NEW.task_id
      AND task_search_text(NEW.tag) IS NOT NULL AND EXISTS (SELECT 1 FROM task_tags o WHERE o.task_id = NEW.task_id
      AND o.tag <> NEW.tag AND task_search_text(o.tag) = task_search_text(NEW.tag))
    ON CONFLICT DO UPDATE SET n = n + 1;
END;
)sql";
constexpr const char* kDropInsertTriggers = "DROP TRIGGER tasks_tally_insert; DROP TRIGGER task_tags_tally_insert;";

// The tag lists' rows of new tag rows. Dropped for a run of new notes as the
// counting triggers are, and for a whole first index, whose tag lists are
// filled at its end in their order (sorted tag by tag), not pair by pair
// into pages all over the table.
constexpr const char* kTagListTrigger = R"sql(
CREATE TRIGGER task_tags_list_insert AFTER INSERT ON task_tags BEGIN
  INSERT INTO tag_list SELECT NEW.tag, $LISTED_ROW(t) FROM tasks t WHERE t.id = NEW.task_id;
END;
)sql";
constexpr const char* kFillTagLists =
    "INSERT INTO tag_list SELECT tt.tag, $LISTED_ROW(t) FROM task_tags tt JOIN tasks t ON t.id = tt.task_id\n"
    "  WHERE tt.task_id > ?1 ORDER BY 1, 2, 3, 4, 5";
constexpr const char* kTallyTriggers = R"sql(
CREATE TRIGGER tasks_tally_delete_tags BEFORE DELETE ON tasks BEGIN
  $TAGS_OUT(OLD)
  $LIST_OUT(OLD)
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
CREATE TRIGGER task_tags_tally_delete AFTER DELETE ON task_tags BEGIN
  UPDATE tag_tally SET n = n - 1 WHERE (tag, open, since) IN
    (SELECT OLD.tag, $OPEN(t), $SINCE(t) FROM tasks t WHERE t.id = OLD.task_id);
  DELETE FROM tag_tally WHERE n <= 0 AND (tag, open, since) IN
    (SELECT OLD.tag, $OPEN(t), $SINCE(t) FROM tasks t WHERE t.id = OLD.task_id);
  UPDATE tag_dup_tally SET n = n - 1 WHERE (key, open, since) IN
    (SELECT task_search_text(OLD.tag), $OPEN(t), $SINCE(t) FROM tasks t WHERE t.id = OLD.task_id
      AND EXISTS (SELECT 1 FROM task_tags o WHERE o.task_id = OLD.task_id
      AND task_search_text(o.tag) = task_search_text(OLD.tag)));
  DELETE FROM tag_dup_tally WHERE n <= 0 AND key = task_search_text(OLD.tag);
  DELETE FROM tag_list WHERE (tag, done, due_key, file, line, id) IN
    (SELECT OLD.tag, t.done, COALESCE(t.due, '9999'), t.file, t.line, t.id FROM tasks t WHERE t.id = OLD.task_id);
END;
CREATE TRIGGER tasks_list_update AFTER UPDATE ON tasks BEGIN
  $LIST_OUT(OLD)
  INSERT INTO tag_list SELECT tag, $LISTED_ROW(NEW) FROM task_tags WHERE task_id = NEW.id;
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
    // A new open task: its count, and its text due in the search index.
    {"$ADD",
     "INSERT INTO open_task_tally (listed, day, top, n) SELECT $LISTED($R), $DAY($R), $TOP($R), 1 WHERE $R.done = 0\n"
     "    ON CONFLICT DO UPDATE SET n = n + 1;\n"
     "  INSERT INTO task_search_pending (id, kind) SELECT $R.id, 1 WHERE $R.done = 0;"},
    // An open task gone: its count, and its search row due to go (unless it
    // never got one).
    {"$OPEN_OUT",
     "UPDATE open_task_tally SET n = n - 1\n"
     "    WHERE $R.done = 0 AND listed = $LISTED($R) AND day = $DAY($R) AND top = $TOP($R);\n"
     "  DELETE FROM open_task_tally WHERE n <= 0 AND listed = $LISTED($R) AND day = $DAY($R) AND top = $TOP($R);\n"
     "  INSERT INTO task_search_pending (id, kind, old) SELECT $R.id, 0, task_search_text($R.text) WHERE $R.done = 0\n"
     "    AND NOT EXISTS (SELECT 1 FROM task_search_pending WHERE id = $R.id AND kind = 1)\n"
     "    AND NOT EXISTS (SELECT 1 FROM unsearchable_tasks WHERE id = $R.id);\n"
     "  DELETE FROM task_search_pending WHERE id = $R.id AND kind = 1;\n"
     "  DELETE FROM unsearchable_tasks WHERE id = $R.id;"},
    // The pairs of a task's tag rows, taken out or put in with the task's state.
    {"$TAGS_OUT",
     "UPDATE tag_tally SET n = n - 1\n"
     "    WHERE open = $OPEN($R) AND since = $SINCE($R) AND tag IN (SELECT tag FROM task_tags WHERE task_id = $R.id);\n"
     "  DELETE FROM tag_tally WHERE n <= 0\n"
     "    AND open = $OPEN($R) AND since = $SINCE($R) AND tag IN (SELECT tag FROM task_tags WHERE task_id = $R.id);\n"
     "  UPDATE tag_dup_tally SET n = n - d.extra FROM $DUPS($R) AS d\n"
     "    WHERE tag_dup_tally.key = d.key AND tag_dup_tally.open = $OPEN($R) AND tag_dup_tally.since = $SINCE($R);\n"
     "  DELETE FROM tag_dup_tally WHERE n <= 0 AND key IN (SELECT key FROM $DUPS($R));"},
    {"$TAGS_IN",
     "INSERT INTO tag_tally (tag, open, since, n) SELECT tag, $OPEN($R), $SINCE($R), 1 FROM task_tags\n"
     "    WHERE task_id = $R.id AND true ON CONFLICT DO UPDATE SET n = n + 1;\n"
     "  INSERT INTO tag_dup_tally (key, open, since, n) SELECT d.key, $OPEN($R), $SINCE($R), d.extra FROM $DUPS($R) AS "
     "d\n"
     "    WHERE true ON CONFLICT DO UPDATE SET n = n + excluded.n;"},
    // A task's row in tag_list after its tag, and its rows taken out.
    {"$LISTED_ROW",
     "$R.done, COALESCE($R.due, '9999'), $R.file, $R.line, $R.id, $R.block_id, $R.text, $R.due, $R.prio, $R.project, "
     "$R.area, $R.has_today_marker, $R.raw, $R.done_date, $R.visible_from"},
    {"$LIST_OUT",
     "DELETE FROM tag_list WHERE tag IN (SELECT tag FROM task_tags WHERE task_id = $R.id) AND done = $R.done\n"
     "    AND due_key = COALESCE($R.due, '9999') AND file = $R.file AND line = $R.line AND id = $R.id;"},
    // A task's lower-cased tags it carries in more than one letter case, each
    // with the number of its rows beyond the first.
    {"$DUPS",
     "(SELECT task_search_text(tag) AS key, COUNT(*) - 1 AS extra FROM task_tags WHERE task_id = $R.id\n"
     "    GROUP BY 1 HAVING COUNT(*) > 1 AND key IS NOT NULL)"},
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

nb_core::Result<bool> tag_lists_kept(Connection& conn) {
  auto st = conn.cached("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'task_tags_list_insert'");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row;
}

namespace {

// The tag lists' rows of the tag rows of the tasks after `last_id`, added at once.
nb_core::Status fill_tag_lists(Connection& conn, int64_t last_id) {
  auto st = conn.prepare(expand(kFillTagLists));
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto r = st->bind(1, last_id); !r) return r;
  return st->run();
}

}  // namespace

nb_core::Status suspend_tag_lists(Connection& conn) {
  return conn.exec("DROP TRIGGER IF EXISTS task_tags_list_insert");
}

nb_core::Status resume_tag_lists(Connection& conn) {
  auto kept = tag_lists_kept(conn);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) return {};
  if (auto r = conn.exec("DELETE FROM tag_list"); !r) return r;
  if (auto r = fill_tag_lists(conn, 0); !r) return r;
  static const std::string trigger = expand(kTagListTrigger);
  return conn.exec(trigger.c_str());
}

nb_core::Result<InsertCounting> suspend_insert_counting(Connection& conn) {
  auto st = conn.prepare("SELECT COALESCE(MAX(id), 0) FROM tasks");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  InsertCounting out{st->column_int(0), false};
  st = Stmt();
  auto kept = tag_lists_kept(conn);
  if (!kept) return std::unexpected(std::move(kept.error()));
  out.tag_lists = *kept;
  if (auto r = conn.exec(kDropInsertTriggers); !r) return std::unexpected(std::move(r.error()));
  if (out.tag_lists)
    if (auto r = suspend_tag_lists(conn); !r) return std::unexpected(std::move(r.error()));
  return out;
}

nb_core::Status resume_insert_counting(Connection& conn, const InsertCounting& from) {
  static const std::string triggers = expand(kInsertTriggers);
  static const std::string tag_list_trigger = expand(kTagListTrigger);
  if (from.tag_lists) {
    if (auto r = fill_tag_lists(conn, from.last_id); !r) return r;
    if (auto r = conn.exec(tag_list_trigger.c_str()); !r) return r;
  }
  return conn.exec(triggers.c_str());
}

nb_core::Status apply(Connection& conn) {
  if (auto r = conn.exec(kDdl); !r) return r;
  static const std::string triggers = expand(kTallyTriggers) + expand(kInsertTriggers) + expand(kTagListTrigger);
  if (auto r = conn.exec(triggers.c_str()); !r) return r;
  if (auto r = ensure_indexes(conn); !r) return r;
  auto st = conn.prepare("INSERT INTO schema_version (version) VALUES (?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto r = st->bind(1, kSchemaVersion); !r) return r;
  return st->run();
}

}  // namespace nb_index::schema
