// The page's view state in the vault settings: the settings reply, the patch,
// the typed setters, the project pane and list sorting commands, the seeding
// of the PARA layout and the choice of a vault folder.
//
// Every typed setter is one read-change-write of the typed record under the
// vault lock: it fails on a settings file it cannot read instead of
// overwriting it, and its write drops members no record knows.

#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/settings_patch.hpp"
#include "commands/strict_args.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/unicode.hpp"
#include "settings/vault_init.hpp"

namespace nimbra::commands {
namespace {

using vault_init::Json;
using vault_init::VaultSettings;

// Loads the typed settings, applies `change` and saves them. `change` may
// refuse with a message (returned as the reply), in which case nothing is written.
template <class Change>
Reply change_settings(const Call& c, Change&& change) {
  return c.state.with_vault([&](OpenVault& v) -> Reply {
    // Kept in a named variable so that it lasts until the save is done. Released earlier, a second
    // change could load the same old settings, and the later save would undo the first.
    auto updating = vault_init::lock_settings_updates();
    auto settings = vault_init::load_settings(v.root);
    if (!settings) return std::unexpected(err(settings.error()));
    // The change works on a loaded copy. A refusal returns before the save, so whatever it had
    // already altered goes away with that copy.
    if (std::optional<std::string> refused = change(*settings))
      return std::unexpected(nlohmann::ordered_json(*refused));
    if (auto st = vault_init::save_settings(v.root, *settings); !st) return std::unexpected(err(st.error()));
    return nlohmann::ordered_json(nullptr);
  });
}

// The entry of `folder` in projectUiState, changed by `change`; an entry back
// at its defaults leaves the map.
template <class Change>
Reply change_project_state(const Call& c, std::string folder, Change&& change) {
  return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
    auto& map = s.ui.project_ui_state;
    // Creates the entry when the folder has none. The check below removes it again if the change
    // left it at its defaults, so a setter that changes nothing adds no member.
    auto& entry = map[folder];
    change(entry);
    if (map[folder].is_default()) map.erase(folder);
    return std::nullopt;
  });
}

// An argument that must be a JSON number (or null / missing, for none).
std::optional<double> opt_number_arg(const Args& args, std::string_view key) {
  auto v = args.opt<nlohmann::ordered_json>(key);
  if (!v) return std::nullopt;
  // No conversion from text: the string "300" is refused, while the integer 300 is a number and
  // comes back as 300.0.
  if (!v->is_number()) throw ArgError(std::string(key), "invalid type: expected f64 (got " + describe_value(*v) + ")");
  return v->get<double>();
}

// One bad element fails the whole argument. As the caller parses it before loading the settings,
// the stored tabs then stay as they were.
std::vector<vault_init::PinnedTab> pinned_tabs_arg(const Args& args) {
  auto raw = args.get<nlohmann::ordered_json>("pinnedTabs");
  if (!raw.is_array())
    throw ArgError("pinnedTabs", "invalid type: expected a sequence (got " + describe_value(raw) + ")");
  std::vector<vault_init::PinnedTab> out;
  for (const auto& item : raw) {
    auto tab = vault_init::pinned_tab_from_json(Json(item));
    if (!tab) throw ArgError("pinnedTabs", tab.error().message);
    out.push_back(std::move(*tab));
  }
  return out;
}

// The flat reply of get_ui_settings.
Json ui_settings_reply(const VaultSettings& s) {
  const auto& ui = s.ui;
  Json r = Json::object();
  // The reply flattens the groups of the typed settings into one level. A few names differ from
  // their place in the file: `notesFolder` is `folders.notes`, and apply_settings_patch maps that
  // name back when the page sends it in a patch.
  r["locale"] = s.locale;
  r["attachmentsFolder"] = s.folders.attachments;
  r["notesFolder"] = s.folders.notes;
  Json tabs = Json::array();
  for (const auto& t : ui.pinned_tabs) tabs.push_back(t);
  r["pinnedTabs"] = std::move(tabs);
  r["activeTabIndex"] = ui.active_tab_index;
  // Sent as null when no view is stored, so the member is present in each reply.
  r["lastActiveView"] = ui.last_active_view ? *ui.last_active_view : Json(nullptr);
  r["lastSortBy"] = ui.last_sort_by;
  r["hideCompleted"] = ui.hide_completed;
  Json tree = Json::object();
  for (const auto& [path, expanded] : ui.tree_expanded_state) settings_reader::append_member(tree, path, expanded);
  r["treeExpandedState"] = std::move(tree);
  r["sidebarCollapsed"] = ui.sidebar_collapsed;
  r["focusToastShown"] = ui.focus_toast_shown;
  r["sidebarCounters"] = ui.sidebar_counters;
  // The path members are filled from `paths`, not from `ui`. apply_settings_patch has no route for
  // these names, so they belong to the reply only.
  r["inboxPath"] = s.paths.inbox;
  r["singleActionsPath"] = s.paths.single_actions;
  r["projectsPath"] = s.paths.projects;
  r["areasPath"] = s.paths.areas;
  r["resourcesPath"] = s.paths.resources;
  r["archivePath"] = s.paths.archive;
  r["somedayDirPath"] = s.paths.someday_dir;
  r["somedayFilePath"] = s.paths.someday_file;
  r["attachmentDropOnConflict"] = std::string(vault_init::to_string(ui.attachment_drop_on_conflict));
  r["defaultProjectTemplate"] = s.templates.default_project_template;
  r["keyboardHintsEnabled"] = ui.keyboard_hints_enabled;
  r["simpleSaveMode"] = ui.simple_save_mode;
  r["prereleaseUpdates"] = ui.prerelease_updates;
  r["remindersTwoWayAutoSync"] = ui.reminders_two_way_auto_sync;
  r["remindersSyncExcludedContexts"] = ui.reminders_sync_excluded_contexts;
  r["projectsViewMode"] = ui.projects_view_mode;
  r["editorDefaultMode"] = ui.editor_default_mode;
  r["backgrounds"] = s.backgrounds;
  r["spaltenColumnOrder"] = ui.spalten_column_order;
  r["ki"] = ui.ki;
  r["defaultSortBy"] = ui.default_sort_by;
  Json states = Json::object();
  for (const auto& [path, state] : ui.project_ui_state) settings_reader::append_member(states, path, Json(state));
  r["projectUiState"] = std::move(states);
  return r;
}

// Patches the raw document instead of the typed record, so members that no record knows survive
// this write, unlike that of the typed setters.
Reply update_settings(const Call& c, Json patch) {
  // Only a string is mapped here, and the mapped form replaces it in the patch. A locale of
  // another type passes through and is left to the typed check after the patch. An unsupported one
  // is refused before the vault is entered.
  if (auto it = patch.is_object() ? patch.find("locale") : patch.end(); it != patch.end() && it->is_string()) {
    auto mapped = vault_init::supported_locale(it->get<std::string>());
    if (!mapped) return std::unexpected(nlohmann::ordered_json("unsupported locale: " + it->get<std::string>()));
    *it = *mapped;
  }
  return c.state.with_vault([&](OpenVault& v) -> Reply {
    // The same lock as in change_settings, held from the read to the write, so a patch and a typed
    // setter cannot overwrite each other's change.
    auto updating = vault_init::lock_settings_updates();
    auto path = vault_init::settings_path(v.root);
    auto text = vault_init::read_settings_text(v.dir, path);
    // Two levels: a failed read ends the command here, while a successful read may still hold no
    // text, which is the case without a file.
    if (!text) return std::unexpected(err(text.error()));
    // Without a file the patch goes onto the defaults, as every setter's
    // change does. The same strict parser as the typed reader: a byte-order
    // mark or a second value makes the text unparseable here too.
    Json root = Json(vault_init::VaultSettings{});
    if (*text) {
      auto parsed = settings_reader::parse(**text);
      if (!parsed) return std::unexpected(err(vault_init::not_valid_settings(path, parsed.error())));
      root = settings_reader::to_json(*parsed);
      // apply_settings_patch ignores a root that is not an object, so such a document is refused
      // here instead of the patch being dropped without a word.
      if (!root.is_object()) return std::unexpected(err(vault_init::not_valid_settings(path, "not an object")));
    }
    apply_settings_patch(root, patch);
    // The typed conversion is only a test and its result is thrown away; what gets written is
    // `root`. A value of the wrong type thus fails the command while the file still has its old
    // content.
    if (auto typed = vault_init::settings_from_json(root); !typed) {
      return std::unexpected(nlohmann::ordered_json("invalid settings after patch: " + typed.error().message));
    }
    if (auto st = vault_init::write_settings_file(path, vault_init::pretty(root)); !st) {
      return std::unexpected(err(st.error()));
    }
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace

void register_settings_commands(Table& t) {
  t.add("get_ui_settings", [](const Call& c) -> Reply {
    // Reading takes the vault but not the settings update lock, since nothing is written back.
    return c.state.with_vault([](OpenVault& v) -> Reply {
      auto s = vault_init::load_settings(v.root);
      if (!s) return std::unexpected(err(s.error()));
      return nlohmann::ordered_json(ui_settings_reply(*s));
    });
  });

  t.add("update_settings", [](const Call& c) -> Reply {
    auto patch = c.args.get<nlohmann::ordered_json>("patch");
    return update_settings(c, Json(std::move(patch)));
  });

  // ---- UI state setters ----
  t.add("set_locale", [](const Call& c) -> Reply {
    auto locale = c.args.get<std::string>("locale");
    // The locale is tested but not mapped: what is stored is the text as given, whereas
    // update_settings stores the mapped form.
    if (!vault_init::is_supported_locale(locale))
      return std::unexpected(nlohmann::ordered_json("unsupported locale: " + locale));
    // Capturing by reference works because change_settings calls the change before it returns. The
    // setters below rely on this too, so the change must not be kept for later.
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      s.locale = locale;
      return std::nullopt;
    });
  });
  t.add("set_sidebar_collapsed", [](const Call& c) -> Reply {
    auto collapsed = c.args.get<bool>("collapsed");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      s.ui.sidebar_collapsed = collapsed;
      return std::nullopt;
    });
  });
  t.add("set_focus_toast_shown", [](const Call& c) -> Reply {
    // Reads no argument and only ever sets the flag, so a repeated call leaves the same settings.
    return change_settings(c, [](VaultSettings& s) -> std::optional<std::string> {
      s.ui.focus_toast_shown = true;
      return std::nullopt;
    });
  });
  t.add("set_pinned_tabs", [](const Call& c) -> Reply {
    // Tabs and index are both parsed before the settings are loaded and stored in one write, so
    // neither is saved without the other.
    auto tabs = pinned_tabs_arg(c.args);
    auto index = u32_arg(c.args, "activeTabIndex");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      s.ui.pinned_tabs = tabs;
      s.ui.active_tab_index = index;
      return std::nullopt;
    });
  });
  t.add("set_last_active_view", [](const Call& c) -> Reply {
    // Required, but any JSON value; null clears the view.
    auto view = c.args.get<nlohmann::ordered_json>("view");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      if (!view.is_null()) {
        s.ui.last_active_view = Json(view);
      } else {
        // An empty optional, not a stored JSON null, stands for no view; ui_settings_reply turns
        // it back into null.
        s.ui.last_active_view.reset();
      }
      return std::nullopt;
    });
  });
  t.add("set_projects_view_mode", [](const Call& c) -> Reply {
    auto mode = c.args.get<std::string>("mode");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      s.ui.projects_view_mode = mode;
      return std::nullopt;
    });
  });
  t.add("set_spalten_column_order", [](const Call& c) -> Reply {
    auto order = c.args.get<std::vector<std::string>>("order");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      s.ui.spalten_column_order = order;
      return std::nullopt;
    });
  });
  t.add("set_tree_expanded", [](const Call& c) -> Reply {
    auto path = c.args.get<std::string>("path");
    auto expanded = c.args.get<bool>("expanded");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      // Only collapsed folders are stored; a folder without a member is expanded.
      if (expanded) {
        s.ui.tree_expanded_state.erase(path);
      } else {
        s.ui.tree_expanded_state[path] = false;
      }
      return std::nullopt;
    });
  });

  // ---- project pane ----
  t.add("set_project_note_tabs", [](const Call& c) -> Reply {
    auto folder = c.args.get<std::string>("folderPath");
    auto tabs = c.args.get<std::vector<std::string>>("noteTabs");
    // Replaces the whole list; to add one tab the page sends the old ones along with it.
    return change_project_state(c, folder, [&](vault_init::ProjectUiState& e) { e.note_tabs = tabs; });
  });
  t.add("set_project_right_pane", [](const Call& c) -> Reply {
    auto folder = c.args.get<std::string>("folderPath");
    auto section = c.args.get<std::string>("section");
    return change_project_state(c, folder, [&](vault_init::ProjectUiState& e) {
      // Only "files" is stored. Any other section clears the member, which lets an entry with
      // nothing else in it return to its defaults and leave the map.
      e.right_pane_section = section == "files" ? std::optional<std::string>("files") : std::nullopt;
    });
  });
  t.add("set_project_active_note", [](const Call& c) -> Reply {
    auto folder = c.args.get<std::string>("folderPath");
    auto active = c.args.opt<std::string>("activeNoteTabId");
    // A missing or null id clears the active note instead of keeping the old one.
    return change_project_state(c, folder, [&](vault_init::ProjectUiState& e) { e.active_note_tab_id = active; });
  });
  t.add("set_project_bento_layout", [](const Call& c) -> Reply {
    auto folder = c.args.get<std::string>("folderPath");
    auto pinned = c.args.get<bool>("pinned");
    auto list_width = opt_number_arg(c.args, "colListWidth");
    auto right_width = opt_number_arg(c.args, "colRightWidth");
    // All three values are replaced together. With a stored list width of 320, a call that gives
    // only colRightWidth 400 leaves the list width empty and the right one at 400, so the page
    // must send both widths to keep both.
    return change_project_state(c, folder, [&](vault_init::ProjectUiState& e) {
      e.right_tile_pinned = pinned;
      e.col_list_width = list_width;
      e.col_right_width = right_width;
    });
  });

  // ---- list sorting and completed tasks ----
  t.add("set_last_sort_by", [](const Call& c) -> Reply {
    auto view = c.args.get<std::string>("view");
    auto sort = c.args.get<std::string>("sort");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      // The view is checked inside the change, after the settings are loaded. An unknown name
      // returns a message, and change_settings then skips the save.
      if (view == "inbox") {
        s.ui.last_sort_by.inbox = sort;
      } else if (view == "singleActions") {
        s.ui.last_sort_by.single_actions = sort;
      } else if (view == "contextLists") {
        return "contextLists is per-tag since M4b2; use set_last_sort_by_context_tag";
      } else {
        return "unknown listen-view key: " + view;
      }
      return std::nullopt;
    });
  });
  t.add("set_last_sort_by_context_tag", [](const Call& c) -> Reply {
    // Lower case makes the key independent of spelling: "Home" and "HOME" share the entry "home",
    // and the later call wins. A reader of this map has to look tags up in lower case.
    auto tag = nb_core::unicode::to_lower(c.args.get<std::string>("tag"));
    auto sort = c.args.get<std::string>("sort");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      s.ui.last_sort_by.context_lists_by_tag[tag] = sort;
      return std::nullopt;
    });
  });
  t.add("set_default_sort_by", [](const Call& c) -> Reply {
    auto view = c.args.get<std::string>("view");
    auto sort = c.args.get<std::string>("sort");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      auto& d = s.ui.default_sort_by;
      // The key for contexts is "context" here, not "contextLists" as in set_hide_completed, and
      // one default covers all tags. Names are matched exactly.
      if (view == "inbox") {
        d.inbox = sort;
      } else if (view == "singleActions") {
        d.single_actions = sort;
      } else if (view == "context") {
        d.context = sort;
      } else {
        return "unknown view-kind key: " + view;
      }
      return std::nullopt;
    });
  });
  t.add("set_hide_completed", [](const Call& c) -> Reply {
    auto view = c.args.get<std::string>("view");
    auto hide = c.args.get<bool>("hide");
    return change_settings(c, [&](VaultSettings& s) -> std::optional<std::string> {
      auto& h = s.ui.hide_completed;
      if (view == "inbox") {
        // Unlike the last sorting, hiding has one flag for all context lists, so "contextLists" is
        // accepted here.
        h.inbox = hide;
      } else if (view == "contextLists") {
        h.context_lists = hide;
      } else if (view == "singleActions") {
        h.single_actions = hide;
      } else {
        return "unknown listen-view key: " + view;
      }
      return std::nullopt;
    });
  });

  // ---- vault folder ----
  t.add("seed_para_layout", [](const Call& c) -> Reply {
    return c.state.with_vault([](OpenVault& v) -> Reply {
      // The folders to seed come from the stored paths, so settings that cannot be read stop the
      // command before seed_para_layout runs.
      auto s = vault_init::load_settings(v.root);
      if (!s) return std::unexpected(err(s.error()));
      return to_reply(vault_init::seed_para_layout(v.dir, s->paths));
    });
  });
  // Deferred: the answer comes through `reply` once the dialog is done, not as a return value.
  // Each path through the callback must call it exactly once, or the page gets no answer or two.
  t.add_deferred("pick_vault_dir", [](const Call& c, ReplyFn reply) {
    // The callback may run after this handler has returned, when `c` can be gone. It therefore
    // holds a reference to the state itself, which must outlive the dialog, and takes `reply` by
    // move.
    AppState& state = c.state;
    // The title comes in the page's language; one without text is the default.
    std::string title = c.args.opt<std::string>("title").value_or("");
    // The limit counts bytes, not letters: 150 letters of two bytes each make 300 and fall back to
    // the default title.
    if (title.empty() || title.size() > 200 || !nb_core::unicode::valid_utf8(title)) title = "Vault-Ordner w\u00e4hlen";
    c.app.pick_folder(title, [&state, reply = std::move(reply)](AppHandle::FolderAnswer answer) {
      if (!answer) return reply(std::unexpected(err(answer.error())));
      const auto& picked = *answer;
      // An answer without a folder is no error; the page gets null and can tell it from a failure.
      if (!picked) return reply(nlohmann::ordered_json(nullptr));
      std::string text = picked->string();
      // Tested before the folder is recorded, so a path that cannot be written as JSON text is
      // neither handed over nor returned.
      if (!nb_core::unicode::valid_utf8(text)) {
        return reply(std::unexpected(nlohmann::ordered_json("path contains invalid UTF-8 characters")));
      }
      // Recorded before the reply goes out, so the folder is already known when the page sends its
      // next command with this path.
      state.handed_over().add(*picked);
      reply(nlohmann::ordered_json(text));
    });
  });
}

}  // namespace nimbra::commands
