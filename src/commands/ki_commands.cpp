/*
 * Fills one command table with the assistant's commands by handing that same table to each
 * module's register function in turn.
 */
#include "commands/ki_commands.hpp"

#include "commands/registry.hpp"

namespace nimbra::commands {

void register_ki_commands(Table& t) {
  ki::register_key_commands(t);
  ki::register_check_connection(t);
  ki::register_chat_commands(t);
  ki::register_agent_command(t);
  ki::register_cc_engine_command(t);
  ki::register_store_commands(t);
  ki::register_bridge_commands(t);
  ki::register_local_ai_commands(t);
}

}  // namespace nimbra::commands
