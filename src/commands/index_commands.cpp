// Commands that read the index directly: the indexed files, the full-text
// search and the backlinks of a note.

#include "commands/index_commands.hpp"

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"

namespace nimbra::commands {

namespace q = nb_index::queries;

std::optional<std::string> wikilink_stem(std::string_view path) {
  // The last component that names something; empty and "." pieces drop out.
  std::string_view last;
  size_t i = 0;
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

void register_index_commands(Table& t) {
  t.add("list_indexed_files", [](const Call& c) -> Reply {
    return to_reply(c.state.with_vault([](OpenVault& v) { return q::list_files(v.conn); }));
  });

  t.add("search_fulltext", [](const Call& c) -> Reply {
    auto query = c.args.get<std::string>("query");
    auto limit = opt_u32_arg(c.args, "limit").value_or(50);
    auto exclude = c.args.opt<std::string>("excludePrefix");
    auto only = c.args.opt<std::string>("onlyPrefix");
    auto scope = only      ? q::FulltextScope::only(*only)
                 : exclude ? q::FulltextScope::exclude(*exclude)
                           : q::FulltextScope::all();
    // The search runs on a connection of its own, without the vault lock: a
    // slow query never holds up saves or the watcher.
    auto db = c.state.with_vault([](OpenVault& v) -> nb_core::Result<std::filesystem::path> {
      const char* file = sqlite3_db_filename(v.conn.get(), "main");
      if (!file || !*file) return nb_core::fail("the index has no file");
      return std::filesystem::path(file);
    });
    if (!db) return std::unexpected(err(db.error()));
    auto reader = nb_index::open_reader(*db);
    if (!reader) return std::unexpected(err(reader.error()));
    return to_reply(q::search_fulltext_scoped(*reader, query, limit, scope));
  });

  t.add("inbound_wikilinks_for", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto result = c.state.with_vault([&](OpenVault& v) -> nb_core::Result<std::vector<std::string>> {
      auto stem = wikilink_stem(path);
      if (!stem) return std::vector<std::string>();
      auto sources = q::inbound_wikilinks(v.conn, *stem);
      if (sources) std::erase(*sources, path);  // a note's links to itself
      return sources;
    });
    return to_reply(std::move(result));
  });
}

}  // namespace nimbra::commands
