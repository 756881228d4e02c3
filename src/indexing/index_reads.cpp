/*
 * Answers two reads of the index with different locking. The search holds the vault lock only to
 * learn the database file, then queries through a reader opened for that call. The backlinks query
 * stays under the lock on the vault's own connection.
 */
#include "indexing/index_reads.hpp"

#include "nb_index/lib.hpp"

namespace nimbra::indexing {

namespace q = nb_index::queries;

std::optional<std::string> wikilink_stem(std::string_view path) {
  // The last component that names something; empty and "." pieces drop out.
  std::string_view last;
  size_t i = 0;
  // The pass at i equal to the size sees an empty piece, so "a/b.md/" still ends with "b.md".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto piece = path.substr(i, j - i);
    if (!piece.empty() && piece != ".") last = piece;
    i = j + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  auto dot = last.rfind('.');
  // No dot, or the name's only dot is its first character (".hidden").
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

nb_core::Result<std::vector<q::SearchHit>> search_fulltext(AppState& state, std::string_view query, uint32_t limit,
                                                           const q::FulltextScope& scope) {
  auto db = state.with_vault([](OpenVault& v) -> nb_core::Result<std::filesystem::path> {
    // SQLite gives no file name for an in-memory database, which a second connection could not
    // reach. The name belongs to the connection, so it is copied into a path under the lock.
    const char* file = sqlite3_db_filename(v.conn.get(), "main");
    if (!file || !*file) return nb_core::fail("the index has no file");
    return std::filesystem::path(file);
  });
  if (!db) return std::unexpected(std::move(db.error()));
  auto reader = nb_index::open_reader(*db);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return q::search_fulltext_scoped(*reader, query, limit, scope);
}

nb_core::Result<std::vector<std::string>> inbound_links(AppState& state, const std::string& path) {
  return state.with_vault([&](OpenVault& v) -> nb_core::Result<std::vector<std::string>> {
    auto stem = wikilink_stem(path);
    if (!stem) return std::vector<std::string>();
    // Only the stem is looked up: "a/x.md" and "b/x.md" both ask for "x" and share their sources.
    auto sources = q::inbound_wikilinks(v.conn, *stem);
    if (sources) std::erase(*sources, path);  // a note's links to itself
    return sources;
  });
}

}  // namespace nimbra::indexing
