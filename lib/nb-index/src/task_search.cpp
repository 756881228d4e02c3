// The task search: the open tasks whose text holds a needle, found through
// the trigram index of their lower-cased texts or a pass over them, checked
// as the statement over LOWER(text) would check them.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "column.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/queries.hpp"
#include "row_writer.hpp"
#include "statements.hpp"
#include "task_layout.hpp"
#include "task_sql.hpp"
#include "try.hpp"

namespace nb_index::queries {

using nb_core::Result;

namespace {

// `text` with ASCII letters lowered into `out`, eight bytes at a time, cut at
// its first NUL byte; false, `out` then unspecified, when a byte of it (also
// one past the NUL) is not ASCII.
bool lower_ascii(std::string_view text, std::string& out) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const size_t n = text.size();
  // Room for the last word written whole.
  out.resize(n + 8);
  size_t nul = n;
  for (size_t i = 0; i < n; i += 8) {
    // The last bytes padded with a letter that changes nothing.
    uint64_t w = kOnes * 'a';
    const char* p = text.data() + i;
    if (const size_t rest = n - i; rest >= 8) {
      std::memcpy(&w, p, 8);
    } else {
      auto* b = reinterpret_cast<char*>(&w);
      size_t k = 0;
      if (rest & 4) std::memcpy(b, p, 4), k += 4;
      if (rest & 2) std::memcpy(b + k, p + k, 2), k += 2;
      if (rest & 1) b[k] = p[k];
    }
    if (w & kHigh) return false;
    if (nul == n && ((w - kOnes) & ~w & kHigh))
      nul =
          i + static_cast<size_t>(static_cast<const char*>(std::memchr(&w, 0, 8)) - reinterpret_cast<const char*>(&w));
    // In ASCII bytes no sum carries into the next byte: the high bit tells
    // whether a byte is at least 'A', and whether it is past 'Z'.
    const uint64_t upper = ((w + kOnes * (0x80 - 'A')) ^ (w + kOnes * (0x80 - 'Z' - 1))) & kHigh;
    w |= upper >> 2;
    std::memcpy(out.data() + i, &w, 8);
  }
  out.resize(nul);
  return true;
}

// The task search as one statement: LOWER of every open task's text against
// the pattern, ordered and limited by SQLite.
template <class Rows>
Result<typename Rows::Out> search_tasks_sql(Connection& conn, const std::string& pattern, uint32_t limit,
                                            const std::optional<std::string>& exclude_prefix) {
  static const std::string base = task_select() + " WHERE t.done = 0 AND LOWER(t.text) LIKE ? ESCAPE '\\'";
  static const std::string order = " ORDER BY COALESCE(t.due, '9999'), t.file, t.line LIMIT ?";
  static const std::string plain = base + order;
  static const std::string excluding = base + " AND NOT (t.file >= ? AND t.file < ?)" + order;

  auto st = conn.cached(exclude_prefix ? excluding : plain);
  if (!st) return std::unexpected(std::move(st.error()));
  int i = 1;
  NB_TRY(st->bind(i++, pattern));
  if (exclude_prefix) {
    auto [lo, hi] = range_of(*exclude_prefix);
    NB_TRY(st->bind(i++, lo));
    NB_TRY(st->bind(i++, hi));
  }
  NB_TRY(st->bind(i++, static_cast<int64_t>(limit)));
  Rows rows;
  NB_TRY(gather(*st, rows));
  return rows.take();
}

// A task the search found, with the key of the list's order.
struct TaskHit {
  std::string due, file;  // COALESCE(t.due, '9999'), t.file
  int64_t line, id;
};

// Candidates up to this many are looked up one by one; more are met on a walk
// of the open tasks in the list's order.
constexpr size_t kCandidatesLookedUp = 2048;

// The first `limit` open tasks in the list's order (outside the excluded
// folder) among `candidates` (ascending) whose text `holds` the needle: the
// open tasks walked in that order through their index, each candidate's text
// read (while a first index is written, the index is built at its end, and
// the open tasks are sorted instead). Nothing when `holds` cannot tell for a
// text.
template <class Holds>
Result<std::optional<std::vector<TaskHit>>> walk_candidates(Connection& conn, const std::vector<int64_t>& candidates,
                                                            uint32_t limit,
                                                            const std::optional<std::string>& exclude_prefix,
                                                            Holds& holds) {
  using Hits = std::optional<std::vector<TaskHit>>;
  std::pair<std::string, std::string> range;
  if (exclude_prefix) range = range_of(*exclude_prefix);
  auto indexed =
      count_of(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_tasks_open_order'");
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  auto walk = conn.cached(
      *indexed ? "SELECT t.id, COALESCE(t.due, '9999'), t.file, t.line FROM tasks t INDEXED BY idx_tasks_open_order"
                 " WHERE t.done = 0 ORDER BY COALESCE(t.due, '9999'), t.file, t.line"
               : "SELECT t.id, COALESCE(t.due, '9999'), t.file, t.line FROM tasks t"
                 " WHERE t.done = 0 ORDER BY COALESCE(t.due, '9999'), t.file, t.line");
  if (!walk) return std::unexpected(std::move(walk.error()));
  std::vector<TaskHit> hits;
  while (hits.size() < limit) {
    auto row = walk->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    const int64_t id = walk->column_int(0);
    if (!std::binary_search(candidates.begin(), candidates.end(), id)) continue;
    if (walk->column_type(1) != SQLITE_TEXT || walk->column_type(2) != SQLITE_TEXT ||
        walk->column_type(3) != SQLITE_INTEGER)
      return Hits();
    // The text first: one that `holds` cannot tell about decides also in
    // the excluded folder.
    auto text = conn.cached("SELECT t.text FROM tasks t WHERE t.id = ?1");
    if (!text) return std::unexpected(std::move(text.error()));
    NB_TRY(text->bind(1, id));
    auto found = text->step();
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return nb_core::fail("task {} vanished during the search", id);
    const auto held = holds(Column(*text, 0));
    if (!held) return Hits();
    const std::string_view file = walk->column_text(2);
    if (exclude_prefix && file >= range.first && file < range.second) continue;
    if (*held) hits.push_back({std::string(walk->column_text(1)), std::string(file), walk->column_int(3), id});
  }
  return Hits(std::move(hits));
}

// The tasks whose lower-cased text may hold `needle` (lower-cased), by the
// trigram index of the open tasks, ascending: nothing when the index cannot
// tell, for a needle under three characters (which has no trigram) or while
// an open task's text has no lower-cased form.
Result<std::optional<std::vector<int64_t>>> search_index_candidates(Connection& conn, std::string_view needle) {
  using Ids = std::optional<std::vector<int64_t>>;
  const auto chars = std::count_if(needle.begin(), needle.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (chars < 3) return Ids();
  auto unindexed = count_of(conn, "SELECT EXISTS (SELECT 1 FROM unsearchable_tasks)");
  if (!unindexed) return std::unexpected(std::move(unindexed.error()));
  if (*unindexed) return Ids();
  // One phrase: its trigrams in a row, which is the needle as a substring.
  std::string phrase = "\"";
  for (char c : needle) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c);
  }
  phrase.push_back('"');
  auto ids = ids_where(conn, "SELECT rowid FROM tasks_trigram WHERE tasks_trigram MATCH ?1", phrase);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Tasks the writer has not yet added to the index (rows changed by another
  // hand than the writer's) are candidates all the same.
  auto pending = ids_where(conn, "SELECT id FROM task_search_pending WHERE kind = 1");
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!pending->empty()) {
    ids->insert(ids->end(), pending->begin(), pending->end());
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  return Ids(std::move(*ids));
}

template <class Rows>
Result<typename Rows::Out> search_tasks_as(Connection& conn, std::string_view query, uint32_t limit,
                                           const std::optional<std::string>& exclude_prefix) {
  const std::string needle = nb_core::unicode::to_lower(query);
  const std::string pattern = "%" + escape_like(needle) + "%";
  if (limit == 0) return Rows().take();
  // The escaped pattern "%needle%" matches exactly the texts whose lower-case
  // form contains the needle: both sides are lower-cased, so LIKE's folding of
  // ASCII letters changes nothing, and valid UTF-8 contains a character
  // sequence exactly where it contains its bytes. So the texts are matched here
  // in one pass over the table, without a call of LOWER per row, and only the
  // rows shown are read whole. Whatever this pass does not handle goes to the
  // statement itself, which then gives SQLite's own result or error: a needle
  // with a NUL byte (where LIKE's pattern ends), a pattern over LIKE's length
  // limit, a text that is no valid UTF-8 text, a key of another type. So does
  // a needle holding U+FFFD, U+FFFE or U+FFFF: LIKE reads all three as U+FFFD,
  // so there a character matches one whose bytes differ.
  auto by_sql = [&] { return search_tasks_sql<Rows>(conn, pattern, limit, exclude_prefix); };
  const bool replacement_like = needle.find("\xEF\xBF\xBD") != std::string::npos ||
                                needle.find("\xEF\xBF\xBE") != std::string::npos ||
                                needle.find("\xEF\xBF\xBF") != std::string::npos;
  if (needle.find('\0') != std::string::npos || replacement_like ||
      pattern.size() > static_cast<size_t>(sqlite3_limit(conn.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)))
    return by_sql();

  ReadTransaction txn(conn);
  NB_TRY(txn.begin());
  std::string lowered;
  const std::boyer_moore_horspool_searcher find_needle(needle.begin(), needle.end());
  // Whether a text holds the needle as the statement's LIKE finds it; nothing
  // where the statement itself must answer (a value that is no valid text).
  auto holds_needle = [&](const Column& text) -> std::optional<bool> {
    if (text.type != SQLITE_TEXT) return std::nullopt;
    // LIKE reads the text up to its first NUL byte.
    std::string_view hay;
    if (lower_ascii(text.bytes(), lowered)) {
      hay = lowered;
    } else {
      if (!nb_core::unicode::valid_utf8(text.bytes())) return std::nullopt;
      lowered = nb_core::unicode::to_lower(text.bytes());
      hay = lowered;
      if (const auto nul = hay.find('\0'); nul != std::string_view::npos) hay = hay.substr(0, nul);
    }
    return needle.empty() || std::search(hay.begin(), hay.end(), find_needle) != hay.end();
  };
  std::vector<int64_t> matched;  // ascending
  size_t open = 0;

  // A needle of three characters or more is looked up in the trigram index
  // of the open tasks' lower-cased texts, which finds every text holding it
  // (and, past a NUL byte, a few more); each is then checked as the scan
  // checks it. When an open task's text is not in the index (no valid text),
  // every open task is read as below.
  auto candidates = search_index_candidates(conn, needle);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // Many candidates: the open tasks are walked in the list's order, through
  // the index of that order, each candidate checked, until the list is full.
  bool walked = false;
  std::vector<TaskHit> hits;
  if (*candidates && (*candidates)->size() > kCandidatesLookedUp) {
    auto walk = walk_candidates(conn, **candidates, limit, exclude_prefix, holds_needle);
    if (!walk) return std::unexpected(std::move(walk.error()));
    if (!*walk) return by_sql();
    hits = std::move(**walk);
    walked = true;
  } else if (*candidates) {
    auto n = count_open_tasks(conn);
    if (!n) return std::unexpected(std::move(n.error()));
    open = static_cast<size_t>(std::max<int64_t>(*n, 0));
    static const std::string text_of = "SELECT t.text FROM tasks t WHERE t.id = ?1 AND +t.done = 0";
    for (int64_t id : **candidates) {
      auto st = conn.cached(text_of);
      if (!st) return std::unexpected(std::move(st.error()));
      NB_TRY(st->bind(1, id));
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) continue;
      const auto holds = holds_needle(Column(*st, 0));
      if (!holds) return by_sql();
      if (*holds) matched.push_back(id);
    }
  } else {
    // The texts are matched in a pass that reads nothing else; the keys of the
    // order are read for the matched tasks only, by their id when they are
    // few, else in a second pass beside the matched ids. The statement lowers
    // the text of every open task before it tests the folder, so a text that
    // LOWER rejects fails the search also inside the excluded folder: the
    // folder test is applied to matched tasks, after every text is checked.
    static const std::string scan = "SELECT t.id, t.text FROM tasks t WHERE +t.done = 0 ORDER BY t.id";
    auto st = conn.cached(scan);
    if (!st) return std::unexpected(std::move(st.error()));
    for (;; ++open) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      const auto holds = holds_needle(Column(*st, 1));
      if (!holds) return by_sql();
      if (!*holds) continue;
      const Column id(*st, 0);
      if (id.type != SQLITE_INTEGER) return by_sql();
      matched.push_back(id.integer());
    }
  }

  if (!walked) {
    hits.reserve(matched.size());
    // The keys statements select COALESCE(t.due, '9999'), t.file, t.line, the
    // folder test (1 without an excluded folder) and, in the pass, the id.
    static const std::string key_columns = "SELECT COALESCE(t.due, '9999'), t.file, t.line, ";
    static const std::string by_id = key_columns + "1 FROM tasks t WHERE t.id = ?3";
    static const std::string by_id_excluding =
        key_columns + "NOT (t.file >= ?1 AND t.file < ?2) FROM tasks t WHERE t.id = ?3";
    static const std::string pass = key_columns + "1, t.id FROM tasks t WHERE +t.done = 0 ORDER BY t.id";
    static const std::string pass_excluding =
        key_columns + "NOT (t.file >= ?1 AND t.file < ?2), t.id FROM tasks t WHERE +t.done = 0 ORDER BY t.id";
    // A lookup by id costs about as much as stepping over a few rows.
    const bool look_up = matched.size() <= open / 4;
    auto keys =
        conn.cached(look_up ? (exclude_prefix ? by_id_excluding : by_id) : (exclude_prefix ? pass_excluding : pass));
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (exclude_prefix) {
      auto [lo, hi] = range_of(*exclude_prefix);
      NB_TRY(keys->bind(1, lo));
      NB_TRY(keys->bind(2, hi));
    }
    // The key of the matched task `id` on the current row of `keys`: left out
    // when it lies in the excluded folder (NULL included), as the statement's
    // folder test leaves it out; false when a key is of another type.
    auto add = [&](int64_t id) {
      if (keys->column_type(3) == SQLITE_NULL || keys->column_int(3) == 0) return true;
      if (keys->column_type(0) != SQLITE_TEXT || keys->column_type(1) != SQLITE_TEXT ||
          keys->column_type(2) != SQLITE_INTEGER)
        return false;
      hits.push_back({std::string(keys->column_text(0)), std::string(keys->column_text(1)), keys->column_int(2), id});
      return true;
    };
    if (look_up) {
      for (int64_t id : matched) {
        NB_TRY(keys->bind(3, id));
        auto row = keys->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return nb_core::fail("task {} vanished during the search", id);
        if (!add(id)) return by_sql();
        // Ready for the next id, the folder's bounds still bound; the step
        // before succeeded, so the reset reports nothing.
        sqlite3_reset(keys->get());
      }
    } else {
      size_t next = 0;
      while (next < matched.size()) {
        auto row = keys->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return nb_core::fail("task {} vanished during the search", matched[next]);
        if (keys->column_int(4) != matched[next]) continue;
        if (!add(matched[next++])) return by_sql();
      }
    }
    keys = {};
  }

  // ORDER BY COALESCE(t.due, '9999'), t.file, t.line: texts in byte order.
  const size_t shown = std::min<size_t>(limit, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(shown), hits.end(),
                    [](const TaskHit& a, const TaskHit& b) {
                      return std::tie(a.due, a.file, a.line) < std::tie(b.due, b.file, b.line);
                    });
  static const std::string one = task_select() + " WHERE t.id = ?1";
  Rows rows;
  for (size_t k = 0; k < shown; ++k) {
    auto row_st = conn.cached(one);
    if (!row_st) return std::unexpected(std::move(row_st.error()));
    NB_TRY(row_st->bind(1, hits[k].id));
    auto row = row_st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return nb_core::fail("task {} vanished during the search", hits[k].id);
    NB_TRY(rows.push(TaskColumns(*row_st)));
  }
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> search_tasks(Connection& conn, std::string_view query, uint32_t limit,
                                          const std::optional<std::string>& exclude_prefix) {
  return search_tasks_as<RowRecords>(conn, query, limit, exclude_prefix);
}

Result<JsonText> search_tasks_json(Connection& conn, std::string_view query, uint32_t limit,
                                   const std::optional<std::string>& exclude_prefix) {
  return search_tasks_as<RowJson>(conn, query, limit, exclude_prefix);
}

}  // namespace nb_index::queries
