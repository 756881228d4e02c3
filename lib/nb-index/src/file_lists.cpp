// The indexed notes and their links: every note, the notes below a folder,
// one note's stored stamp, the notes linking to a target.

#include <string>
#include <vector>

#include "column.hpp"
#include "nb_index/queries.hpp"
#include "statements.hpp"
#include "try.hpp"

namespace nb_index::queries {

using nb_core::Result;

Result<std::vector<FileRow>> list_files(Connection& conn) {
  auto st = conn.cached("SELECT path, mtime, size FROM files ORDER BY path");
  if (!st) return std::unexpected(std::move(st.error()));
  // Columns are read by position, so these indexes must follow the order of the SELECT list. A
  // NULL or a wrongly typed value is an error here, not a default.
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

// Selects by a half-open range on path, with the lower bound included and the upper one left out.
// Unlike a LIKE pattern, this gives '%' and '_' in a folder name no special meaning.
Result<std::vector<std::string>> list_paths_under(Connection& conn, std::string_view folder) {
  auto st = conn.cached("SELECT path FROM files WHERE path >= ?1 AND path < ?2 ORDER BY path");
  if (!st) return std::unexpected(std::move(st.error()));
  const auto [lo, hi] = prefix_range(folder);
  NB_TRY(st->bind(1, lo));
  NB_TRY(st->bind(2, hi));
  return collect<std::string>(*st, [](const Stmt& s) { return need_text(s, 0); });
}

// Has three outcomes: an error, an empty optional for a path that is not indexed, and the pair in
// the order mtime, size. A row with mtime 1000 and size 42 gives {1000, 42}, and a stored 0 still
// counts as present.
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
  // DISTINCT lists a note once even when it links to the target several times.
  auto st = conn.cached("SELECT DISTINCT src FROM wikilinks WHERE target = ?1 ORDER BY src");
  if (!st) return std::unexpected(std::move(st.error()));
  NB_TRY(st->bind(1, target));
  return collect<std::string>(*st, [](const Stmt& s) { return need_text(s, 0); });
}

}  // namespace nb_index::queries
