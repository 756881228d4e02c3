#pragma once
// One `register_*` function per command group, each in the file of this folder
// named after its group; build_table calls them all.

namespace nimbra::commands {

class Table;

void register_state_commands(Table& t);  // close_vault, vault_at_path
void register_shell_commands(
    Table& t);  // app_info, get_last_vault, open_external_url, take_pending_open_files, take_pending_vault
void register_menu_commands(Table& t);      // set_app_menu_locale
void register_metadata_commands(Table& t);  // task order, tag metadata, area colours
void register_journal_commands(Table& t);   // journal_write/clear/list_pending/recover
void register_desktop_commands(Table& t);   // reveal_in_finder, open_*, cloud_dir_link
void register_path_commands(Table& t);      // resolve_vault_path
void register_tree_commands(Table& t);      // list_tree
void register_note_io_commands(
    Table& t);  // read_file_content, read_file_with_hash, read_file_content_peek, write_file_content
void register_file_commands(Table& t);         // create_file, create_folder, duplicate_file, path_exists
void register_frontmatter_commands(Table& t);  // read_frontmatter_field, write_frontmatter_field
void register_task_move_commands(Table& t);    // move_task_line
void register_task_query_commands(Table& t);   // the eight task queries
void register_index_commands(Table& t);        // indexed files, full text, backlinks
void register_scan_commands(Table& t);         // scan_vault
void register_settings_commands(Table& t);     // settings reply, patch, UI state setters, seeding, folder choice
void register_open_vault(Table& t);            // open_vault
void register_tag_commands(Table& t);          // rename_tag, delete_tag
void register_trash_commands(Table& t);        // delete_to_trash, delete_task_to_trash, restore_from_trash, list_trash
void register_rename_commands(Table& t);       // move_path_to, rename_path, rename_area, rename_project
void register_recovery_commands(Table& t);     // list_incomplete_operations, resolve_incomplete_operation
void register_template_commands(Table& t);     // project templates, areas and projects, migration to PARA
// import_external_file, remove_empty_dir, delete_area_from_projects, delete_to_os_trash
void register_import_commands(Table& t);
void register_export_commands(Table& t);            // export_document
void register_reminders_bridge_commands(Table& t);  // reminders_auth_status, _request_access, _change_token
void register_reminders_sync_commands(Table& t);    // reminders_mirror_now, reminders_assign_block_ids
void register_reminders_twoway_commands(Table& t);  // reminders_sync_now
// unsplash_search, unsplash_download, unsplash_store_key, import_background,
// clear_background, read_background_meta
void register_background_commands(Table& t);

}  // namespace nimbra::commands

// The assistant's command groups, in the namespace of the assistant's code.
namespace nimbra::ki {

void register_key_commands(commands::Table& t);       // ki_store_key, ki_delete_key, ki_has_key
void register_check_connection(commands::Table& t);   // ki_check_connection
void register_chat_commands(commands::Table& t);      // ki_send_message, ki_cancel
void register_agent_command(commands::Table& t);      // ki_agent_message
void register_cc_engine_command(commands::Table& t);  // ki_cc_engine_available
// ki_chat_list, ki_chat_read, ki_chat_save, ki_chat_delete, ki_dictionary_words,
// ki_dictionary_add, read_image_data_url
void register_store_commands(commands::Table& t);
// ki_apple_available, read_document_text, ki_attachment_private
void register_bridge_commands(commands::Table& t);
// local_ai_catalog, local_ai_status, local_ai_uninstall, local_ai_install
void register_local_ai_commands(commands::Table& t);

}  // namespace nimbra::ki
