// Commands that read the index directly: the indexed files, the full-text
// search and the backlinks of a note.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "indexing/index_reads.hpp"
#include "nb_index/queries.hpp"

namespace nimbra::commands {

namespace q = nb_index::queries;

// The file list queries the connection inside `with_vault`. The other two pass on the whole state
// and leave access to the index to the functions they call.
void register_index_commands(Table& t) {
  t.add("list_indexed_files", [](const Call& c) -> Reply {
    return to_reply(c.state.with_vault([](OpenVault& v) { return q::list_files(v.conn); }));
  });

  t.add("search_fulltext", [](const Call& c) -> Reply {
    auto query = c.args.get<std::string>("query");
    // An absent limit means 50 hits.
    auto limit = opt_u32_arg(c.args, "limit").value_or(50);
    auto exclude = c.args.opt<std::string>("excludePrefix");
    auto only = c.args.opt<std::string>("onlyPrefix");
    // `onlyPrefix` wins: if the page sends both prefixes, the excluded one is ignored. With only
    // `excludePrefix` the search leaves that part out, and with neither it covers the whole index.
    auto scope = only      ? q::FulltextScope::only(*only)
                 : exclude ? q::FulltextScope::exclude(*exclude)
                           : q::FulltextScope::all();
    return to_reply(indexing::search_fulltext(c.state, query, limit, scope));
  });

  t.add("inbound_wikilinks_for", [](const Call& c) -> Reply {
    return to_reply(indexing::inbound_links(c.state, c.args.get<std::string>("path")));
  });
}

}  // namespace nimbra::commands
