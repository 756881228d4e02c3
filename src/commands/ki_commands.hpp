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
// ki_chat_list, ki_chat_read, ki_chat_save, ki_chat_delete, ki_dictionary_words,
// ki_dictionary_add, read_image_data_url
void register_store_commands(commands::Table& t);
// ki_apple_available, read_document_text, ki_attachment_private
void register_bridge_commands(commands::Table& t);
// local_ai_catalog, local_ai_status, local_ai_uninstall, local_ai_install
void register_local_ai_commands(commands::Table& t);

}  // namespace nimbra::ki
