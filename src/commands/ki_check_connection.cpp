// ki_check_connection: whether a chat with the provider could start now. A
// probe that a cloud service bills is a request of the day like any other.

#include "agent/cloud_rules.hpp"
#include "agent/daily_limit.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ki_args.hpp"
#include "commands/registry.hpp"
#include "providers/check_connection.hpp"

namespace nimbra::ki {

void register_check_connection(commands::Table& t) {
  t.add("ki_check_connection", [](const commands::Call& c) -> commands::Reply {
    auto provider = provider_arg(c.args, "provider");
    auto model = c.args.get<std::string>("model");
    auto r = check_connection(provider, model, daily_gate(cloud_rules(c.state.vault_root()).requests_per_day));
    if (!r) return std::unexpected(to_dto(r.error()));
    return nullptr;
  });
}

}  // namespace nimbra::ki
