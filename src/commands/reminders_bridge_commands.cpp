// The access status and change token of the desktop's task store.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "reminders/reminders_bridge.hpp"

namespace nimbra::commands {

void register_reminders_bridge_commands(Table& t) {
  namespace rb = reminders_bridge;
  t.add("reminders_auth_status", [](const Call&) -> Reply {
    // Status words come from status_word here and in reminders_request_access, so the page reads
    // one vocabulary from both commands.
    return nlohmann::ordered_json(std::string(rb::status_word(rb::read_status(*rb::store()))));
  });
  t.add("reminders_request_access", [](const Call&) -> Reply {
    auto s = rb::store()->request_access();
    // A failed request puts its error text in the error reply; a status, whatever it says, is a
    // normal reply.
    if (!s) return std::unexpected(nlohmann::ordered_json(s.error()));
    return nlohmann::ordered_json(std::string(rb::status_word(*s)));
  });
  t.add("reminders_change_token",
        [](const Call&) -> Reply { return nlohmann::ordered_json(rb::store()->change_token()); });
}

}  // namespace nimbra::commands
