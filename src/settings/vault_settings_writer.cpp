// The JSON forms of the settings records, as the file is written: keys in
// declared order, each record with its omissions.

#include "settings/vault_init.hpp"

namespace nimbra::vault_init {

namespace sr = settings_reader;

void to_json(Json& j, const FolderSettings& v) {
  // Starting from an empty object discards whatever j held and makes a record with no members
  // written come out as {} rather than null.
  j = Json::object();
  j["attachments"] = v.attachments;
  j["notes"] = v.notes;
}

void to_json(Json& j, const TemplateSpec& v) {
  j = Json::object();
  j["createMarkdownFile"] = v.create_markdown_file;
  j["filenameTemplate"] = v.filename_template;
  j["content"] = v.content;
}

void to_json(Json& j, const ProjectTemplateSettings& v) {
  j = Json::object();
  j["tasks"] = v.tasks;
}

void to_json(Json& j, const TemplateSettings& v) {
  j = Json::object();
  // The key spellings belong to the file format, not to the C++ names: these two are snake_case
  // while defaultProjectTemplate is camelCase, so renaming a member must leave its key alone.
  j["new_area"] = v.new_area;
  j["new_project"] = v.new_project;
  j["defaultProjectTemplate"] = v.default_project_template;
}

void to_json(Json& j, const MigrationSettings& v) {
  j = Json::object();
  j["neverOfferParaMigration"] = v.never_offer_para_migration;
}

void to_json(Json& j, const SidebarCounterPrefs& v) {
  j = Json::object();
  j["inbox"] = v.inbox;
  j["today"] = v.today;
  j["contexts"] = v.contexts;
  j["projects"] = v.projects;
  j["areas"] = v.areas;
  j["singleActions"] = v.single_actions;
  j["someday"] = v.someday;
}

void to_json(Json& j, const PinnedTab& v) {
  j = Json::object();
  j["view"] = v.view;
}

void to_json(Json& j, const LastSortByPrefs& v) {
  j = Json::object();
  j["inbox"] = v.inbox;
  j["singleActions"] = v.single_actions;
  // Filled separately and created as an object, so a record without tags still writes
  // contextListsByTag, as {}.
  Json tags = Json::object();
  for (const auto& [tag, sort] : v.context_lists_by_tag) sr::append_member(tags, tag, sort);
  j["contextListsByTag"] = std::move(tags);
}

void to_json(Json& j, const HideCompletedPrefs& v) {
  j = Json::object();
  j["inbox"] = v.inbox;
  j["contextLists"] = v.context_lists;
  j["singleActions"] = v.single_actions;
}

void to_json(Json& j, const DefaultSortByPrefs& v) {
  j = Json::object();
  j["inbox"] = v.inbox;
  j["singleActions"] = v.single_actions;
  j["context"] = v.context;
}

void to_json(Json& j, const ProjectUiState& v) {
  j = Json::object();
  // Members tested and then dereferenced are written whenever they are set, whatever their value:
  // a colListWidth set to 0 is kept, while an unset one leaves no key. With nothing set the result
  // is {}.
  if (v.right_pane_section) j["rightPaneSection"] = *v.right_pane_section;
  if (!v.note_tabs.empty()) j["noteTabs"] = v.note_tabs;
  if (v.active_note_tab_id) j["activeNoteTabId"] = *v.active_note_tab_id;
  // Written only as true. When the test fails the key is left out, so false never appears in the
  // file.
  if (v.right_tile_pinned) j["rightTilePinned"] = true;
  if (v.col_list_width) j["colListWidth"] = *v.col_list_width;
  if (v.col_right_width) j["colRightWidth"] = *v.col_right_width;
}

void to_json(Json& j, const KiSettings& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["anthropicModel"] = v.anthropic_model;
  j["openaiModel"] = v.openai_model;
  j["ollamaModel"] = v.ollama_model;
  // An empty list leaves no key here, unlike the other members of this record, which are written
  // even at their defaults.
  if (!v.scan_projects.empty()) j["scanProjects"] = v.scan_projects;
  j["scanTrigger"] = v.scan_trigger;
  j["spellMode"] = v.spell_mode;
  j["statusbarVisible"] = v.statusbar_visible;
  j["statusbarMode"] = v.statusbar_mode;
  j["requestsPerDay"] = v.requests_per_day;
  j["excludeSensitive"] = v.exclude_sensitive;
  j["alwaysAllowEdit"] = v.always_allow_edit;
  j["localWebSearch"] = v.local_web_search;
}

void to_json(Json& j, const UiPreferences& v) {
  j = Json::object();
  j["sidebarCounters"] = v.sidebar_counters;
  // Created as an array so that no pinned tabs gives [] and not null. Each push converts the tab
  // through its own to_json and keeps the order of the list.
  Json tabs = Json::array();
  for (const auto& t : v.pinned_tabs) tabs.push_back(t);
  j["pinnedTabs"] = std::move(tabs);
  j["activeTabIndex"] = v.active_tab_index;
  if (v.last_active_view) j["lastActiveView"] = *v.last_active_view;
  j["lastSortBy"] = v.last_sort_by;
  j["hideCompleted"] = v.hide_completed;
  j["defaultSortBy"] = v.default_sort_by;
  // An empty tree is still written as {}, whereas projectUiState below disappears when it has no
  // entries.
  Json tree = Json::object();
  for (const auto& [path, expanded] : v.tree_expanded_state) sr::append_member(tree, path, expanded);
  j["treeExpandedState"] = std::move(tree);
  j["sidebarCollapsed"] = v.sidebar_collapsed;
  j["focusToastShown"] = v.focus_toast_shown;
  // Stored as the text to_string gives, so changing that text changes the file format.
  j["attachmentDropOnConflict"] = std::string(to_string(v.attachment_drop_on_conflict));
  j["keyboardHintsEnabled"] = v.keyboard_hints_enabled;
  j["projectsViewMode"] = v.projects_view_mode;
  j["editorDefaultMode"] = v.editor_default_mode;
  j["simpleSaveMode"] = v.simple_save_mode;
  j["prereleaseUpdates"] = v.prerelease_updates;
  j["remindersTwoWayAutoSync"] = v.reminders_two_way_auto_sync;
  if (!v.reminders_sync_excluded_contexts.empty()) {
    j["remindersSyncExcludedContexts"] = v.reminders_sync_excluded_contexts;
  }
  if (!v.project_ui_state.empty()) {
    Json states = Json::object();
    // Json(state) runs the ProjectUiState overload. A project whose state has nothing set still
    // gets its entry, as "path": {}.
    for (const auto& [path, state] : v.project_ui_state) sr::append_member(states, path, Json(state));
    j["projectUiState"] = std::move(states);
  }
  if (!v.spalten_column_order.empty()) j["spaltenColumnOrder"] = v.spalten_column_order;
  j["ki"] = v.ki;
}

void to_json(Json& j, const BackgroundSpec& v) {
  j = Json::object();
  j["ext"] = v.ext;
}

void to_json(Json& j, const BackgroundsSettings& v) {
  // Only the backgrounds that are set get a key. The caller writes the record regardless, so
  // having none shows as "backgrounds": {}.
  j = Json::object();
  if (v.spalten) j["spalten"] = *v.spalten;
  if (v.ziele) j["ziele"] = *v.ziele;
  if (v.visionen) j["visionen"] = *v.visionen;
}

void to_json(Json& j, const VaultSettings& v) {
  j = Json::object();
  // The version is copied as the record carries it; nothing here raises it.
  j["version"] = v.version;
  j["locale"] = v.locale;
  // The form of paths comes from nb_core::vault, so its keys and omissions are decided there; the
  // finished value is moved in whole.
  Json paths;
  nb_core::vault::to_json(paths, v.paths);
  j["paths"] = std::move(paths);
  j["folders"] = v.folders;
  j["templates"] = v.templates;
  j["ui"] = v.ui;
  j["backgrounds"] = v.backgrounds;
  j["migration"] = v.migration;
}

// Indents by two spaces per level and adds no final newline. By default dump throws on a string
// that is not valid UTF-8, so a caller must be ready for that before it has any text to write.
std::string pretty(const Json& tree) { return tree.dump(2); }

}  // namespace nimbra::vault_init
