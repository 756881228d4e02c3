#pragma once
// The floor a first index is measured against: a loader that knows nothing of
// the program. It walks the folder, reads every note, and inserts its text
// into an FTS5 table and its task lines into a plain table, in one
// transaction, with the same SQLite and the same connection settings (write-
// ahead log, synchronous NORMAL) as the index. Single-threaded; no parsing
// beyond finding the lines that start with a checkbox.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

struct BareLoad {
  size_t notes = 0, tasks = 0;
};

inline BareLoad bare_load(const std::filesystem::path& root, const std::filesystem::path& db_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("bare loader: cannot open its database");
  auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("bare loader: ") + sqlite3_errmsg(db));
  };
  exec(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
      "CREATE TABLE tasks (file TEXT NOT NULL, line INTEGER NOT NULL, text TEXT NOT NULL);"
      "CREATE VIRTUAL TABLE notes USING fts5(path UNINDEXED, content,"
      " tokenize = 'unicode61 remove_diacritics 2 separators ''_''');");
  auto step = [&](sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(std::string("bare loader: ") + sqlite3_errmsg(db));
    sqlite3_reset(st);
  };
  sqlite3_stmt *note = nullptr, *task = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes (path, content) VALUES (?1, ?2)", -1, &note, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tasks (file, line, text) VALUES (?1, ?2, ?3)", -1, &task, nullptr);
  BareLoad out;
  exec("BEGIN");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = entry.path().lexically_relative(root).string();
    sqlite3_bind_text(note, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(note, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    step(note);
    int64_t line = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view l(text.data() + at, end - at);
      ++line;
      if (l.starts_with("- [ ] ") || l.starts_with("- [x] ")) {
        sqlite3_bind_text(task, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
        sqlite3_bind_int64(task, 2, line);
        sqlite3_bind_text(task, 3, l.data(), static_cast<int>(l.size()), SQLITE_STATIC);
        step(task);
        ++out.tasks;
      }
      at = end + 1;
    }
    ++out.notes;
  }
  exec("COMMIT");
  sqlite3_finalize(note);
  sqlite3_finalize(task);
  sqlite3_close(db);
  return out;
}

}  // namespace bench
