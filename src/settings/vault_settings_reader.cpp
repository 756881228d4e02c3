// The strict reader of the settings records: a known key given twice, a
// missing required key or a value of the wrong JSON type fails the whole
// read; unknown keys are skipped.

#include "settings/vault_init.hpp"

#include <fmt/format.h>

namespace nimbra::vault_init {

using settings_reader::Node;
using settings_reader::Pointer;
using settings_reader::Read;
using settings_reader::ReadError;
using settings_reader::RecordReader;
namespace sr = settings_reader;

namespace {

// Assigns the result of a reader to `out`, or returns its error.
#define NB_READ_INTO(out, expr)                             \
  do {                                                      \
    auto r_ = (expr);                                       \
    if (!r_) return std::unexpected(std::move(r_.error())); \
    out = std::move(*r_);                                   \
  } while (0)

// Turns a parsed settings tree into the typed record, with one function per nested record,
// starting from read_settings. A record reader begins with a default-constructed value, lets
// RecordReader hand it the listed keys, then demands its required ones, if it has some, so an
// absent optional key leaves the initial value in place. A Pointer travels down with the nodes and
// ends up in the error, where the repair at opening uses it to find the value to reset. The first
// error normally ends the read; while a CollectErrors object is alive, errors are gathered and
// reading goes on.
Read<FolderSettings> read_folders(const Node& n, const Pointer& at) {
  FolderSettings v;
  RecordReader r(n, at, "FolderSettings");
  auto ok = r.fields({"attachments", "notes"}, [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
    // The macro returns from this lambda, not from read_folders, so a bad value comes back through
    // `ok`.
    if (k == "attachments") NB_READ_INTO(v.attachments, sr::read_string(x, p));
    if (k == "notes") NB_READ_INTO(v.notes, sr::read_string(x, p));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // Runs only once the present keys have read well, so a value of the wrong type is reported ahead
  // of an absent key. load_settings does not merge the defaults in first, so there an object with
  // only `attachments` fails here.
  if (auto req = r.require({"attachments", "notes"}); !req) return std::unexpected(std::move(req.error()));
  return v;
}

Read<TemplateSpec> read_template_spec(const Node& n, const Pointer& at) {
  TemplateSpec v;
  RecordReader r(n, at, "TemplateSpec");
  auto ok = r.fields({"createMarkdownFile", "filenameTemplate", "content"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       if (k == "createMarkdownFile") NB_READ_INTO(v.create_markdown_file, sr::read_bool(x, p));
                       if (k == "filenameTemplate") NB_READ_INTO(v.filename_template, sr::read_string(x, p));
                       if (k == "content") NB_READ_INTO(v.content, sr::read_string(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // `content` is demanded even when `createMarkdownFile` is false: a spec is taken whole or
  // refused.
  if (auto req = r.require({"createMarkdownFile", "filenameTemplate", "content"}); !req) {
    return std::unexpected(std::move(req.error()));
  }
  return v;
}

// A block in the old shape, with `content` directly under it and no `tasks`, fails on the required
// key; migrate_to_current rewrites such a block for versions up to 2 before the pass at opening
// reads it. An old `note` beside `tasks` is skipped as unknown.
Read<ProjectTemplateSettings> read_project_template(const Node& n, const Pointer& at) {
  ProjectTemplateSettings v;
  RecordReader r(n, at, "ProjectTemplateSettings");
  auto ok = r.fields({"tasks"}, [&](std::string_view, const Node& x, const Pointer& p) -> Read<void> {
    NB_READ_INTO(v.tasks, read_template_spec(x, p));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto req = r.require({"tasks"}); !req) return std::unexpected(std::move(req.error()));
  return v;
}

Read<TemplateSettings> read_templates(const Node& n, const Pointer& at) {
  TemplateSettings v;
  RecordReader r(n, at, "TemplateSettings");
  auto ok = r.fields({"new_area", "new_project", "defaultProjectTemplate"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       if (k == "new_area") NB_READ_INTO(v.new_area, read_template_spec(x, p));
                       if (k == "new_project") NB_READ_INTO(v.new_project, read_project_template(x, p));
                       if (k == "defaultProjectTemplate")
                         NB_READ_INTO(v.default_project_template, sr::read_string(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // `defaultProjectTemplate` may be absent: the record then keeps the value it was constructed
  // with, while the two template blocks must be there.
  if (auto req = r.require({"new_area", "new_project"}); !req) return std::unexpected(std::move(req.error()));
  return v;
}

// No key is required, so an empty object reads as the default record.
Read<MigrationSettings> read_migration(const Node& n, const Pointer& at) {
  MigrationSettings v;
  RecordReader r(n, at, "MigrationSettings");
  auto ok = r.fields({"neverOfferParaMigration"}, [&](std::string_view, const Node& x, const Pointer& p) -> Read<void> {
    NB_READ_INTO(v.never_offer_para_migration, sr::read_bool(x, p));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return v;
}

// Checks only that the paths are strings. Whether a path is acceptable as a relative one is
// decided by checked_paths, which swaps a refused path for its default.
Read<VaultPaths> read_paths(const Node& n, const Pointer& at) {
  VaultPaths v;
  RecordReader r(n, at, "VaultPaths");
  auto ok = r.fields({"inbox", "projects", "areas", "someday_file", "someday_dir", "resources", "archive",
                      "single_actions", "meta_dir", "backups_dir"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       // kPathFields pairs each key with a member pointer, so one loop serves all
                       // the fields. A new path needs its name in that table and in both lists
                       // here: a key that is only in the lists would be accepted and its value
                       // dropped.
                       for (const auto& [name, field] : nb_core::vault::kPathFields) {
                         if (name == k) NB_READ_INTO(v.*field, sr::read_string(x, p));
                       }
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto req = r.require({"inbox", "projects", "areas", "someday_file", "someday_dir", "resources", "archive",
                            "single_actions", "meta_dir", "backups_dir"});
      !req) {
    return std::unexpected(std::move(req.error()));
  }
  return v;
}

Read<SidebarCounterPrefs> read_sidebar_counters(const Node& n, const Pointer& at) {
  SidebarCounterPrefs v;
  RecordReader r(n, at, "SidebarCounterPrefs");
  auto ok = r.fields({"inbox", "today", "contexts", "projects", "areas", "singleActions", "someday"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       // The last branch takes whatever key is left, which is `someday` as long as
                       // the list above and these branches agree; a key added to the list alone
                       // would overwrite that counter.
                       bool* f = k == "inbox"           ? &v.inbox
                                 : k == "today"         ? &v.today
                                 : k == "contexts"      ? &v.contexts
                                 : k == "projects"      ? &v.projects
                                 : k == "areas"         ? &v.areas
                                 : k == "singleActions" ? &v.single_actions
                                                        : &v.someday;
                       NB_READ_INTO(*f, sr::read_bool(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // `today` is the one key not demanded, so an object without it still reads and keeps the
  // record's initial value for it.
  if (auto req = r.require({"inbox", "contexts", "projects", "areas", "singleActions", "someday"}); !req) {
    return std::unexpected(std::move(req.error()));
  }
  return v;
}

// The view is kept as untyped JSON, so view types and members unknown to this reader survive the
// read. Its content is not checked here, which is why the lambda ignores both the key and the
// pointer.
Read<PinnedTab> read_pinned_tab(const Node& n, const Pointer& at) {
  PinnedTab v;
  RecordReader r(n, at, "PinnedTab");
  auto ok = r.fields({"view"}, [&](std::string_view, const Node& x, const Pointer&) -> Read<void> {
    v.view = sr::to_json(x);
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto req = r.require({"view"}); !req) return std::unexpected(std::move(req.error()));
  return v;
}

Read<AttachmentDropOnConflict> read_drop_policy(const Node& n, const Pointer& at) {
  if (n.kind != Node::Kind::String) return std::unexpected(sr::invalid_type(n, at, "variant identifier"));
  // The match is exact: "keepBoth" is found, "keepboth" is refused. An enumerator left out of this
  // list would not be read back, so a new one belongs here, in to_string and in the message below.
  for (auto v : {AttachmentDropOnConflict::Ask, AttachmentDropOnConflict::Overwrite, AttachmentDropOnConflict::KeepBoth,
                 AttachmentDropOnConflict::Skip}) {
    if (n.text == to_string(v)) return v;
  }
  return std::unexpected(sr::error_at(
      n, at, fmt::format("unknown variant `{}`, expected one of `ask`, `overwrite`, `keepBoth`, `skip`", n.text)));
}

Read<LastSortByPrefs> read_last_sort_by(const Node& n, const Pointer& at) {
  LastSortByPrefs v;
  RecordReader r(n, at, "LastSortByPrefs");
  auto ok = r.fields({"inbox", "singleActions", "contextListsByTag"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       if (k == "inbox") NB_READ_INTO(v.inbox, sr::read_string(x, p));
                       if (k == "singleActions") NB_READ_INTO(v.single_actions, sr::read_string(x, p));
                       if (k == "contextListsByTag") {
                         NB_READ_INTO(v.context_lists_by_tag, sr::read_map<std::string>(x, p, sr::read_string));
                       }
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // `contextListsByTag` may be absent. An old `contextLists` member is an unknown key and is
  // skipped here; migrate_to_current removes it from the tree for versions up to 3.
  if (auto req = r.require({"inbox", "singleActions"}); !req) return std::unexpected(std::move(req.error()));
  return v;
}

Read<HideCompletedPrefs> read_hide_completed(const Node& n, const Pointer& at) {
  HideCompletedPrefs v;
  RecordReader r(n, at, "HideCompletedPrefs");
  auto ok = r.fields({"inbox", "contextLists", "singleActions"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       // Selects the target by address, so the type check is written once; what is
                       // neither `inbox` nor `contextLists` goes to single_actions.
                       bool* f = k == "inbox" ? &v.inbox : k == "contextLists" ? &v.context_lists : &v.single_actions;
                       NB_READ_INTO(*f, sr::read_bool(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // With {"inbox": true} alone the read fails, for a partial object is not completed here; at
  // opening, merge_missing has already added the keys that the defaults hold.
  if (auto req = r.require({"inbox", "contextLists", "singleActions"}); !req) {
    return std::unexpected(std::move(req.error()));
  }
  return v;
}

Read<DefaultSortByPrefs> read_default_sort_by(const Node& n, const Pointer& at) {
  DefaultSortByPrefs v;
  RecordReader r(n, at, "DefaultSortByPrefs");
  auto ok = r.fields({"inbox", "singleActions", "context"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       // The sort names are not compared with a list of known ones, so code that
                       // uses them must cope with an unfamiliar string.
                       std::string* f = k == "inbox" ? &v.inbox : k == "singleActions" ? &v.single_actions : &v.context;
                       NB_READ_INTO(*f, sr::read_string(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto req = r.require({"inbox", "singleActions", "context"}); !req) {
    return std::unexpected(std::move(req.error()));
  }
  return v;
}

// Every key is optional, which matters to the repair at opening: a bad `colListWidth` in one
// project's entry can be removed by itself, and the entry still reads with the rest of its state.
Read<ProjectUiState> read_project_ui_state(const Node& n, const Pointer& at) {
  ProjectUiState v;
  RecordReader r(n, at, "ProjectUiState");
  auto ok =
      r.fields({"rightPaneSection", "noteTabs", "activeNoteTabId", "rightTilePinned", "colListWidth", "colRightWidth"},
               [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                 if (k == "rightPaneSection") NB_READ_INTO(v.right_pane_section, sr::read_opt_string(x, p));
                 if (k == "noteTabs") NB_READ_INTO(v.note_tabs, sr::read_string_list(x, p));
                 if (k == "activeNoteTabId") NB_READ_INTO(v.active_note_tab_id, sr::read_opt_string(x, p));
                 if (k == "rightTilePinned") NB_READ_INTO(v.right_tile_pinned, sr::read_bool(x, p));
                 if (k == "colListWidth") NB_READ_INTO(v.col_list_width, sr::read_opt_f64(x, p));
                 if (k == "colRightWidth") NB_READ_INTO(v.col_right_width, sr::read_opt_f64(x, p));
                 return {};
               });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return v;
}

// Every key is optional, so a block that lacks some of them still reads. The provider, model and
// mode names are taken as plain strings, with no check against known values.
Read<KiSettings> read_ki(const Node& n, const Pointer& at) {
  KiSettings v;
  RecordReader r(n, at, "KiSettings");
  auto ok = r.fields(
      {"provider", "anthropicModel", "openaiModel", "ollamaModel", "scanProjects", "scanTrigger", "spellMode",
       "statusbarVisible", "statusbarMode", "requestsPerDay", "excludeSensitive", "alwaysAllowEdit", "localWebSearch"},
      [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
        if (k == "provider") NB_READ_INTO(v.provider, sr::read_string(x, p));
        if (k == "anthropicModel") NB_READ_INTO(v.anthropic_model, sr::read_string(x, p));
        if (k == "openaiModel") NB_READ_INTO(v.openai_model, sr::read_string(x, p));
        if (k == "ollamaModel") NB_READ_INTO(v.ollama_model, sr::read_string(x, p));
        if (k == "scanProjects") NB_READ_INTO(v.scan_projects, sr::read_string_list(x, p));
        if (k == "scanTrigger") NB_READ_INTO(v.scan_trigger, sr::read_string(x, p));
        if (k == "spellMode") NB_READ_INTO(v.spell_mode, sr::read_string(x, p));
        if (k == "statusbarVisible") NB_READ_INTO(v.statusbar_visible, sr::read_bool(x, p));
        if (k == "statusbarMode") NB_READ_INTO(v.statusbar_mode, sr::read_string(x, p));
        if (k == "requestsPerDay") NB_READ_INTO(v.requests_per_day, sr::read_u32(x, p));
        if (k == "excludeSensitive") NB_READ_INTO(v.exclude_sensitive, sr::read_bool(x, p));
        if (k == "alwaysAllowEdit") NB_READ_INTO(v.always_allow_edit, sr::read_bool(x, p));
        if (k == "localWebSearch") NB_READ_INTO(v.local_web_search, sr::read_bool(x, p));
        return {};
      });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return v;
}

Read<std::vector<PinnedTab>> read_pinned_tabs(const Node& n, const Pointer& at) {
  if (n.kind != Node::Kind::Array) return std::unexpected(sr::invalid_type(n, at, "a sequence"));
  std::vector<PinnedTab> out;
  for (size_t i = 0; i < n.items.size(); ++i) {
    // The pointer gains the position in the list, so an error in the third tab carries index 2 and
    // the repair can act on that element alone.
    auto t = read_pinned_tab(n.items[i], at / i);
    if (!t) {
      // With a collector active the bad tab is recorded and left out, and the loop goes on to find
      // further ones. `out` is then shorter than the list, which does not matter at opening: the
      // collecting pass discards its result, and the tree is read again after the resets.
      if (sr::CollectErrors::take(t.error())) continue;
      return std::unexpected(std::move(t.error()));
    }
    out.push_back(std::move(*t));
  }
  return out;
}

// No key is required, so `{}` gives the default preferences; nested objects that are present still
// apply their own required keys. A new preference needs its name in the list and a matching line
// in the lambda, otherwise its value is skipped or dropped.
Read<UiPreferences> read_ui(const Node& n, const Pointer& at) {
  UiPreferences v;
  RecordReader r(n, at, "UiPreferences");
  auto ok = r.fields({"sidebarCounters",
                      "pinnedTabs",
                      "activeTabIndex",
                      "lastActiveView",
                      "lastSortBy",
                      "hideCompleted",
                      "defaultSortBy",
                      "treeExpandedState",
                      "sidebarCollapsed",
                      "focusToastShown",
                      "attachmentDropOnConflict",
                      "keyboardHintsEnabled",
                      "projectsViewMode",
                      "editorDefaultMode",
                      "simpleSaveMode",
                      "prereleaseUpdates",
                      "remindersTwoWayAutoSync",
                      "remindersSyncExcludedContexts",
                      "projectUiState",
                      "spaltenColumnOrder",
                      "ki"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       if (k == "sidebarCounters") NB_READ_INTO(v.sidebar_counters, read_sidebar_counters(x, p));
                       if (k == "pinnedTabs") NB_READ_INTO(v.pinned_tabs, read_pinned_tabs(x, p));
                       // Only the number itself is checked, not whether it lies within
                       // pinned_tabs, so code that uses the index has to check the range.
                       if (k == "activeTabIndex") NB_READ_INTO(v.active_tab_index, sr::read_u32(x, p));
                       if (k == "lastActiveView") {
                         // Null means no stored view and empties the field; without this branch a
                         // JSON null would be stored as if it were a view. Other values are kept
                         // untyped, as in a pinned tab.
                         if (x.kind == Node::Kind::Null) {
                           v.last_active_view.reset();
                         } else {
                           v.last_active_view = sr::to_json(x);
                         }
                       }
                       if (k == "lastSortBy") NB_READ_INTO(v.last_sort_by, read_last_sort_by(x, p));
                       if (k == "hideCompleted") NB_READ_INTO(v.hide_completed, read_hide_completed(x, p));
                       if (k == "defaultSortBy") NB_READ_INTO(v.default_sort_by, read_default_sort_by(x, p));
                       if (k == "treeExpandedState")
                         NB_READ_INTO(v.tree_expanded_state, sr::read_map<bool>(x, p, sr::read_bool));
                       if (k == "sidebarCollapsed") NB_READ_INTO(v.sidebar_collapsed, sr::read_bool(x, p));
                       if (k == "focusToastShown") NB_READ_INTO(v.focus_toast_shown, sr::read_bool(x, p));
                       if (k == "attachmentDropOnConflict")
                         NB_READ_INTO(v.attachment_drop_on_conflict, read_drop_policy(x, p));
                       if (k == "keyboardHintsEnabled") NB_READ_INTO(v.keyboard_hints_enabled, sr::read_bool(x, p));
                       if (k == "projectsViewMode") NB_READ_INTO(v.projects_view_mode, sr::read_string(x, p));
                       if (k == "editorDefaultMode") NB_READ_INTO(v.editor_default_mode, sr::read_string(x, p));
                       if (k == "simpleSaveMode") NB_READ_INTO(v.simple_save_mode, sr::read_bool(x, p));
                       if (k == "prereleaseUpdates") NB_READ_INTO(v.prerelease_updates, sr::read_bool(x, p));
                       if (k == "remindersTwoWayAutoSync")
                         NB_READ_INTO(v.reminders_two_way_auto_sync, sr::read_bool(x, p));
                       if (k == "remindersSyncExcludedContexts") {
                         NB_READ_INTO(v.reminders_sync_excluded_contexts, sr::read_string_list(x, p));
                       }
                       if (k == "projectUiState") {
                         NB_READ_INTO(v.project_ui_state, sr::read_map<ProjectUiState>(x, p, read_project_ui_state));
                       }
                       if (k == "spaltenColumnOrder") NB_READ_INTO(v.spalten_column_order, sr::read_string_list(x, p));
                       if (k == "ki") NB_READ_INTO(v.ki, read_ki(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return v;
}

Read<std::optional<BackgroundSpec>> read_background(const Node& n, const Pointer& at) {
  // Null is a successful read of no background, told apart from an error by the explicit empty
  // optional. An object must have `ext`, so `{}` is refused.
  if (n.kind == Node::Kind::Null) return std::optional<BackgroundSpec>();
  BackgroundSpec v;
  RecordReader r(n, at, "BackgroundSpec");
  auto ok = r.fields({"ext"}, [&](std::string_view, const Node& x, const Pointer& p) -> Read<void> {
    NB_READ_INTO(v.ext, sr::read_string(x, p));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto req = r.require({"ext"}); !req) return std::unexpected(std::move(req.error()));
  return std::optional<BackgroundSpec>(std::move(v));
}

Read<BackgroundsSettings> read_backgrounds(const Node& n, const Pointer& at) {
  BackgroundsSettings v;
  RecordReader r(n, at, "BackgroundsSettings");
  auto ok = r.fields({"spalten", "ziele", "visionen"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       // The target is an optional, so a null in the file clears it, while an
                       // absent key leaves it at its initial value. `visionen` is the branch for
                       // the remaining key.
                       auto* f = k == "spalten" ? &v.spalten : k == "ziele" ? &v.ziele : &v.visionen;
                       NB_READ_INTO(*f, read_background(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return v;
}

// Reads the root with an empty Pointer, so places in errors are counted from the top of the tree.
// Only `version` is demanded, and its number is not compared with the current one: migration is
// done by the pass at opening, on the JSON tree, before this runs. Through load_settings a file is
// read in whatever version it has.
Read<VaultSettings> read_settings(const Node& n) {
  VaultSettings v;
  Pointer at;
  RecordReader r(n, at, "VaultSettings");
  auto ok = r.fields({"version", "locale", "paths", "folders", "templates", "ui", "backgrounds", "migration"},
                     [&](std::string_view k, const Node& x, const Pointer& p) -> Read<void> {
                       if (k == "version") NB_READ_INTO(v.version, sr::read_u32(x, p));
                       if (k == "locale") {
                         // The locale names template files and picks texts: only a supported one is used.
                         NB_READ_INTO(v.locale, sr::read_string(x, p));
                         // An unsupported string is no error: "de-AT" gives "de", while "it"
                         // matches nothing and gives "en". This changes the record only; the pass
                         // at opening corrects the stored locale itself, before the merge.
                         v.locale = supported_locale(v.locale).value_or(default_locale());
                       }
                       if (k == "paths") NB_READ_INTO(v.paths, read_paths(x, p));
                       if (k == "folders") NB_READ_INTO(v.folders, read_folders(x, p));
                       if (k == "templates") NB_READ_INTO(v.templates, read_templates(x, p));
                       if (k == "ui") NB_READ_INTO(v.ui, read_ui(x, p));
                       if (k == "backgrounds") NB_READ_INTO(v.backgrounds, read_backgrounds(x, p));
                       if (k == "migration") NB_READ_INTO(v.migration, read_migration(x, p));
                       return {};
                     });
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto req = r.require({"version"}); !req) return std::unexpected(std::move(req.error()));
  return v;
}

#undef NB_READ_INTO

}  // namespace

// Reads the parsed nodes directly instead of going through Json, whose objects hold a key once, so
// a key given twice in the text can still be noticed.
Read<VaultSettings> settings_from_text(std::string_view text) {
  auto node = sr::parse(text);
  // Text that does not parse has no place in a tree to point at, hence the empty pointer; the
  // message carries the cause.
  if (!node) return std::unexpected(ReadError{std::move(node.error()), Pointer()});
  return read_settings(*node);
}

// The pass at opening calls this on the merged tree, and again after each round of resets.
Read<VaultSettings> settings_from_json(const Json& j) { return read_settings(sr::from_json(j)); }

// Places in errors start at the tab itself, as there is no surrounding list here.
Read<PinnedTab> pinned_tab_from_json(const Json& j) { return read_pinned_tab(sr::from_json(j), Pointer()); }

}  // namespace nimbra::vault_init
