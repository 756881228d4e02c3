#pragma once
// The vault settings file `.nimbra/settings.json` and the opening of a vault.
//
// `VaultSettings` and its nested records are read strictly (a known key given
// twice, a missing required key or a value of the wrong JSON type fails the
// whole read; unknown keys are skipped and not kept) and written in their
// declared key order with per-record omission rules. `load_settings` and
// `save_settings` are the typed reader and writer that every settings command
// uses; `ensure_settings_complete` is the one pass that repairs, migrates and
// completes the file, run when a vault is opened.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nb_core/error.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/vault.hpp"
#include "settings/settings_reader.hpp"

namespace nimbra::vault_init {

using Json = nlohmann::ordered_json;
using nb_core::vault::VaultPaths;

inline constexpr uint32_t kCurrentVersion = 10;

std::string default_locale();  // "en"

// The five locales the program speaks.
bool is_supported_locale(std::string_view s);
// A language tag mapped onto one of them: its ASCII letters lower-cased, then
// the whole tag or the part before its first "-" ("de-AT" and "DE" give "de");
// nothing for any other tag ("pt-BR", "klingon", "../x").
std::optional<std::string> supported_locale(std::string_view tag);
std::string default_project_template_stem();  // "minimal"
std::string default_projects_view_mode();     // "spalten"
std::string default_editor_mode();            // "full"
std::string default_scan_trigger();           // "line-based"
std::string default_spell_mode();             // "inline"
std::string default_statusbar_mode();         // "verbose"

struct FolderSettings {
  std::string attachments = "Attachments";
  std::string notes = "Notes";
  bool operator==(const FolderSettings&) const = default;
};

struct TemplateSpec {
  bool create_markdown_file = false;
  std::string filename_template;
  std::string content;
  bool operator==(const TemplateSpec&) const = default;
};

struct ProjectTemplateSettings {
  TemplateSpec tasks;
  // The tasks file of a new project in the language `locale` (exactly "de",
  // "es", "fr" or "da"; every other value gives English).
  static ProjectTemplateSettings for_locale(std::string_view locale);
  bool operator==(const ProjectTemplateSettings&) const = default;
};

struct TemplateSettings {
  TemplateSpec new_area{false, "{name}.md", ""};
  ProjectTemplateSettings new_project = ProjectTemplateSettings::for_locale("en");
  std::string default_project_template = default_project_template_stem();
  bool operator==(const TemplateSettings&) const = default;
};

struct MigrationSettings {
  bool never_offer_para_migration = false;
  bool operator==(const MigrationSettings&) const = default;
};

struct SidebarCounterPrefs {
  bool inbox = true, today = true, contexts = true, projects = true, areas = true, single_actions = true,
       someday = true;
  bool operator==(const SidebarCounterPrefs&) const = default;
};

struct PinnedTab {
  Json view;  // any JSON value, null included
  bool operator==(const PinnedTab&) const = default;
};

enum class AttachmentDropOnConflict { Ask, Overwrite, KeepBoth, Skip };
std::string_view to_string(AttachmentDropOnConflict v);

struct LastSortByPrefs {
  std::string inbox = "dueDate";
  std::string single_actions = "dueDate";
  std::map<std::string, std::string> context_lists_by_tag;  // byte order of the tag
  bool operator==(const LastSortByPrefs&) const = default;
};

struct HideCompletedPrefs {
  bool inbox = false, context_lists = false, single_actions = false;
  bool operator==(const HideCompletedPrefs&) const = default;
};

struct DefaultSortByPrefs {
  std::string inbox = "dueDate";
  std::string single_actions = "dueDate";
  std::string context = "project";
  bool operator==(const DefaultSortByPrefs&) const = default;
};

struct ProjectUiState {
  std::optional<std::string> right_pane_section;
  std::vector<std::string> note_tabs;
  std::optional<std::string> active_note_tab_id;
  bool right_tile_pinned = false;
  std::optional<double> col_list_width;
  std::optional<double> col_right_width;
  bool is_default() const { return *this == ProjectUiState{}; }
  bool operator==(const ProjectUiState&) const = default;
};

struct KiSettings {
  std::string provider = "anthropic";
  std::string anthropic_model;
  std::string openai_model;
  std::string ollama_model;
  std::vector<std::string> scan_projects;
  std::string scan_trigger = default_scan_trigger();
  std::string spell_mode = default_spell_mode();
  bool statusbar_visible = true;
  std::string statusbar_mode = default_statusbar_mode();
  uint32_t requests_per_day = 500;
  bool exclude_sensitive = true;
  bool always_allow_edit = false;
  bool local_web_search = false;
  bool operator==(const KiSettings&) const = default;
};

struct UiPreferences {
  SidebarCounterPrefs sidebar_counters;
  std::vector<PinnedTab> pinned_tabs;
  uint32_t active_tab_index = 0;
  std::optional<Json> last_active_view;  // JSON null reads as none
  LastSortByPrefs last_sort_by;
  HideCompletedPrefs hide_completed;
  DefaultSortByPrefs default_sort_by;
  std::map<std::string, bool> tree_expanded_state;
  bool sidebar_collapsed = false;
  bool focus_toast_shown = false;
  AttachmentDropOnConflict attachment_drop_on_conflict = AttachmentDropOnConflict::Ask;
  bool keyboard_hints_enabled = true;
  std::string projects_view_mode = default_projects_view_mode();
  std::string editor_default_mode = default_editor_mode();
  bool simple_save_mode = false;
  bool prerelease_updates = false;
  bool reminders_two_way_auto_sync = false;
  std::vector<std::string> reminders_sync_excluded_contexts;
  std::map<std::string, ProjectUiState> project_ui_state;
  std::vector<std::string> spalten_column_order;
  KiSettings ki;
  bool operator==(const UiPreferences&) const = default;
};

struct BackgroundSpec {
  std::string ext;
  bool operator==(const BackgroundSpec&) const = default;
};

struct BackgroundsSettings {
  std::optional<BackgroundSpec> spalten, ziele, visionen;
  bool operator==(const BackgroundsSettings&) const = default;
};

struct VaultSettings {
  uint32_t version = kCurrentVersion;
  std::string locale = default_locale();
  VaultPaths paths;
  FolderSettings folders;
  TemplateSettings templates;
  UiPreferences ui;
  BackgroundsSettings backgrounds;
  MigrationSettings migration;
  bool operator==(const VaultSettings&) const = default;
};

// ---- JSON forms ----

// Each record as a JSON value, keys in declared order, with its omissions.
void to_json(Json& j, const FolderSettings& v);
void to_json(Json& j, const TemplateSpec& v);
void to_json(Json& j, const ProjectTemplateSettings& v);
void to_json(Json& j, const TemplateSettings& v);
void to_json(Json& j, const MigrationSettings& v);
void to_json(Json& j, const SidebarCounterPrefs& v);
void to_json(Json& j, const PinnedTab& v);
void to_json(Json& j, const LastSortByPrefs& v);
void to_json(Json& j, const HideCompletedPrefs& v);
void to_json(Json& j, const DefaultSortByPrefs& v);
void to_json(Json& j, const ProjectUiState& v);
void to_json(Json& j, const KiSettings& v);
void to_json(Json& j, const UiPreferences& v);
void to_json(Json& j, const BackgroundSpec& v);
void to_json(Json& j, const BackgroundsSettings& v);
void to_json(Json& j, const VaultSettings& v);

// Reading from text: the whole text is one JSON value read as VaultSettings;
// errors end with " at line L column C".
settings_reader::Read<VaultSettings> settings_from_text(std::string_view text);
// Reading from a parsed value: the same rules, errors without a position.
settings_reader::Read<VaultSettings> settings_from_json(const Json& j);
// A pinned tab from a command argument (same rules as in the file).
settings_reader::Read<PinnedTab> pinned_tab_from_json(const Json& j);

// The pretty text every writer of settings.json produces: two-space indent,
// keys in tree order, floats with a decimal point; no final line feed.
std::string pretty(const Json& tree);

// ---- the settings file ----

// `<root>/.nimbra/settings.json`, whatever the settings' own `meta_dir` says.
std::filesystem::path settings_path(const std::filesystem::path& root);

// The settings file's text, or none when there is no file. Error: "reading
// settings.json at {}: {}" when it cannot be read as UTF-8 text.
nb_core::Result<std::optional<std::string>> read_settings_text(const nb_core::VaultDir& vault,
                                                               const std::filesystem::path& path);

// "settings.json at {}: is not valid JSON; refusing to overwrite it with
// defaults", over `why`.
nb_core::Error not_valid_settings(const std::filesystem::path& path, std::string why);

// The strict reader. A missing file gives the defaults (nothing is written).
// Errors: those of `read_settings_text`, and `not_valid_settings` over the
// reader's message for bad syntax or shape.
nb_core::Result<VaultSettings> load_settings(const std::filesystem::path& root);

// Writes the typed record (dropping every key no record knows).
nb_core::Status save_settings(const std::filesystem::path& root, const VaultSettings& settings);

// Every writer of a settings.json goes through here: the atomic writer under
// one process-wide lock, because all writers of one file share its temporary
// sibling "settings.json.tmp".
nb_core::Status write_settings_file(const std::filesystem::path& path, std::string_view bytes);

// Held across every read-change-write of a settings.json (the commands and the
// repair pass of an opening), so a re-opening of the open vault never writes
// back a tree read before a command's change landed. Taken after the vault
// lock, never before it.
[[nodiscard]] std::unique_lock<std::mutex> lock_settings_updates();

// ---- repair and migration at opening ----

// The user's preferred language tag as the system reports it, or none. On
// Linux: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; the
// codeset and modifier are dropped and "_" becomes "-"; "C" and "POSIX" mean
// none.
std::optional<std::string> system_language_tag();

// The locale of a settings tree: its `locale` string mapped onto a supported
// one, else the system tag mapped the same way, else "en".
std::string detect_locale(const Json& current, const std::optional<std::string>& system_tag);

// Folder names of a new settings file in `locale`.
FolderSettings localized_folder_defaults(std::string_view locale);

// The default settings for `locale` as a JSON tree.
Json default_tree(std::string_view locale);

// Defaults merged under `current`: known keys first in declared order, unknown
// keys after them in their own order, at every depth; arrays never merged.
Json merge_missing(const Json& defaults, const Json& current);

// Copies an unparseable settings text aside (`broken_copy::keep`, beneath the
// vault) and logs; never fails.
void backup_broken_settings(const nb_core::VaultDir& vault, const std::filesystem::path& settings_file,
                            std::string_view raw, std::string_view reason);

// Changes one view in place: within "projects-active", mode "kanban" becomes
// "spalten" and "tree" becomes "projekt-liste".
void migrate_view_mode_v8_to_v9(Json& view);

// Brings a settings tree from `from_version` (0..9) to version 10, in place.
// `meta_dir` is the folder that holds the settings file.
nb_core::Status migrate_to_current(Json& root, uint32_t from_version, std::string_view locale,
                                   const std::filesystem::path& meta_dir);

// The repair pass run at every opening: creates, repairs, migrates and
// completes the settings file, writing it only when its text changes, and
// returns the record.
nb_core::Result<VaultSettings> ensure_settings_complete(const std::filesystem::path& settings_file);
// The same with the system language given (tests).
nb_core::Result<VaultSettings> ensure_settings_complete(const std::filesystem::path& settings_file,
                                                        const std::optional<std::string>& system_tag);

// ---- layout paths from the file ----

// `paths` come from a file in the vault: each one is checked before it is
// used on disk. A path that is absolute or holds ".." is replaced by the
// default layout's value for that key, with a warning.
VaultPaths checked_paths(const VaultPaths& paths);

// ---- opening ----

struct VaultStatus {
  std::filesystem::path root;
  std::filesystem::path meta_dir;
  std::filesystem::path index_db;
  bool created_meta_dir = false;
  bool created_settings = false;
  std::vector<std::string> seeded_paths;
};

// The index file name of a vault: 16 lower-case hex digits of the XXH3-64 hash
// of its canonical path (the path as given when it cannot be resolved), and
// ".sqlite".
std::string index_file_name(const std::filesystem::path& root);

// Prepares the folder and its index (meta folder, settings, templates, index
// set-up) without touching the application state.
nb_core::Result<VaultStatus> open_vault(const std::filesystem::path& root);

// ---- seeding ----

// Creates an empty file exclusively beneath the vault: true when created, false
// when any entry of that name exists; other failures "seeding {}: {}".
nb_core::Result<bool> create_empty_if_absent(const nb_core::VaultDir& vault, const std::filesystem::path& file);

// Creates the missing PARA folders and list files beneath the vault (a layout
// folder under a link leading out fails with the refusal); returns what it
// created.
nb_core::Result<std::vector<std::string>> seed_para_layout(const nb_core::VaultDir& vault, const VaultPaths& paths);

}  // namespace nimbra::vault_init
