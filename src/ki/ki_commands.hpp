#pragma once
// Registration of the assistant's commands, one function per module.

namespace nimbra::commands {
class Table;
}

namespace nimbra::ki {

void register_key_commands(commands::Table& t);         // ki_store_key, ki_delete_key, ki_has_key
void register_check_connection(commands::Table& t);     // ki_check_connection
void register_chat_commands(commands::Table& t);        // ki_send_message, ki_cancel
void register_agent_command(commands::Table& t);        // ki_agent_message
void register_cc_engine_command(commands::Table& t);    // ki_cc_engine_available

}  // namespace nimbra::ki
