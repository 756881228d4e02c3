#include "nb_index/queries.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "nb_core/json_text.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/schema.hpp"
#include "try.hpp"

namespace nb_index::queries {
namespace {

using nb_core::Result;

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A column of the current row read through its value: one call into SQLite
// per column rather than one per property read, each of which takes the
// connection's mutex. Callers use the connection from one thread at a time.
// The value stays valid until the statement is stepped again.
struct Column {
  Column() = default;
  Column(const Stmt& st, int col)
      : st(&st), col(col), v(sqlite3_column_value(st.get(), col)), type(sqlite3_value_type(v)) {
    // Text is read as a blob, so SQLite need not copy it to add a
    // terminating NUL.
    if (type != SQLITE_TEXT) return;
    if (const auto* p = static_cast<const char*>(sqlite3_value_blob(v)))
      text = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
  }
  const Stmt* st = nullptr;
  int col = 0;
  sqlite3_value* v = nullptr;
  int type = SQLITE_NULL;
  std::string_view text;  // the bytes of a text value as stored
  int64_t integer() const { return sqlite3_value_int64(v); }
  std::string_view bytes() const { return text; }
};

std::unexpected<nb_core::Error> type_error(const Column& c) {
  const char* name = sqlite3_column_name(c.st->get(), c.col);
  return nb_core::fail("invalid column type {} at index {}, name {}", type_name(c.type), c.col, name ? name : "?");
}

std::unexpected<nb_core::Error> utf8_error(const Column& c) {
  return nb_core::fail("invalid UTF-8 text at index {}", c.col);
}

Result<int64_t> need_int(const Column& c) {
  if (c.type != SQLITE_INTEGER) return type_error(c);
  return c.integer();
}

Result<int64_t> need_int(const Stmt& st, int col) { return need_int(Column(st, col)); }

// An integer column read as a flag: any value but 0 is true.
Result<bool> need_flag(const Column& c) {
  auto v = need_int(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return *v != 0;
}

Result<std::optional<int64_t>> opt_int(const Column& c) {
  if (c.type == SQLITE_NULL) return std::optional<int64_t>();
  if (c.type != SQLITE_INTEGER) return type_error(c);
  return std::optional<int64_t>(c.integer());
}

bool utf8_ok(std::string_view v) { return nb_core::unicode::valid_utf8(v); }

// A text column as stored, of type text and valid UTF-8, without a copy.
Result<std::string_view> text_at(const Column& c) {
  if (c.type != SQLITE_TEXT) return type_error(c);
  const std::string_view v = c.bytes();
  if (!utf8_ok(v)) return utf8_error(c);
  return v;
}

Result<std::string> need_text(const Column& c) {
  auto v = text_at(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::string(*v);
}

Result<std::string> need_text(const Stmt& st, int col) { return need_text(Column(st, col)); }

Result<std::optional<std::string>> opt_text(const Column& c) {
  if (c.type == SQLITE_NULL) return std::optional<std::string>();
  auto v = need_text(c);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

// The columns of the current row of a statement that selects TASK_COLUMNS,
// each read from SQLite once for both the row and the order's key.
class TaskColumns {
 public:
  static constexpr int kCount = 14;
  explicit TaskColumns(const Stmt& st) : TaskColumns(st, std::make_index_sequence<kCount>()) {}
  const Column& operator[](int c) const { return cols_[static_cast<size_t>(c)]; }

 private:
  // Each column read straight into its place, none first cleared.
  template <size_t... C>
  TaskColumns(const Stmt& st, std::index_sequence<C...>) : cols_{Column(st, static_cast<int>(C))...} {}

  std::array<Column, kCount> cols_;
};

Result<TaskRow> task_row_of(const TaskColumns& cols) {
  TaskRow r;
#define NB_COL(field, getter, col)                                 \
  {                                                                \
    auto v = getter(cols[col]);                                    \
    if (!v) return std::unexpected(std::move(v.error()));          \
    r.field = std::move(*v);                                       \
  }
  NB_COL(id, need_int, 0)
  NB_COL(file, need_text, 1)
  NB_COL(line, need_int, 2)
  NB_COL(block_id, opt_text, 3)
  NB_COL(text, need_text, 4)
  NB_COL(done, need_flag, 5)
  NB_COL(due, opt_text, 6)
  NB_COL(prio, opt_int, 7)
  NB_COL(project, opt_text, 8)
  NB_COL(area, opt_text, 9)
  NB_COL(has_today_marker, need_flag, 10)
  NB_COL(raw, need_text, 11)
  NB_COL(done_date, opt_text, 12)
  NB_COL(visible_from, opt_text, 13)
#undef NB_COL
  return r;
}

// Rows gathered in fixed-size blocks and moved into one vector of the exact
// size at the end. A growing vector of thousands of task rows would copy them
// at every doubling and take each larger buffer fresh from the system, whose
// pages then fault in one by one; blocks of this size come from the heap and
// are reused from one query to the next.
template <class T>
class Blocks {
 public:
  static constexpr size_t kBlock = 128;
  void push(T&& v) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(v));
    ++size_;
  }
  size_t size() const { return size_; }
  std::vector<T> take() {
    std::vector<T> out;
    out.reserve(size_);
    for (auto& b : blocks_)
      for (auto& v : b) out.push_back(std::move(v));
    return out;
  }

 private:
  std::vector<std::vector<T>> blocks_;
  size_t size_ = 0;
};

// Steps through every row, converting each with `map` into `out`; the first
// failure ends the whole query.
template <class T, class Map>
nb_core::Status collect_into(Stmt& st, Map map, Blocks<T>& out) {
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    auto v = map(st);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push(std::move(*v));
  }
}

template <class T, class Map>
Result<std::vector<T>> collect(Stmt& st, Map map) {
  Blocks<T> rows;
  NB_TRY(collect_into(st, map, rows));
  return rows.take();
}

Result<std::vector<TaskRow>> collect_tasks(Stmt& st) { return collect<TaskRow>(st, map_task_row); }

// What the order of a task list reads of a row: its due date, note path,
// line and stored done value.
struct RowFields {
  std::optional<std::string_view> due;
  std::string_view file;
  int64_t line;
  int64_t done;
};

// The size of the last list of one query, so that the next one's text is
// reserved at once: a text of megabytes grown by doubling is copied a dozen
// times, each time into fresh pages that fault in one by one.
class SizeHint {
 public:
  size_t get() const { return bytes_.load(std::memory_order_relaxed); }
  void note(size_t n) { bytes_.store(n, std::memory_order_relaxed); }

 private:
  std::atomic<size_t> bytes_{0};
};

// Task rows in the form the caller asked for, gathered from statements that
// select TASK_COLUMNS in the order they are handed out: records (TaskRow), or
// the JSON text the page receives. Both read and check every column alike, so
// a row one of them refuses the other refuses with the same error.
class RowRecords {
 public:
  using Out = std::vector<TaskRow>;
  explicit RowRecords(SizeHint* = nullptr) {}
  nb_core::Status push(const TaskColumns& cols) {
    auto r = task_row_of(cols);
    if (!r) return std::unexpected(std::move(r.error()));
    rows_.push(std::move(*r));
    return {};
  }
  size_t size() const { return rows_.size(); }
  Out take() { return rows_.take(); }

 private:
  Blocks<TaskRow> rows_;
};

// What each column of TASK_COLUMNS holds, and its key in a row's JSON text.
enum class Kind { Int, OptInt, Flag, Text, OptText };
constexpr std::array<Kind, TaskColumns::kCount> kRowKinds = {
    Kind::Int,     Kind::Text,   Kind::Int,     Kind::OptText, Kind::Text, Kind::Flag,    Kind::OptText,
    Kind::OptInt,  Kind::OptText, Kind::OptText, Kind::Flag,   Kind::Text, Kind::OptText, Kind::OptText};
// Each key padded to a fixed length, so that it is copied in one move of that
// length (a copy of variable length is a call).
struct RowKey {
  static constexpr size_t kRoom = 24;
  char bytes[kRoom];
  size_t size;
  constexpr RowKey(std::string_view k) : bytes{}, size(k.size()) {
    for (size_t i = 0; i < k.size(); ++i) bytes[i] = k[i];
  }
};
constexpr std::array<RowKey, TaskColumns::kCount> kRowKeys = {
    RowKey("{\"id\":"),       RowKey(",\"file\":"),      RowKey(",\"line\":"),    RowKey(",\"block_id\":"),
    RowKey(",\"text\":"),     RowKey(",\"done\":"),      RowKey(",\"due\":"),     RowKey(",\"prio\":"),
    RowKey(",\"project\":"),  RowKey(",\"area\":"),      RowKey(",\"has_today_marker\":"), RowKey(",\"raw\":"),
    RowKey(",\"done_date\":"), RowKey(",\"visible_from\":")};
constexpr size_t kKeyBytes = [] {
  size_t n = 0;
  for (const RowKey& k : kRowKeys) n += k.size;
  return n;
}();

constexpr bool type_fits(Kind k, int type) {
  switch (k) {
    case Kind::Int:
    case Kind::Flag: return type == SQLITE_INTEGER;
    case Kind::OptInt: return type == SQLITE_INTEGER || type == SQLITE_NULL;
    case Kind::Text: return type == SQLITE_TEXT;
    case Kind::OptText: return type == SQLITE_TEXT || type == SQLITE_NULL;
  }
  return false;
}

// The error task_row_of gives for a row, for a value of the wrong type: it
// checks the columns in order, each text for UTF-8 as it comes, so invalid
// text in an earlier column is the error. Text past every type check is
// checked as it is written.
nb_core::Status check_types(const TaskColumns& cols) {
  for (int c = 0; c < TaskColumns::kCount; ++c) {
    if (type_fits(kRowKinds[static_cast<size_t>(c)], cols[c].type)) continue;
    for (int j = 0; j < c; ++j)
      if (cols[j].type == SQLITE_TEXT && !utf8_ok(cols[j].bytes())) return utf8_error(cols[j]);
    return type_error(cols[c]);
  }
  return {};
}

// Column `C` of a row whose types fit, with its key, written at `w`: the end
// of what was written, or null when its text is not valid UTF-8. Each column's
// kind and key are known here, so a row is written without a branch on them.
template <size_t C>
char* write_column(char* w, const Column& col) {
  namespace jt = nb_core::json_text;
  constexpr Kind kind = kRowKinds[C];
  std::memcpy(w, kRowKeys[C].bytes, RowKey::kRoom);
  w += kRowKeys[C].size;
  if constexpr (kind == Kind::OptText || kind == Kind::OptInt) {
    if (col.type == SQLITE_NULL) {
      std::memcpy(w, "null", 4);
      return w + 4;
    }
  }
  if constexpr (kind == Kind::Text || kind == Kind::OptText) {
    return jt::write_utf8_string(w, col.bytes());
  } else if constexpr (kind == Kind::Flag) {
    // "true" and "false" stored as five bytes each, the first four of
    // "true" all that count.
    const bool v = col.integer() != 0;
    std::memcpy(w, v ? "true " : "false", 5);
    return w + (v ? 4 : 5);
  } else {
    return std::to_chars(w, w + 20, col.integer()).ptr;
  }
}

// Rows written as JSON text straight from the statement's columns, exactly as
// to_json(TaskRow) and dump() write them, into one buffer for all rows, so no
// row allocates. The buffer is the bytes a reply carries, so the list is
// handed on without a copy; each row is written into room for its longest
// form and then appended.
class RowJson {
 public:
  using Out = JsonText;
  explicit RowJson(SizeHint* hint = nullptr) : hint_(hint) {
    // A little over the last size, so that a list grown by a few rows still
    // fits.
    if (hint_) text_.reserve(hint_->get() + hint_->get() / 16);
  }
  nb_core::Status push(const TaskColumns& cols) {
    return push_columns(cols, std::make_index_sequence<TaskColumns::kCount>());
  }
  size_t size() const { return count_; }
  // The array of the rows in the order they came: the text as written.
  Out take() {
    if (count_ == 0) text_.push_back('[');
    text_.push_back(']');
    if (hint_) hint_->note(text_.size());
    return std::move(text_);
  }

 private:
  template <size_t... C>
  nb_core::Status push_columns(const TaskColumns& cols, std::index_sequence<C...>) {
    namespace jt = nb_core::json_text;
    if (!(type_fits(kRowKinds[C], cols[C].type) && ...)) return check_types(cols);
    // Integers take at most 20 bytes; a key is copied with its padding.
    const size_t room =
        2 + kKeyBytes + RowKey::kRoom + ((cols[C].type == SQLITE_TEXT ? jt::string_room(cols[C].bytes().size()) : 20) + ...);
    int bad_text = -1;
    row_.resize_and_overwrite(room, [&](char* buf, size_t) {
      char* w = buf;
      *w++ = count_ == 0 ? '[' : ',';
      // Columns in order, up to the first whose text is not valid UTF-8.
      ((w = write_column<C>(w, cols[C]), w || (bad_text = static_cast<int>(C), false)) && ...);
      if (!w) return size_t{0};
      *w++ = '}';
      return static_cast<size_t>(w - buf);
    });
    if (bad_text >= 0) return utf8_error(cols[bad_text]);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row_.data());
    text_.insert(text_.end(), bytes, bytes + row_.size());
    ++count_;
    return {};
  }

  SizeHint* hint_;
  JsonText text_;
  std::string row_;  // the row being written
  size_t count_ = 0;
};

template <class Rows>
nb_core::Status gather(Stmt& st, Rows& rows) {
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    NB_TRY(rows.push(TaskColumns(st)));
  }
}

// The key a task list is ordered by: a leading rank (the Today bucket, the
// done flag), the due date with none as "9999", the note path and the line.
// Dates and paths compare as bytes, as SQLite's text order does.
struct ListKey {
  int64_t rank;
  std::string_view due, file;
  int64_t line;
  bool operator<(const ListKey& o) const {
    return std::tie(rank, due, file, line) < std::tie(o.rank, o.due, o.file, o.line);
  }
};

template <class Rank>
ListKey key_of(const RowFields& f, Rank& rank) {
  return {rank(f), f.due ? *f.due : std::string_view("9999"), f.file, f.line};
}

// Rows of statements that select TASK_COLUMNS, each returning its rows in
// ListKey order, merged into that order as they are stepped: the list comes
// out ordered without being held for a sort. A row whose key columns (file,
// line, due) are of the wrong type fails the whole list as pushing it does.
template <class Rows, class Rank>
nb_core::Status merge_ordered(std::vector<Stmt>& sources, Rows& rows, Rank rank) {
  // Each source's current row, read once for its key and for the row.
  struct Head {
    Stmt* st;
    std::optional<TaskColumns> cols;  // none once the source is done
    ListKey key;
  };
  std::vector<Head> heads;
  heads.reserve(sources.size());
  // Steps the source to its next row.
  auto next = [&](Head& h) -> nb_core::Status {
    auto row = h.st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) {
      h.cols.reset();
      return {};
    }
    const TaskColumns& cols = h.cols.emplace(*h.st);
    const int due_type = cols[6].type;
    if (cols[1].type != SQLITE_TEXT || cols[2].type != SQLITE_INTEGER ||
        (due_type != SQLITE_TEXT && due_type != SQLITE_NULL)) {
      NB_TRY(rows.push(cols));
      return nb_core::fail("task row of the wrong type");
    }
    const RowFields f{due_type == SQLITE_NULL ? std::nullopt : std::optional(cols[6].bytes()), cols[1].bytes(),
                      cols[2].integer(), cols[5].integer()};
    h.key = key_of(f, rank);
    return {};
  };
  for (Stmt& st : sources) {
    heads.push_back({&st, std::nullopt, {}});
    NB_TRY(next(heads.back()));
  }
  for (;;) {
    Head* least = nullptr;
    for (Head& h : heads)
      if (h.cols && (!least || h.key < least->key)) least = &h;
    if (!least) return {};
    NB_TRY(rows.push(*least->cols));
    // A task two sources list (a tag it carries in two letter cases) has the
    // same key in both, and is listed once.
    for (Head& h : heads)
      if (&h != least && h.cols && !(least->key < h.key)) NB_TRY(next(h));
    NB_TRY(next(*least));
  }
}

// The task ids that one statement returns (its column 0), ascending. The
// statements used with it read an index alone, never a task row.
Result<std::vector<int64_t>> ids_of(Stmt& st) {
  std::vector<int64_t> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto id = need_int(st, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  return out;
}

template <class... Args>
Result<std::vector<int64_t>> ids_where(Connection& conn, const char* sql, const Args&... args) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  int i = 1;
  nb_core::Status bound;
  ((bound = bound ? st->bind(i++, args) : bound), ...);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return ids_of(*st);
}

Result<int64_t> single_count(Stmt& st) {
  auto row = st.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return nb_core::fail("count query returned no row");
  return need_int(st, 0);
}

Result<int64_t> count_of(Connection& conn, const char* sql) {
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return single_count(*st);
}

// The folder of an excluded prefix as the range test needs it.
std::pair<std::string, std::string> range_of(std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return prefix_range(prefix);
}

std::string task_select() { return fmt::format("SELECT {} FROM tasks t", TASK_COLUMNS); }

// Decodes one code point at `i` (advancing `i`); an invalid byte yields -1 and
// advances by one.
int32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return -1;
  }
  if (!nb_core::unicode::valid_utf8(s.substr(i, static_cast<size_t>(len)))) {
    ++i;
    return -1;
  }
  int32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

}  // namespace

// ---- JSON ----

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const TaskRow& r) {
  j = nlohmann::ordered_json{{"id", r.id},
                     {"file", r.file},
                     {"line", r.line},
                     {"block_id", or_null(r.block_id)},
                     {"text", r.text},
                     {"done", r.done},
                     {"due", or_null(r.due)},
                     {"prio", or_null(r.prio)},
                     {"project", or_null(r.project)},
                     {"area", or_null(r.area)},
                     {"has_today_marker", r.has_today_marker},
                     {"raw", r.raw},
                     {"done_date", or_null(r.done_date)},
                     {"visible_from", or_null(r.visible_from)}};
}

void to_json(nlohmann::ordered_json& j, const ContextCount& c) {
  j = nlohmann::ordered_json{{"tag", c.tag}, {"open", c.open}, {"total", c.total}};
}

void to_json(nlohmann::ordered_json& j, const FileRow& f) {
  j = nlohmann::ordered_json{{"path", f.path}, {"mtime", f.mtime}, {"size", f.size}};
}

void to_json(nlohmann::ordered_json& j, const SearchHit& h) { j = nlohmann::ordered_json{{"path", h.path}, {"snippet", h.snippet}}; }

// ---- Patterns and ranges ----

std::string escape_like(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::pair<std::string, std::string> prefix_range(std::string_view folder) {
  std::string lo(folder), hi(folder);
  lo.push_back('/');
  hi.push_back('0');
  return {std::move(lo), std::move(hi)};
}

// ---- Task rows ----

Result<TaskRow> map_task_row(const Stmt& st) { return task_row_of(TaskColumns(st)); }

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
      nul = i + static_cast<size_t>(static_cast<const char*>(std::memchr(&w, 0, 8)) - reinterpret_cast<const char*>(&w));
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

// One read transaction around several statements, where none is open yet:
// outside one, every statement takes the database's read lock and lets it go
// again, a few microseconds each time. It reads what a single statement would.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& conn) : conn_(conn) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  nb_core::Status begin() {
    if (!sqlite3_get_autocommit(conn_.get())) return {};
    NB_TRY(conn_.exec("BEGIN"));
    own_ = true;
    return {};
  }
  // Nothing was written, so ending it cannot lose anything.
  ~ReadTransaction() {
    if (own_) (void)conn_.exec("COMMIT");
  }

 private:
  Connection& conn_;
  bool own_ = false;
};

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
  auto indexed = count_of(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_tasks_open_order'");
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
    static const std::string by_id_excluding = key_columns + "NOT (t.file >= ?1 AND t.file < ?2) FROM tasks t WHERE t.id = ?3";
    static const std::string pass = key_columns + "1, t.id FROM tasks t WHERE +t.done = 0 ORDER BY t.id";
    static const std::string pass_excluding =
        key_columns + "NOT (t.file >= ?1 AND t.file < ?2), t.id FROM tasks t WHERE +t.done = 0 ORDER BY t.id";
    // A lookup by id costs about as much as stepping over a few rows.
    const bool look_up = matched.size() <= open / 4;
    auto keys = conn.cached(look_up ? (exclude_prefix ? by_id_excluding : by_id) : (exclude_prefix ? pass_excluding : pass));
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
                    [](const TaskHit& a, const TaskHit& b) { return std::tie(a.due, a.file, a.line) < std::tie(b.due, b.file, b.line); });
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

// The stored forms of a tag: every distinct stored tag whose lower-case form
// is `key`. They are read from the kept tally of the tag rows, which holds
// every stored tag in a few rows (a few pages where the tag rows take
// thousands), one seek per distinct tag, all in one statement: a statement
// of its own for each seek would take and let go the database's read lock
// every time. A tag that is not valid text fails as `lower` would on it.
Result<std::vector<std::string>> tag_forms(Connection& conn, const std::string& key) {
  auto st = conn.cached(
      "WITH RECURSIVE forms(tag) AS (SELECT MIN(tag) FROM tag_tally UNION ALL"
      " SELECT (SELECT MIN(tag) FROM tag_tally WHERE tag > forms.tag) FROM forms WHERE forms.tag IS NOT NULL)"
      " SELECT tag FROM forms WHERE tag IS NOT NULL");
  if (!st) return std::unexpected(std::move(st.error()));
  std::vector<std::string> forms;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return forms;
    if (st->column_type(0) != SQLITE_TEXT) return nb_core::fail("lower(): the argument must be text");
    const std::string_view tag = st->column_text(0);
    if (!nb_core::unicode::valid_utf8(tag)) return nb_core::fail("lower(): the argument is not valid UTF-8");
    if (nb_core::unicode::to_lower(tag) == key) forms.emplace_back(tag);
  }
}

namespace {

template <class Rows>
Result<typename Rows::Out> tasks_for_tag_as(Connection& conn, std::string_view tag, std::string_view today,
                                            const std::optional<std::string>& exclude_prefix) {
  // The forms, the state of the tag lists and the lists read in one read
  // transaction, not each statement in its own.
  ReadTransaction txn(conn);
  NB_TRY(txn.begin());
  // The tag's stored forms are looked up first, so the rows are found by
  // their exact tag instead of lower-casing every tag row.
  auto forms = tag_forms(conn, nb_core::unicode::to_lower(tag));
  if (!forms) return std::unexpected(std::move(forms.error()));
  if (forms->empty()) return Rows().take();

  // Each form's list is one range of the tag lists, read in the list's order
  // (open tasks first by the stored flag, then due date, path, line) with
  // every column; the ranges are merged as they are read, so neither the rows
  // nor the text are held for a sort. While a first index leaves the tag
  // lists unfilled, each form's tasks are found through its tag rows and
  // sorted by SQLite.
  auto kept = schema::tag_lists_kept(conn);
  if (!kept) return std::unexpected(std::move(kept.error()));
  static const std::string visibility =
      " AND (t.visible_from IS NULL OR t.visible_from <= ?1 OR (t.due IS NOT NULL AND t.due <= ?1))";
  const std::string exclusion = exclude_prefix ? " AND NOT (t.file >= ?2 AND t.file < ?3)" : "";
  const int form_at = exclude_prefix ? 4 : 2;
  const std::string sql =
      *kept ? fmt::format("SELECT {} FROM tag_list t WHERE t.tag = ?{}", TASK_COLUMNS, form_at) + visibility +
                  exclusion + " ORDER BY t.done, t.due_key, t.file, t.line"
            : fmt::format("SELECT {} FROM task_tags tt CROSS JOIN tasks t ON t.id = tt.task_id WHERE tt.tag = ?{}",
                          TASK_COLUMNS, form_at) +
                  visibility + exclusion + " ORDER BY t.done, COALESCE(t.due, '9999'), t.file, t.line";
  std::vector<Stmt> sources;
  for (const std::string& form : *forms) {
    // A tag in more than one letter case is rare: the statements for its
    // further forms are used once.
    auto st = sources.empty() ? conn.cached(sql) : conn.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, today));
    if (exclude_prefix) {
      auto [lo, hi] = range_of(*exclude_prefix);
      NB_TRY(st->bind(2, lo));
      NB_TRY(st->bind(3, hi));
    }
    NB_TRY(st->bind(form_at, form));
    sources.push_back(std::move(*st));
  }
  static SizeHint hint;
  Rows rows(&hint);
  NB_TRY(merge_ordered(sources, rows, [](const RowFields& f) { return f.done; }));
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> tasks_for_tag(Connection& conn, std::string_view tag, std::string_view today,
                                           const std::optional<std::string>& exclude_prefix) {
  return tasks_for_tag_as<RowRecords>(conn, tag, today, exclude_prefix);
}

Result<JsonText> tasks_for_tag_json(Connection& conn, std::string_view tag, std::string_view today,
                                    const std::optional<std::string>& exclude_prefix) {
  return tasks_for_tag_as<RowJson>(conn, tag, today, exclude_prefix);
}

namespace {

template <class Rows>
Result<typename Rows::Out> tasks_for_file_as(Connection& conn, std::string_view file) {
  static const std::string sql = task_select() + " WHERE t.file = ?1 ORDER BY t.line";
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, file));
  Rows rows;
  NB_TRY(gather(*st, rows));
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> tasks_for_file(Connection& conn, std::string_view file) {
  return tasks_for_file_as<RowRecords>(conn, file);
}

Result<JsonText> tasks_for_file_json(Connection& conn, std::string_view file) {
  return tasks_for_file_as<RowJson>(conn, file);
}

namespace {

// The open tasks of the Today list: due by the day or carrying the today
// marker. Read from the covering index of such tasks, which holds them in the
// list's order within a bucket; its condition is repeated so that the index
// may serve the statement.
constexpr std::string_view kTodayIndex =
    " FROM tasks t INDEXED BY idx_tasks_today_by_due WHERE t.done = 0 AND (t.due IS NOT NULL OR t.has_today_marker = 1)";
constexpr std::string_view kTodayOpen = " AND ((t.due IS NOT NULL AND t.due <= ?1) OR t.has_today_marker = 1)";
// The tasks done on the day.
constexpr std::string_view kTodayDone = " FROM tasks t INDEXED BY idx_tasks_done_date WHERE t.done = 1 AND t.done_date = ?1";
constexpr std::string_view kExcludeToday = " AND NOT (t.file >= ?2 AND t.file < ?3)";

// Binds the day (?1, where the statement reads it) and the excluded range.
nb_core::Status bind_today(Stmt& st, std::string_view today, const std::optional<std::string>& exclude_prefix) {
  if (sqlite3_bind_parameter_index(st.get(), "?1") != 0) NB_TRY(st.bind(1, today));
  if (exclude_prefix) {
    auto [lo, hi] = range_of(*exclude_prefix);
    NB_TRY(st.bind(2, lo));
    NB_TRY(st.bind(3, hi));
  }
  return {};
}

// The rank of a row in the Today list: overdue, due today, the rest (no due
// date, or a later one with the today marker).
int64_t today_rank(const RowFields& f, std::string_view today) {
  return !f.due ? 2 : *f.due < today ? 0 : *f.due == today ? 1 : 2;
}

template <class Rows>
Result<typename Rows::Out> tasks_for_today_as(Connection& conn, std::string_view today,
                                              const std::optional<std::string>& exclude_prefix) {
  // The list is the union of four disjoint parts, each read in the list's
  // order and merged: open tasks due by the day; open tasks with the marker and
  // no due date, or a later one; tasks done on the day, ordered by SQLite's
  // sorter (a day's few). The open parts are ranges of the index, in order.
  // The list is long (every overdue task): neither the rows nor the text are
  // held for a sort.
  static const std::string select = fmt::format("SELECT {}", TASK_COLUMNS) + std::string(kTodayIndex);
  static const std::string parts[] = {
      select + " AND t.due <= ?1",
      select + " AND t.due IS NULL AND t.has_today_marker = 1",
      select + " AND t.due > ?1 AND t.has_today_marker = 1",
      fmt::format("SELECT {}", TASK_COLUMNS) + std::string(kTodayDone),
  };
  static const std::string orders[] = {
      " ORDER BY t.due, t.file, t.line",
      " ORDER BY t.file, t.line",
      " ORDER BY t.due, t.file, t.line",
      " ORDER BY CASE WHEN t.due IS NULL THEN 2 WHEN t.due < ?1 THEN 0 WHEN t.due = ?1 THEN 1 ELSE 2 END,"
      " COALESCE(t.due, '9999'), t.file, t.line",
  };
  static const auto texts = [] {
    std::array<std::array<std::string, 4>, 2> out;
    for (size_t k = 0; k < 4; ++k) {
      out[0][k] = parts[k] + orders[k];
      out[1][k] = parts[k] + std::string(kExcludeToday) + orders[k];
    }
    return out;
  }();
  std::vector<Stmt> sources;
  for (const std::string& sql : texts[exclude_prefix ? 1 : 0]) {
    auto st = conn.cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(bind_today(*st, today, exclude_prefix));
    sources.push_back(std::move(*st));
  }
  static SizeHint hint;
  Rows rows(&hint);
  NB_TRY(merge_ordered(sources, rows, [&](const RowFields& f) { return today_rank(f, today); }));
  return rows.take();
}

}  // namespace

Result<std::vector<TaskRow>> tasks_for_today(Connection& conn, std::string_view today,
                                             const std::optional<std::string>& exclude_prefix) {
  return tasks_for_today_as<RowRecords>(conn, today, exclude_prefix);
}

Result<JsonText> tasks_for_today_json(Connection& conn, std::string_view today,
                                      const std::optional<std::string>& exclude_prefix) {
  return tasks_for_today_as<RowJson>(conn, today, exclude_prefix);
}

Result<int64_t> count_tasks_for_today(Connection& conn, std::string_view today,
                                      const std::optional<std::string>& exclude_prefix) {
  // Summed from the kept counts of the days up to today (the today marker's
  // under ''), by top folder: an excluded folder at the top is one of them.
  std::string_view folder;
  if (exclude_prefix) {
    folder = *exclude_prefix;
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  }
  if (!exclude_prefix || (!folder.empty() && folder.find('/') == std::string_view::npos)) {
    static const std::string kept = "SELECT COALESCE(SUM(n), 0) FROM open_task_tally WHERE listed = 1 AND day <= ?1";
    static const std::string kept_excluding = kept + " AND top <> ?2";
    auto st = conn.cached(exclude_prefix ? kept_excluding : kept);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, today));
    if (exclude_prefix) NB_TRY(st->bind(2, folder));
    return single_count(*st);
  }
  // A folder below the top: counted in the covering index of the open tasks
  // the list can show.
  static const std::string counted =
      "SELECT COUNT(*)" + std::string(kTodayIndex) + std::string(kTodayOpen) + std::string(kExcludeToday);
  auto st = conn.cached(counted);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(bind_today(*st, today, exclude_prefix));
  return single_count(*st);
}

Result<int64_t> count_all_tasks(Connection& conn) { return count_of(conn, "SELECT COUNT(*) FROM tasks"); }

Result<bool> scan_completed(Connection& conn) {
  auto n = count_of(conn, "SELECT COUNT(*) FROM scan_state");
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

Result<int64_t> count_open_tasks(Connection& conn) {
  return count_of(conn, "SELECT COALESCE(SUM(n), 0) FROM open_task_tally");
}

Result<std::vector<TaskRow>> tasks_with_block_ids(Connection& conn) {
  static const std::string sql = task_select() + " WHERE t.block_id IS NOT NULL ORDER BY t.file, t.line";
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return collect_tasks(*st);
}

Result<std::vector<TaskRow>> tagged_tasks_without_block_id(Connection& conn) {
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM tasks t JOIN task_tags tt ON tt.task_id = t.id"
      " WHERE t.block_id IS NULL AND t.done = 0 ORDER BY t.file, t.line",
      TASK_COLUMNS);
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return collect_tasks(*st);
}

Result<int64_t> count_tagged_tasks_without_block_id(Connection& conn) {
  return count_of(conn,
                  "SELECT COUNT(DISTINCT t.id) FROM tasks t JOIN task_tags tt ON tt.task_id = t.id"
                  " WHERE t.block_id IS NULL AND t.done = 0");
}

// ---- Tags ----

namespace {

std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    out.push_back('?');
  }
  return out;
}

// Hash lookups by string_view into maps keyed by std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextIndex = std::unordered_map<std::string, size_t, TextHash, std::equal_to<>>;

}  // namespace

Result<std::vector<ContextCount>> context_counts(Connection& conn, const std::vector<std::string>& exclude_files,
                                                 std::string_view today) {
  // The kept tally of (task, tag) pairs gives every stored form its tasks and
  // its open tasks visible today, in a few rows per form; forms that differ
  // only in case are merged into one entry, less the tag rows of a task beyond
  // its first of the entry, also kept. The tasks of the excluded notes are
  // taken off, read by their note.
  ReadTransaction txn(conn);
  NB_TRY(txn.begin());
  struct Counts {
    int64_t total = 0, open = 0;
  };
  // Rows of (text, total, open visible today) of one of the tallies.
  auto read_tally = [&](const char* sql, auto&& add) -> nb_core::Status {
    auto st = conn.cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    NB_TRY(st->bind(1, today));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      const Column text(*st, 0);
      if (text.type != SQLITE_TEXT) return type_error(text);
      add(text.bytes(), Counts{Column(*st, 1).integer(), Column(*st, 2).integer()});
    }
  };
  struct Form {
    std::string tag;
    Counts n;  // tasks carrying exactly this form
    size_t group = 0;
  };
  std::vector<Form> forms;
  TextIndex form_of;
  NB_TRY(read_tally(
      "SELECT tag, SUM(n), SUM(CASE WHEN open = 1 AND since <= ?1 THEN n ELSE 0 END) FROM tag_tally GROUP BY tag",
      [&](std::string_view tag, Counts n) {
        form_of.emplace(std::string(tag), forms.size());
        forms.push_back({std::string(tag), n, 0});
      }));
  std::unordered_map<std::string, Counts, TextHash, std::equal_to<>> extra;  // by lower-cased tag
  NB_TRY(read_tally(
      "SELECT key, SUM(n), SUM(CASE WHEN open = 1 AND since <= ?1 THEN n ELSE 0 END) FROM tag_dup_tally GROUP BY key",
      [&](std::string_view key, Counts n) { extra.emplace(std::string(key), n); }));
  {
    std::vector<std::string_view> files(exclude_files.begin(), exclude_files.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    static const std::string sql =
        "SELECT t.id, tt.tag, t.done = 0 AND (t.visible_from IS NULL OR t.visible_from <= ?2 OR "
        "(t.due IS NOT NULL AND t.due <= ?2)) FROM tasks t JOIN task_tags tt ON tt.task_id = t.id WHERE t.file = ?1 "
        "ORDER BY t.id";
    for (std::string_view f : files) {
      auto st = conn.cached(sql);
      if (!st) return std::unexpected(std::move(st.error()));
      NB_TRY(st->bind(1, f));
      NB_TRY(st->bind(2, today));
      int64_t task = 0;
      std::vector<std::string> keys;  // of the current task's tags
      auto end_task = [&](bool open) {
        std::sort(keys.begin(), keys.end());
        for (size_t k = 1; k < keys.size(); ++k)
          if (keys[k] == keys[k - 1])
            if (auto e = extra.find(keys[k]); e != extra.end()) {
              --e->second.total;
              if (open) --e->second.open;
            }
        keys.clear();
      };
      bool open = false;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        const int64_t id = Column(*st, 0).integer();
        if (id != task) end_task(open);
        task = id;
        open = Column(*st, 2).integer() != 0;
        const Column tag(*st, 1);
        auto form = form_of.find(tag.bytes());
        if (form == form_of.end()) continue;
        --forms[form->second].n.total;
        if (open) --forms[form->second].n.open;
        if (tag.type == SQLITE_TEXT && utf8_ok(tag.bytes())) keys.push_back(nb_core::unicode::to_lower(tag.bytes()));
      }
      end_task(open);
    }
  }

  struct Group {
    std::string key;  // the lower-cased tag
    int64_t open = 0, total = 0;
    std::vector<size_t> forms;  // those on a counted task
  };
  std::vector<Group> groups;
  TextIndex group_of;
  for (size_t k = 0; k < forms.size(); ++k) {
    Form& form = forms[k];
    if (form.n.total <= 0) continue;
    if (!utf8_ok(form.tag)) return nb_core::fail("invalid UTF-8 text at index 1");
    std::string key = nb_core::unicode::to_lower(form.tag);
    auto g = group_of.find(key);
    if (g == group_of.end()) {
      g = group_of.emplace(key, groups.size()).first;
      Counts less;
      if (auto e = extra.find(key); e != extra.end()) less = e->second;
      groups.push_back({std::move(key), -less.open, -less.total, {}});
    }
    form.group = g->second;
    Group& group = groups[g->second];
    group.forms.push_back(k);
    group.total += form.n.total;
    group.open += form.n.open;
  }

  // The shown form: most tasks, then the byte-wise smallest.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
  std::vector<ContextCount> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    size_t shown = g.forms.front();
    for (size_t k : g.forms)
      if (forms[k].n.total > forms[shown].n.total ||
          (forms[k].n.total == forms[shown].n.total && forms[k].tag < forms[shown].tag))
        shown = k;
    out.push_back({forms[shown].tag, g.open, g.total});
  }
  return out;
}

Result<std::vector<std::pair<int64_t, std::string>>> tags_for_tasks(Connection& conn,
                                                                    const std::vector<int64_t>& task_ids) {
  using Pair = std::pair<int64_t, std::string>;
  if (task_ids.empty()) return std::vector<Pair>();
  auto st = conn.prepare("SELECT task_id, tag FROM task_tags WHERE task_id IN (" + placeholders(task_ids.size()) +
                         ") ORDER BY task_id, tag");
  if (!st) return std::unexpected(std::move(st.error()));
  int i = 1;
  for (int64_t id : task_ids) NB_TRY(st->bind(i++, id));
  return collect<Pair>(*st, [](const Stmt& s) -> Result<Pair> {
    auto id = need_int(s, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto tag = need_text(s, 1);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return Pair(*id, std::move(*tag));
  });
}

// ---- Files and links ----

Result<std::vector<FileRow>> list_files(Connection& conn) {
  auto st = conn.cached("SELECT path, mtime, size FROM files ORDER BY path");
  if (!st) return std::unexpected(std::move(st.error()));
  return collect<FileRow>(*st, [](const Stmt& s) -> Result<FileRow> {
    FileRow r;
    auto path = need_text(s, 0);
    if (!path) return std::unexpected(std::move(path.error()));
    auto mtime = need_int(s, 1);
    if (!mtime) return std::unexpected(std::move(mtime.error()));
    auto size = need_int(s, 2);
    if (!size) return std::unexpected(std::move(size.error()));
    return FileRow{std::move(*path), *mtime, *size};
  });
}

Result<std::vector<std::string>> list_paths_under(Connection& conn, std::string_view folder) {
  auto st = conn.cached("SELECT path FROM files WHERE path >= ?1 AND path < ?2 ORDER BY path");
  if (!st) return std::unexpected(std::move(st.error()));
  const auto [lo, hi] = prefix_range(folder);
  NB_TRY(st->bind(1, lo));
  NB_TRY(st->bind(2, hi));
  return collect<std::string>(*st, [](const Stmt& s) { return need_text(s, 0); });
}

Result<std::optional<std::pair<int64_t, int64_t>>> file_stamp(Connection& conn, std::string_view path) {
  using Stamp = std::optional<std::pair<int64_t, int64_t>>;
  auto st = conn.cached("SELECT mtime, size FROM files WHERE path = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, path));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return Stamp();
  auto mtime = need_int(*st, 0);
  if (!mtime) return std::unexpected(std::move(mtime.error()));
  auto size = need_int(*st, 1);
  if (!size) return std::unexpected(std::move(size.error()));
  return Stamp(std::pair{*mtime, *size});
}

Result<std::vector<std::string>> inbound_wikilinks(Connection& conn, std::string_view target) {
  auto st = conn.cached("SELECT DISTINCT src FROM wikilinks WHERE target = ?1 ORDER BY src");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, target));
  return collect<std::string>(*st, [](const Stmt& s) { return need_text(s, 0); });
}

Result<int64_t> count_all_wikilinks(Connection& conn) { return count_of(conn, "SELECT COUNT(*) FROM wikilinks"); }

// ---- Full text ----

std::string fulltext_match_expression(std::string_view query) {
  std::string expr;
  std::string term;
  auto flush = [&] {
    if (term.empty()) return;
    if (!expr.empty()) expr.push_back(' ');
    expr.push_back('"');
    for (char c : term) {
      if (c == '"') expr.push_back('"');
      expr.push_back(c);
    }
    expr += "\"*";
    term.clear();
  };
  size_t i = 0;
  while (i < query.size()) {
    size_t start = i;
    int32_t cp = next_code_point(query, i);
    if (cp >= 0 && nb_core::unicode::is_white_space(static_cast<char32_t>(cp))) {
      flush();
    } else {
      term.append(query.substr(start, i - start));
    }
  }
  flush();
  return expr;
}

namespace {

bool snippet_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string snippet_of_highlighted(std::string_view text, size_t words) {
  constexpr char kStart = '\x02', kEnd = '\x03';
  // A "word" may be a whole note without blanks: the window is also held to
  // a number of bytes, before and after the first match.
  const size_t max_lead = 16 * (words / 4 + 1), max_bytes = 32 * words;
  auto char_start = [&](size_t i) {
    while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const size_t hit = text.find(kStart);
  // The window starts at the word holding the first match, moved back by up
  // to a quarter of its words.
  size_t begin = hit == std::string_view::npos ? 0 : hit;
  while (begin > 0 && !snippet_blank(text[begin - 1])) --begin;
  for (size_t n = 0; n < words / 4 && begin > 0; ++n) {
    size_t p = begin;
    while (p > 0 && snippet_blank(text[p - 1])) --p;
    while (p > 0 && !snippet_blank(text[p - 1])) --p;
    begin = p;
  }
  if (hit != std::string_view::npos && hit - begin > max_lead) begin = char_start(hit - max_lead);
  while (begin < text.size() && snippet_blank(text[begin])) ++begin;

  size_t end = begin;
  for (size_t n = 0; end < text.size() && n < words && end - begin <= max_bytes; ++n) {
    while (end < text.size() && !snippet_blank(text[end])) ++end;
    if (n + 1 < words)
      while (end < text.size() && snippet_blank(text[end])) ++end;
  }
  if (end - begin > max_bytes) end = char_start(begin + max_bytes);
  while (end > begin && snippet_blank(text[end - 1])) --end;

  const std::string_view window = text.substr(begin, end - begin);
  const size_t last_mark = window.find_last_of("\x02\x03");
  std::string out;
  if (begin > 0) out += "…";
  out.append(window);
  if (last_mark != std::string_view::npos && window[last_mark] == kStart) out.push_back(kEnd);
  if (text.find_first_not_of(" \t\n\r\f\v", end) != std::string_view::npos) out += "…";
  return out;
}

namespace {

// A byte of a word as the index's tokenizer splits text: ASCII letters and
// digits, and every byte of a non-ASCII character ('_' and all other ASCII
// punctuation separate words).
bool word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c); }

std::string lower_word(std::string_view w) {
  for (unsigned char c : w)
    if (c >= 0x80) return nb_core::unicode::to_lower(w);
  std::string out(w);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The words of the query's terms, lower-cased: a word of the text matches
// when it starts with one of them.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> out;
  for (size_t i = 0; i < query.size();) {
    if (!word_byte(static_cast<unsigned char>(query[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < query.size() && word_byte(static_cast<unsigned char>(query[end]))) ++end;
    out.push_back(lower_word(query.substr(i, end - i)));
    i = end;
  }
  return out;
}

bool matches(std::string_view word, const std::vector<std::string>& terms) {
  const std::string lower = lower_word(word);
  for (const auto& t : terms)
    if (std::string_view(lower).starts_with(t)) return true;
  return false;
}

}  // namespace

std::string snippet_of_text(std::string_view text, std::string_view query, size_t words) {
  const auto terms = query_words(query);
  // The first matching word; its surroundings are marked and cut.
  size_t first = std::string_view::npos;
  for (size_t i = 0; i < text.size() && first == std::string_view::npos;) {
    if (!word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (matches(text.substr(i, end - i), terms)) first = i;
    i = end;
  }
  // A region that holds every window the cut can take around that word.
  auto char_start = [&](size_t i) {
    while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const size_t at = first == std::string_view::npos ? 0 : first;
  const size_t from = char_start(at > 256 ? at - 256 : 0);
  const size_t to = char_start(std::min(text.size(), at + 64 * words + 1024));
  const std::string_view region = text.substr(from, to - from);

  std::string marked;
  marked.reserve(region.size() + 64);
  for (size_t i = 0; i < region.size();) {
    if (!word_byte(static_cast<unsigned char>(region[i]))) {
      marked.push_back(region[i++]);
      continue;
    }
    size_t end = i;
    while (end < region.size() && word_byte(static_cast<unsigned char>(region[end]))) ++end;
    const std::string_view word = region.substr(i, end - i);
    // A word cut by the region's edge is shown, never marked.
    const bool whole = (i > 0 || from == 0) && (end < region.size() || to == text.size());
    if (whole && matches(word, terms)) {
      marked.push_back('\x02');
      marked.append(word);
      marked.push_back('\x03');
    } else {
      marked.append(word);
    }
    i = end;
  }
  std::string out = snippet_of_highlighted(marked, words);
  if (from > 0 && !out.starts_with("…")) out.insert(0, "…");
  if (to < text.size() && !out.ends_with("…") &&
      text.find_first_not_of(" \t\n\r\f\v", to) != std::string_view::npos)
    out += "…";
  return out;
}

Result<std::vector<SearchHit>> search_fulltext_scoped(Connection& conn, std::string_view query, uint32_t limit,
                                                      const FulltextScope& scope) {
  const std::string match = fulltext_match_expression(query);
  if (match.empty()) return std::vector<SearchHit>();

  // The snippet is cut from the start of the note's text by snippet_of_text:
  // FTS5's own snippet scores every window against every match and its
  // highlight builds its result by appending to a copy, both quadratic, so a
  // note of one word repeated took minutes.
  static const std::string head = "SELECT path, substr(content, 1, " + std::to_string(kSnippetTextChars) +
                                  ") FROM files_fts WHERE files_fts MATCH ?1";
  // "rank" is the table's default ranking, bm25 with equal weights, so the
  // order is that of bm25(files_fts); ordered by rank, FTS5 sorts the matches
  // itself and the text is marked for the returned hits only, not for every
  // match before an SQL sort.
  static const std::string tail = " ORDER BY rank LIMIT ?2";
  static const std::string all = head + tail;
  static const std::string only = head + " AND path >= ?3 AND path < ?4" + tail;
  static const std::string exclude = head + " AND NOT (path >= ?3 AND path < ?4)" + tail;

  const std::string& sql = scope.kind == FulltextScope::Kind::Only      ? only
                           : scope.kind == FulltextScope::Kind::Exclude ? exclude
                                                                        : all;
  auto st = conn.cached(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, match));
  NB_TRY(st->bind(2, static_cast<int64_t>(limit)));
  if (scope.kind != FulltextScope::Kind::All) {
    auto [lo, hi] = range_of(scope.prefix);
    NB_TRY(st->bind(3, lo));
    NB_TRY(st->bind(4, hi));
  }
  return collect<SearchHit>(*st, [&](const Stmt& s) -> Result<SearchHit> {
    auto path = need_text(s, 0);
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = need_text(s, 1);
    if (!text) return std::unexpected(std::move(text.error()));
    return SearchHit{std::move(*path), snippet_of_text(*text, query, kSnippetWords)};
  });
}

}  // namespace nb_index::queries
