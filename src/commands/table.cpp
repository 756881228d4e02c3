/*
 * Passes one empty Table by reference through the register functions of the command groups, one
 * after the other, and returns it filled. The groups under ki and the vault commands end up side
 * by side in the same table.
 */
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"

namespace nimbra::commands {

// Nothing else here fills the table, so a new command group needs its own call in this list before
// its commands can be found in the result.
Table build_table() {
  Table t;
  register_state_commands(t);
  register_shell_commands(t);
  ki::register_key_commands(t);
  ki::register_check_connection(t);
  ki::register_chat_commands(t);
  ki::register_agent_command(t);
  ki::register_cc_engine_command(t);
  ki::register_store_commands(t);
  ki::register_bridge_commands(t);
  ki::register_local_ai_commands(t);
  register_menu_commands(t);
  register_metadata_commands(t);
  register_journal_commands(t);
  register_desktop_commands(t);
  register_path_commands(t);
  register_tree_commands(t);
  register_file_commands(t);
  register_note_io_commands(t);
  register_frontmatter_commands(t);
  register_task_move_commands(t);
  register_task_query_commands(t);
  register_index_commands(t);
  register_scan_commands(t);
  register_settings_commands(t);
  register_open_vault(t);
  register_trash_commands(t);
  register_tag_commands(t);
  register_rename_commands(t);
  register_recovery_commands(t);
  register_template_commands(t);
  register_import_commands(t);
  register_export_commands(t);
  register_reminders_bridge_commands(t);
  register_reminders_sync_commands(t);
  register_reminders_twoway_commands(t);
  register_background_commands(t);
  return t;
}

}  // namespace nimbra::commands
