#include "nb_index/lib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/bulk_load.hpp"
#include "nb_index/fts_merge.hpp"
#include "nb_index/schema.hpp"

namespace nb_index {
namespace {

auto logger() { return nb_core::log::get("nb_index"); }

constexpr const char* kSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA synchronous = NORMAL;";

// Performance settings beyond the required ones. The default page cache (2 MB)
// holds a small part of a large vault's index, and every miss is a read from
// the operating system; 16 MiB hold what the view queries and a run of writes
// touch again.
//
// The file is not read through a memory map: a first index writes every table
// at once, so the pages of one table lie scattered between those of the
// others, and the kernel maps up to 16 neighbouring pages with each page a
// query touches. Listing the files rows of a 50,000-note index left 45 MB of
// the file resident in the program for 4 MB of rows; read into the cache the
// same pages take 4 MB, within its bound.
constexpr const char* kCache =
    "PRAGMA cache_size = -16384;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA mmap_size = 0;";

// A reader runs one search and closes: its cache only needs to hold the pages
// that search reads again.
constexpr const char* kReaderCache =
    "PRAGMA cache_size = -8192;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA mmap_size = 0;";

constexpr const char* kWipe =
    "DROP TABLE IF EXISTS tag_list;"
    "DROP TABLE IF EXISTS task_search_pending;"
    "DROP TABLE IF EXISTS unsearchable_tasks;"
    "DROP TABLE IF EXISTS tasks_trigram;"
    "DROP TABLE IF EXISTS open_task_tally;"
    "DROP TABLE IF EXISTS tag_dup_tally;"
    "DROP TABLE IF EXISTS tag_tally;"
    "DROP TABLE IF EXISTS scan_state;"
    "DROP TABLE IF EXISTS files_fts;"
    "DROP TABLE IF EXISTS wikilinks;"
    "DROP TABLE IF EXISTS task_tags;"
    "DROP TABLE IF EXISTS tasks;"
    "DROP TABLE IF EXISTS files;"
    "DROP TABLE IF EXISTS schema_version;";

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view text_of(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

// ASCII text (most task texts and tags) lowers byte by byte, exactly as the
// full mapping does, without a copy through ICU.
void lower_ascii(std::string_view text, char* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// The result: the lower-case form of `text`, which is valid UTF-8.
void result_lower(sqlite3_context* ctx, std::string_view text) {
  if (all_ascii(text)) {
    auto* out = static_cast<char*>(sqlite3_malloc64(text.size() + 1));
    if (!out) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    lower_ascii(text, out);
    sqlite3_result_text64(ctx, out, text.size(), sqlite3_free, SQLITE_UTF8);
    return;
  }
  std::string lowered = nb_core::unicode::to_lower(text);
  sqlite3_result_text64(ctx, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void sql_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "lower(): the argument must be text", -1);
    return;
  }
  const std::string_view text = text_of(argv[0]);
  if (!all_ascii(text) && !nb_core::unicode::valid_utf8(text)) {
    sqlite3_result_error(ctx, "lower(): the argument is not valid UTF-8", -1);
    return;
  }
  result_lower(ctx, text);
}

// task_search_text(text): the text as the task search compares it, lower-cased
// as by `lower`; NULL for anything `lower` refuses (the triggers of the search
// index call it on every insert of a task, which must not fail).
void sql_task_search_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
  const std::string_view text = text_of(argv[0]);
  if (!all_ascii(text) && !nb_core::unicode::valid_utf8(text)) return sqlite3_result_null(ctx);
  result_lower(ctx, text);
}

// The stored schema version, or an error when it cannot be read as an integer.
nb_core::Result<int64_t> read_version(Connection& conn) {
  auto st = conn.prepare("SELECT version FROM schema_version LIMIT 1");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return nb_core::fail("schema_version has no row");
  if (st->column_type(0) != SQLITE_INTEGER) return nb_core::fail("schema_version holds no integer");
  return st->column_int(0);
}

}  // namespace

namespace {

// Creates `path` empty with mode 0600 unless it exists; an existing file is
// given mode 0600.
nb_core::Status create_private(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nb_core::fail("{}: {}", path.string(), nb_core::os_message(errno));
  ::close(fd);
  if (auto st = nb_core::fs::make_private(path); !st)
    return nb_core::fail("{}: {}", path.string(), st.error().message());
  return {};
}

}  // namespace

std::optional<std::string> task_search_text(std::string_view text) {
  if (all_ascii(text)) {
    std::string out(text.size(), '\0');
    lower_ascii(text, out.data());
    return out;
  }
  if (!nb_core::unicode::valid_utf8(text)) return std::nullopt;
  return nb_core::unicode::to_lower(text);
}

nb_core::Status register_lower(sqlite3* db) {
  int rc = sqlite3_create_function_v2(db, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sql_lower, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return nb_core::fail(std::string(sqlite3_errmsg(db)));
  // Only for the triggers of this program's own connections: a connection
  // without it fails on a task's insert rather than leave the index behind.
  rc = sqlite3_create_function_v2(db, "task_search_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                  sql_task_search_text, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return nb_core::fail(std::string(sqlite3_errmsg(db)));
  return {};
}

nb_core::Result<Connection> open_inner(const std::filesystem::path& db_path) {
  if (db_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(db_path.parent_path(), ec);
    if (ec) return nb_core::fail(ec.message());
  }

  // The index holds the full text of every note: it is the owner's alone.
  // SQLite gives new "-wal" and "-shm" files the database's mode; files of an
  // earlier run are restricted here as well.
  if (auto st = create_private(db_path); !st) return std::unexpected(std::move(st.error()));
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto st = nb_core::fs::make_private(db_path.string() + suffix); !st) {
      return nb_core::fail("{}{}: {}", db_path.string(), suffix, st.error().message());
    }
  }

  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The connection owns the handle from here on, also when opening failed.
  Connection conn(raw);
  if (rc != SQLITE_OK) return nb_core::fail(raw ? conn.last_error() : std::string(sqlite3_errstr(rc)));

  if (auto r = conn.exec(kSettings); !r) return std::unexpected(std::move(r.error()));
  if (auto r = conn.exec(kCache); !r) return std::unexpected(std::move(r.error()));
  if (auto r = register_lower(conn.get()); !r) return std::unexpected(std::move(r.error()));

  if (auto r = conn.checkpoint_in_background(db_path); !r) return std::unexpected(std::move(r.error()));

  auto version = read_version(conn);
  if (!version) {
    logger()->info("index has no schema yet — applying initial");
    if (auto r = schema::apply(conn); !r) return std::unexpected(std::move(r.error()));
  } else if (*version == schema::kSchemaVersion) {
    logger()->debug("index opened, schema current schema_version={}", schema::kSchemaVersion);
    if (auto r = schema::ensure_indexes(conn); !r) return std::unexpected(std::move(r.error()));
    // A first index cut short left its indexes missing and its settings changed.
    if (auto r = bulk_load::finish(conn); !r) return std::unexpected(std::move(r.error()));
  } else {
    logger()->info("index schema version mismatch — wiping for full rebuild old={} new={}", *version,
                   schema::kSchemaVersion);
    if (auto r = conn.exec(kWipe); !r) return std::unexpected(std::move(r.error()));
    if (auto r = schema::apply(conn); !r) return std::unexpected(std::move(r.error()));
  }
  // Also for an index file written before the full-text merging left the
  // commits: its table still merges inside them until it gets the settings.
  if (auto r = fts_merge::ensure_settings(conn); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

nb_core::Result<Connection> open_reader(const std::filesystem::path& db_path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return nb_core::fail(raw ? conn.last_error() : std::string(sqlite3_errstr(rc)));
  sqlite3_busy_timeout(conn.get(), 5000);
  if (auto r = conn.exec(kReaderCache); !r) return std::unexpected(std::move(r.error()));
  if (auto r = register_lower(conn.get()); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

nb_core::Result<Connection> open(const std::filesystem::path& db_path) {
  auto first = open_inner(db_path);
  if (first) return first;
  logger()->warn("index open failed — deleting and rebuilding from scratch error={}", first.error().message());
  std::error_code ec;
  std::filesystem::remove(db_path, ec);
  std::filesystem::remove(db_path.native() + "-wal", ec);
  std::filesystem::remove(db_path.native() + "-shm", ec);
  return open_inner(db_path);
}

}  // namespace nb_index
