// The read-only task commands behind the page's task views: each decodes its
// arguments, runs one index query under the vault lock and replies its result.
// Arguments pass unchanged: no trimming, case folding or path checks here.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "nb_index/queries.hpp"

namespace nimbra::commands {
namespace {

namespace q = nb_index::queries;

// Runs `query(conn)` under the vault lock and turns its result into a reply;
// the JSON is built after the lock is released.
template <class Query>
Reply on_index(const Call& c, Query&& query) {
  auto result = c.state.with_vault([&](OpenVault& v) { return query(v.conn); });
  return to_reply(std::move(result));
}

// The same for a query that writes its list as JSON text: a long list is
// sent as written, without a JSON value of every row.
template <class Query>
Reply json_text_on_index(const Call& c, Query&& query) {
  auto result = c.state.with_vault([&](OpenVault& v) { return query(v.conn); });
  if (!result) return std::unexpected(err(result.error()));
  return json_text_reply(std::move(*result));
}

}  // namespace

void register_task_query_commands(Table& t) {
  t.add("tasks_for_today", [](const Call& c) -> Reply {
    auto today = c.args.get<std::string>("todayIso");
    auto exclude = c.args.opt<std::string>("excludePrefix");
    return json_text_on_index(
        c, [&](nb_index::Connection& conn) { return q::tasks_for_today_json(conn, today, exclude); });
  });
  t.add("count_tasks_for_today", [](const Call& c) -> Reply {
    auto today = c.args.get<std::string>("todayIso");
    auto exclude = c.args.opt<std::string>("excludePrefix");
    return on_index(c, [&](nb_index::Connection& conn) { return q::count_tasks_for_today(conn, today, exclude); });
  });
  t.add("tasks_for_tag", [](const Call& c) -> Reply {
    auto tag = c.args.get<std::string>("tag");
    auto today = c.args.get<std::string>("todayIso");
    auto exclude = c.args.opt<std::string>("excludePrefix");
    return json_text_on_index(
        c, [&](nb_index::Connection& conn) { return q::tasks_for_tag_json(conn, tag, today, exclude); });
  });
  t.add("context_counts", [](const Call& c) -> Reply {
    auto files = c.args.get<std::vector<std::string>>("excludeFiles");
    auto today = c.args.get<std::string>("todayIso");
    return on_index(c, [&](nb_index::Connection& conn) { return q::context_counts(conn, files, today); });
  });
  t.add("count_open_tasks", [](const Call& c) -> Reply {
    return on_index(c, [](nb_index::Connection& conn) { return q::count_open_tasks(conn); });
  });
  t.add("search_tasks", [](const Call& c) -> Reply {
    auto query = c.args.get<std::string>("query");
    auto limit = u32_arg(c.args, "limit");
    auto exclude = c.args.opt<std::string>("excludePrefix");
    return json_text_on_index(
        c, [&](nb_index::Connection& conn) { return q::search_tasks_json(conn, query, limit, exclude); });
  });
  t.add("tasks_for_file", [](const Call& c) -> Reply {
    auto file = c.args.get<std::string>("file");
    return json_text_on_index(c, [&](nb_index::Connection& conn) { return q::tasks_for_file_json(conn, file); });
  });
  t.add("tags_for_tasks", [](const Call& c) -> Reply {
    auto ids = i64_list_arg(c.args, "taskIds");
    return on_index(c, [&](nb_index::Connection& conn) { return q::tags_for_tasks(conn, ids); });
  });
}

}  // namespace nimbra::commands
