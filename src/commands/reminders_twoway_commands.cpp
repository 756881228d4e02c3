// reminders_sync_now: the two-way run, its summary as the reply.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "reminders/reminders_twoway_run.hpp"

namespace nimbra::commands {

void register_reminders_twoway_commands(Table& t) {
  t.add("reminders_sync_now", [](const Call& c) -> Reply {
    auto summary = reminders_twoway_run::run(c.state, c.app);
    if (!summary) return std::unexpected(nlohmann::ordered_json(summary.error()));
    return reminders_twoway_run::to_json(*summary);
  });
}

}  // namespace nimbra::commands
