// The local engine's commands: the catalog, the status, uninstalling and
// installing a model.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "local_engine/local_engine.hpp"
#include "local_engine/local_install.hpp"

namespace nimbra::ki {

void register_local_ai_commands(commands::Table& t) {
  using commands::Call;
  using commands::Reply;
  t.add("local_ai_catalog", [](const Call&) -> Reply { return local_engine::catalog_json(); });
  // Like the catalog, the status has no failure branch here: whatever the engine reports becomes
  // the reply.
  t.add("local_ai_status", [](const Call&) -> Reply { return local_engine::to_json(local_engine::status()); });
  t.add("local_ai_uninstall", [](const Call&) -> Reply {
    // Success replies null and says nothing of the state afterwards; local_ai_status has to be
    // asked for that.
    if (auto r = local_engine::uninstall(); !r) return std::unexpected(to_dto(r.error()));
    return nullptr;
  });
  t.add("local_ai_install", [](const Call& c) -> Reply {
    auto model_id = c.args.get<std::string>("modelId");
    // The reply is the JSON of what install returned, so the page needs no second question after
    // success.
    auto r = local_engine::install(c.app, model_id);
    if (!r) return std::unexpected(to_dto(r.error()));
    return local_engine::to_json(*r);
  });
}

}  // namespace nimbra::ki
