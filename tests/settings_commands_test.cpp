// The settings commands through the dispatcher, on a real temporary vault.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "settings/vault_init.hpp"
#include "support/log_capture.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using nimbra::testing::read_text;
using nimbra::testing::VaultHarness;
using nimbra::testing::write_text;

namespace {

// Adds direct access to the settings file, so tests can plant any text and see what a command
// really stored. tree() parses into ordered JSON, which keeps the file's member order, and throws
// when the file is absent or broken.
struct Settings : VaultHarness {
  fs::path file() const { return root / ".nimbra" / "settings.json"; }
  nlohmann::ordered_json tree() const { return nlohmann::ordered_json::parse(read_text(file())); }
  void write(std::string_view text) { write_text(file(), text); }
};

// The member foo is unknown to the settings record and serves as a marker: a command that loads
// the record and writes it back drops foo, while update_settings keeps it.
const char* kComplete = R"({
  "version": 10,
  "locale": "de",
  "ui": {"foo": 1, "sidebarCollapsed": false},
  "migration": {"neverOfferParaMigration": false}
})";

}  // namespace

TEST(UiSettingsReply, DefaultsWithoutAFileAndErrorsForABrokenOne) {
  Settings h;
  auto r = h.ok("get_ui_settings");
  // Counts the top-level members, so adding or removing one in the reply has to be reflected here
  // and in the full text of the next test.
  EXPECT_EQ(r.size(), 34u);
  EXPECT_EQ(r["locale"], "en");
  EXPECT_EQ(r["attachmentsFolder"], "Attachments");
  EXPECT_EQ(r["notesFolder"], "Notes");
  EXPECT_EQ(r["inboxPath"], "00_Inbox.md");
  EXPECT_EQ(r["somedayFilePath"], "01_Projekte/Someday-Maybe/Someday-Single-Actions.md");
  EXPECT_EQ(r["projectsViewMode"], "spalten");
  EXPECT_EQ(r["keyboardHintsEnabled"], true);
  // A view that was not set is sent as null, not left out.
  EXPECT_TRUE(r["lastActiveView"].is_null());
  EXPECT_EQ(r["spaltenColumnOrder"], json::array());
  EXPECT_EQ(r["remindersSyncExcludedContexts"], json::array());
  EXPECT_EQ(r["projectUiState"], json::object());
  EXPECT_EQ(r["backgrounds"], json::object());
  EXPECT_EQ(r["attachmentDropOnConflict"], "ask");
  EXPECT_EQ(r["defaultSortBy"]["context"], "project");
  EXPECT_FALSE(r.contains("version"));
  // Reading defaults must not create the file.
  EXPECT_FALSE(fs::exists(h.file()));

  h.write(kComplete);
  r = h.ok("get_ui_settings");
  // Searches the whole reply as text, so the unknown member cannot hide at any depth.
  EXPECT_FALSE(r.dump().find("foo") != std::string::npos);
  EXPECT_EQ(r["locale"], "de");

  // A broken file is an error and not a reason to answer defaults; the page would otherwise show
  // settings that a later save could put in place of the user's own.
  h.write("{not json");
  EXPECT_EQ(h.error("get_ui_settings"),
            "settings.json at " + h.file().string() + ": is not valid JSON; refusing to overwrite it with defaults");
}

// The page reads the reply by member, but its order is part of the record: every
// member, nested ones included, comes in record order whatever order the file has.
TEST(UiSettingsReply, MembersComeInRecordOrderWhateverTheFileOrder) {
  Settings h;
  // Members stand in a different order from the record's, and several are left out, so the reply
  // shows both the reordering and the filled-in defaults.
  h.write(R"({
    "backgrounds": {"visionen": {"ext": "jpg"}, "spalten": {"ext": "png"}},
    "ui": {
      "ki": {"localWebSearch": true, "alwaysAllowEdit": false, "excludeSensitive": true, "requestsPerDay": 9,
             "statusbarMode": "minimal", "statusbarVisible": false, "spellMode": "inline", "scanTrigger": "every-5-min",
             "scanProjects": ["01_Projekte/A"], "ollamaModel": "o", "openaiModel": "g", "anthropicModel": "c",
             "provider": "ollama"},
      "spaltenColumnOrder": ["B", "A"],
      "projectUiState": {"01_Projekte/B": {"noteTabs": ["b.md"]},
                         "01_Projekte/A": {"colRightWidth": 300.5, "colListWidth": 250, "rightTilePinned": true,
                                           "activeNoteTabId": "n.md", "noteTabs": ["n.md"],
                                           "rightPaneSection": "files"}},
      "remindersSyncExcludedContexts": ["privat"],
      "editorDefaultMode": "live",
      "simpleSaveMode": true,
      "keyboardHintsEnabled": false,
      "attachmentDropOnConflict": "keepBoth",
      "treeExpandedState": {"b": false, "a": false},
      "defaultSortBy": {"context": "project", "singleActions": "title", "inbox": "dueDate"},
      "hideCompleted": {"singleActions": true, "contextLists": false, "inbox": true},
      "lastSortBy": {"contextListsByTag": {"zeta": "z", "alpha": "a"}, "singleActions": "dueDate", "inbox": "title"},
      "lastActiveView": {"type": "inbox"},
      "activeTabIndex": 1,
      "pinnedTabs": [{"view": {"type": "inbox"}}],
      "sidebarCollapsed": true,
      "sidebarCounters": {"someday": false, "singleActions": true, "areas": true, "projects": true,
                          "contexts": true, "today": false, "inbox": true}
    },
    "folders": {"notes": "N", "attachments": "A"},
    "locale": "de",
    "version": 10
  })");
  // Compared as text to pin the order. Record members follow the record, while free keys such as
  // project paths, tags and backgrounds are sorted: visionen, spalten comes back as spalten,
  // visionen. Lists keep their order, so ["B","A"] stays. Widths are floating point, so 250 turns
  // into 250.0. An absent top-level member such as focusToastShown gets its default, but a project
  // entry shows only the fields it has.
  EXPECT_EQ(h.ok("get_ui_settings").dump(),
            R"({"locale":"de","attachmentsFolder":"A","notesFolder":"N","pinnedTabs":[{"view":{"type":"inbox"}}],)"
            R"("activeTabIndex":1,"lastActiveView":{"type":"inbox"},)"
            R"("lastSortBy":{"inbox":"title","singleActions":"dueDate","contextListsByTag":{"alpha":"a","zeta":"z"}},)"
            R"("hideCompleted":{"inbox":true,"contextLists":false,"singleActions":true},)"
            R"("treeExpandedState":{"a":false,"b":false},"sidebarCollapsed":true,"focusToastShown":false,)"
            R"("sidebarCounters":{"inbox":true,"today":false,"contexts":true,"projects":true,"areas":true,)"
            R"("singleActions":true,"someday":false},)"
            R"("inboxPath":"00_Inbox.md","singleActionsPath":"Single Actions.md","projectsPath":"01_Projekte",)"
            R"("areasPath":"02_Bereiche","resourcesPath":"03_Referenzen","archivePath":"04_Archiv",)"
            R"("somedayDirPath":"01_Projekte/Someday-Maybe",)"
            R"("somedayFilePath":"01_Projekte/Someday-Maybe/Someday-Single-Actions.md",)"
            R"("attachmentDropOnConflict":"keepBoth","defaultProjectTemplate":"minimal","keyboardHintsEnabled":false,)"
            R"("simpleSaveMode":true,"prereleaseUpdates":false,"remindersTwoWayAutoSync":false,)"
            R"("remindersSyncExcludedContexts":["privat"],"projectsViewMode":"spalten","editorDefaultMode":"live",)"
            R"("backgrounds":{"spalten":{"ext":"png"},"visionen":{"ext":"jpg"}},"spaltenColumnOrder":["B","A"],)"
            R"("ki":{"provider":"ollama","anthropicModel":"c","openaiModel":"g","ollamaModel":"o",)"
            R"("scanProjects":["01_Projekte/A"],"scanTrigger":"every-5-min","spellMode":"inline",)"
            R"("statusbarVisible":false,"statusbarMode":"minimal","requestsPerDay":9,"excludeSensitive":true,)"
            R"("alwaysAllowEdit":false,"localWebSearch":true},)"
            R"("defaultSortBy":{"inbox":"dueDate","singleActions":"title","context":"project"},)"
            R"("projectUiState":{"01_Projekte/A":{"rightPaneSection":"files","noteTabs":["n.md"],)"
            R"("activeNoteTabId":"n.md","rightTilePinned":true,"colListWidth":250.0,"colRightWidth":300.5},)"
            R"("01_Projekte/B":{"noteTabs":["b.md"]}}})");
}

// Each row calls one setter on a fresh vault and looks up a single place in the written file by
// JSON pointer. The rows also show what the setters do with odd values: the view mode is stored
// unchecked, an empty sort is kept, a null view and an empty column order remove their member, and
// a context tag is lowercased beyond ASCII, Ä to ä.
TEST(UiStateSetters, EachStoresItsValueThroughATypedWrite) {
  struct Case {
    const char* command;
    json args;
    const char* pointer;
    json expect;  // discarded: the member must be absent
  };
  const Case cases[] = {
      {"set_locale", {{"locale", "fr"}}, "/locale", "fr"},
      {"set_sidebar_collapsed", {{"collapsed", true}}, "/ui/sidebarCollapsed", true},
      {"set_focus_toast_shown", json::object(), "/ui/focusToastShown", true},
      {"set_pinned_tabs",
       {{"pinnedTabs", json::array({{{"view", {{"type", "inbox"}}}}, {{"view", nullptr}}})}, {"activeTabIndex", 3}},
       "/ui/pinnedTabs",
       json::array({{{"view", {{"type", "inbox"}}}}, {{"view", nullptr}}})},
      {"set_pinned_tabs", {{"pinnedTabs", json::array()}, {"activeTabIndex", 3}}, "/ui/activeTabIndex", 3},
      {"set_last_active_view", {{"view", {{"type", "today"}}}}, "/ui/lastActiveView", {{"type", "today"}}},
      {"set_last_active_view", {{"view", nullptr}}, "/ui/lastActiveView", json::value_t::discarded},
      {"set_projects_view_mode", {{"mode", "anything"}}, "/ui/projectsViewMode", "anything"},
      {"set_spalten_column_order", {{"order", {"B", "A"}}}, "/ui/spaltenColumnOrder", {"B", "A"}},
      {"set_spalten_column_order", {{"order", json::array()}}, "/ui/spaltenColumnOrder", json::value_t::discarded},
      {"set_tree_expanded",
       {{"path", "01_Projekte/x"}, {"expanded", false}},
       "/ui/treeExpandedState",
       {{"01_Projekte/x", false}}},
      {"set_last_sort_by", {{"view", "inbox"}, {"sort", ""}}, "/ui/lastSortBy/inbox", ""},
      {"set_last_sort_by", {{"view", "singleActions"}, {"sort", "manual"}}, "/ui/lastSortBy/singleActions", "manual"},
      {"set_last_sort_by_context_tag",
       {{"tag", "\u00c4RGER"}, {"sort", "x"}},
       "/ui/lastSortBy/contextListsByTag",
       {{"\u00e4rger", "x"}}},
      {"set_default_sort_by", {{"view", "context"}, {"sort", "dueDate"}}, "/ui/defaultSortBy/context", "dueDate"},
      {"set_hide_completed", {{"view", "contextLists"}, {"hide", true}}, "/ui/hideCompleted/contextLists", true},
  };
  for (const auto& c : cases) {
    // Each starts from a file with a foreign member, which the typed write drops.
    Settings h;
    h.write(kComplete);
    auto r = h.call(c.command, c.args);
    // The reply is read on the next line, so the test has to stop here when the command failed.
    ASSERT_TRUE(r) << c.command << ": " << r.error().dump();
    EXPECT_TRUE(r->is_null());
    auto tree = h.tree();
    EXPECT_FALSE(tree["ui"].contains("foo")) << c.command;
    // The planted file has four top-level members; the typed write adds the other sections with
    // their defaults, which makes eight.
    EXPECT_EQ(tree.size(), 8u);
    auto ptr = nlohmann::ordered_json::json_pointer(c.pointer);
    // Absence is asked with contains(), since operator[] on a mutable tree would create the member
    // as null.
    if (c.expect.is_discarded()) {
      EXPECT_FALSE(tree.contains(ptr)) << c.command;
    } else {
      EXPECT_EQ(json(tree[ptr]), c.expect) << c.command << " " << c.args.dump();
    }
  }
  // Without a settings file the setter writes the defaults with the one change.
  Settings h;
  h.ok("set_sidebar_collapsed", {{"collapsed", true}});
  auto tree = h.tree();
  EXPECT_EQ(tree["ui"]["sidebarCollapsed"], true);
  EXPECT_EQ(tree["locale"], "en");
  // The file ends with the closing brace, without a final newline.
  EXPECT_EQ(read_text(h.file()).back(), '}');
}

// Covers values that are refused before anything is stored. Keys and locales are matched exactly,
// so Inbox and EN fail. The accepted view keys differ by command: the last sort and the hide flag
// refuse context, the default sort refuses contextLists, and the last sort answers contextLists
// with a hint to the command that works by tag.
TEST(UiStateSetters, RefusalsWriteNothing) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"set_locale", {{"locale", "EN"}}, "unsupported locale: EN"},
      {"set_locale", {{"locale", "en-US"}}, "unsupported locale: en-US"},
      {"set_locale", {{"locale", ""}}, "unsupported locale: "},
      {"set_last_sort_by",
       {{"view", "contextLists"}, {"sort", "x"}},
       "contextLists is per-tag since M4b2; use set_last_sort_by_context_tag"},
      {"set_last_sort_by", {{"view", "context"}, {"sort", "x"}}, "unknown listen-view key: context"},
      {"set_last_sort_by", {{"view", "Inbox"}, {"sort", "x"}}, "unknown listen-view key: Inbox"},
      {"set_default_sort_by", {{"view", "contextLists"}, {"sort", "x"}}, "unknown view-kind key: contextLists"},
      {"set_default_sort_by", {{"view", "Inbox"}, {"sort", "x"}}, "unknown view-kind key: Inbox"},
      {"set_hide_completed", {{"view", "context"}, {"hide", true}}, "unknown listen-view key: context"},
      {"set_hide_completed", {{"view", "Inbox"}, {"hide", true}}, "unknown listen-view key: Inbox"},
  };
  for (const auto& c : cases) {
    Settings h;
    EXPECT_EQ(h.error(c.command, c.args), c.error) << c.command;
    // Each case starts without a settings file, so its absence proves that no write took place,
    // not even one of defaults.
    EXPECT_FALSE(fs::exists(h.file())) << c.command;
  }
  // The locale check needs no vault.
  Settings h;
  h.state.close_vault();
  // The same command gives two errors without a vault: EN fails on the locale, while en passes
  // that check and fails on the vault. The order of the two checks is therefore fixed.
  EXPECT_EQ(h.error("set_locale", {{"locale", "EN"}}), "unsupported locale: EN");
  EXPECT_EQ(h.error("set_locale", {{"locale", "en"}}), "no vault open");
  EXPECT_EQ(h.error("get_ui_settings"), "no vault open");
  EXPECT_EQ(h.error("update_settings", {{"patch", json::object()}}), "no vault open");
  EXPECT_EQ(h.error("seed_para_layout"), "no vault open");
}

TEST(UiStateSetters, BadArgumentsAndBrokenFiles) {
  Settings h;
  EXPECT_NE(h.error("set_pinned_tabs", {{"pinnedTabs", json::array({json::object()})}, {"activeTabIndex", 0}})
                .find("invalid args `pinnedTabs` for command `set_pinned_tabs`: missing field `view`"),
            std::string::npos);
  // A negative number, a fraction and 4294967296, which is 2^32 and so one above the largest
  // unsigned 32-bit value.
  for (json bad : {json(-1), json(1.5), json(4294967296LL)}) {
    EXPECT_TRUE(h.error("set_pinned_tabs", {{"pinnedTabs", json::array()}, {"activeTabIndex", bad}})
                    .starts_with("invalid args `activeTabIndex`"))
        << bad;
  }
  // `view` takes any value, null included, but it must be sent.
  EXPECT_EQ(h.error("set_last_active_view", json::object()),
            "invalid args `view` for command `set_last_active_view`: command set_last_active_view missing required key "
            "view");
  EXPECT_TRUE(h.error("set_project_bento_layout", {{"folderPath", "p"}, {"pinned", true}, {"colListWidth", "x"}})
                  .starts_with("invalid args `colListWidth`"));
  // None of the calls above got as far as a write.
  EXPECT_FALSE(fs::exists(h.file()));

  // A settings file no setter can read stays as it is.
  const std::string broken = R"({"version":10,"ui":{"hideCompleted":{"inbox":true,"contextLists":true}}})";
  // This text parses as JSON, but hideCompleted lacks singleActions, so it does not fit the
  // record. The setters report it with the same message as a syntax error.
  h.write(broken);
  // One command from each group that loads the settings: plain setters, project pane setters and
  // the folder seeding.
  for (auto [cmd, args] : std::vector<std::pair<const char*, json>>{
           {"set_sidebar_collapsed", {{"collapsed", true}}},
           {"set_hide_completed", {{"view", "inbox"}, {"hide", true}}},
           {"set_project_right_pane", {{"folderPath", "p"}, {"section", "files"}}},
           {"seed_para_layout", json::object()}}) {
    EXPECT_EQ(h.error(cmd, args),
              "settings.json at " + h.file().string() + ": is not valid JSON; refusing to overwrite it with defaults")
        << cmd;
  }
  // Compared byte for byte, so even a rewrite with equal content but other spacing would be
  // noticed.
  EXPECT_EQ(read_text(h.file()), broken);
  // Seeding reads the settings before it creates anything, so a broken file leaves the vault
  // without new folders.
  EXPECT_FALSE(fs::exists(h.root / "01_Projekte"));
}

TEST(UiStateSetters, TreeStateAndContextTagsKeepOneEntry) {
  Settings h;
  // Expanded is the default state, so only collapsed folders are stored. Setting a to false twice
  // leaves one entry, b loses its entry when it is expanded again, and expanding a folder that had
  // no entry adds none.
  h.ok("set_tree_expanded", {{"path", "a"}, {"expanded", false}});
  h.ok("set_tree_expanded", {{"path", "a"}, {"expanded", false}});
  h.ok("set_tree_expanded", {{"path", "b"}, {"expanded", false}});
  h.ok("set_tree_expanded", {{"path", "b"}, {"expanded", true}});
  h.ok("set_tree_expanded", {{"path", "never"}, {"expanded", true}});
  EXPECT_EQ(json(h.tree()["ui"]["treeExpandedState"]), json({{"a", false}}));

  // Work and work are the same tag after lowercasing, so the later sort b replaces a. The empty
  // tag is accepted as a key and sorts first.
  h.ok("set_last_sort_by_context_tag", {{"tag", "Work"}, {"sort", "a"}});
  h.ok("set_last_sort_by_context_tag", {{"tag", "work"}, {"sort", "b"}});
  h.ok("set_last_sort_by_context_tag", {{"tag", ""}, {"sort", "c"}});
  EXPECT_EQ(h.tree()["ui"]["lastSortBy"]["contextListsByTag"].dump(), R"({"":"c","work":"b"})");
  EXPECT_EQ(h.ok("get_ui_settings")["lastSortBy"]["contextListsByTag"]["work"], "b");
}

// A project has an entry only while at least one of its fields differs from the default. The test
// builds entries up field by field through four commands, then clears the fields and expects the
// entries to be gone.
TEST(ProjectPane, EntriesComeAndGoWithTheirFields) {
  Settings h;
  // Asks through get_ui_settings, so each check covers the write and the read back from disk.
  auto state = [&] { return h.ok("get_ui_settings")["projectUiState"]; };
  h.ok("set_project_right_pane", {{"folderPath", "01_Projekte/B"}, {"section", "files"}});
  EXPECT_EQ(state(), json({{"01_Projekte/B", {{"rightPaneSection", "files"}}}}));
  // tasks is the default section. Choosing it clears the field, the entry is then empty and goes,
  // and with the last entry the whole projectUiState member leaves the file.
  h.ok("set_project_right_pane", {{"folderPath", "01_Projekte/B"}, {"section", "tasks"}});
  EXPECT_EQ(state(), json::object());
  EXPECT_FALSE(h.tree()["ui"].contains("projectUiState"));

  // Anything but the exact text files counts as the default section, with no error: other case, a
  // trailing space and the empty string create no entry.
  for (const char* s : {"Files", "files ", ""}) {
    h.ok("set_project_right_pane", {{"folderPath", "x"}, {"section", s}});
    EXPECT_EQ(state(), json::object()) << s;
  }

  // A null width means not set and is left out, whereas the integer 250 is stored as 250.0.
  h.ok("set_project_bento_layout",
       {{"folderPath", "01_Projekte/B"}, {"pinned", true}, {"colListWidth", 250}, {"colRightWidth", nullptr}});
  h.ok("set_project_note_tabs", {{"folderPath", "01_Projekte/A"}, {"noteTabs", {"n1.md", "n2.md"}}});
  h.ok("set_project_active_note", {{"folderPath", "01_Projekte/A"}, {"activeNoteTabId", ""}});
  std::string text = read_text(h.file());
  EXPECT_NE(text.find("\"colListWidth\": 250.0"), std::string::npos);
  // Entries are sorted by path in the file: A comes first although B was written before it.
  EXPECT_LT(text.find("01_Projekte/A"), text.find("01_Projekte/B"));
  EXPECT_EQ(state()["01_Projekte/B"], json({{"rightTilePinned", true}, {"colListWidth", 250.0}}));
  // An empty note id is a value of its own and is kept; leaving the argument out, as further down,
  // clears it.
  EXPECT_EQ(state()["01_Projekte/A"], json({{"noteTabs", {"n1.md", "n2.md"}}, {"activeNoteTabId", ""}}));

  // An empty tab list, an omitted note id, and pinned false with no widths are all defaults, so
  // both entries disappear.
  h.ok("set_project_note_tabs", {{"folderPath", "01_Projekte/A"}, {"noteTabs", json::array()}});
  h.ok("set_project_active_note", {{"folderPath", "01_Projekte/A"}});
  h.ok("set_project_bento_layout", {{"folderPath", "01_Projekte/B"}, {"pinned", false}});
  EXPECT_EQ(state(), json::object());
}

// update_settings works on the JSON tree of the file instead of the record. It sends each patch
// member to its section, merges it there, and checks that the result still reads as valid settings
// before writing. The three parts below cover accepted patches, patches with nothing to route, and
// refused ones.
TEST(SettingsPatch, RoutesMergesAndValidates) {
  struct Case {
    json patch;
    const char* pointer;
    json expect;
  };
  // Folder names and the template choice go to their own sections and locale to the top level; the
  // other members go under ui, even version and unknown ones. Objects are merged, so ki keeps
  // statusbarVisible and gains provider at its end, while a list replaces the old one. A null is
  // stored as null.
  const Case cases[] = {
      {{{"keyboardHintsEnabled", false}}, "/ui/keyboardHintsEnabled", false},
      {{{"ki", {{"provider", "ollama"}}}}, "/ui/ki", {{"statusbarVisible", true}, {"provider", "ollama"}}},
      {{{"sidebarCounters", {{"today", false}}}}, "/ui/sidebarCounters/today", false},
      {{{"notesFolder", "Notizen"}, {"locale", "de"}}, "/folders/notes", "Notizen"},
      {{{"spaltenColumnOrder", {"B", "A"}}}, "/ui/spaltenColumnOrder", {"B", "A"}},
      {{{"version", 11}}, "/ui/version", 11},
      {{{"lastActiveView", nullptr}}, "/ui/lastActiveView", nullptr},
      {{{"foo", 1}}, "/ui/foo", 1},
      {{{"defaultProjectTemplate", "npm"}}, "/templates/defaultProjectTemplate", "npm"},
  };
  // folders, templates and sidebarCounters are filled in completely, because the patched result
  // must pass validation as a whole; a gap there would fail cases that have nothing to do with it.
  const std::string base =
      R"({"version":10,"locale":"en","folders":{"attachments":"A","notes":"N"},"templates":{"new_area":{"createMarkdownFile":false,"filenameTemplate":"{name}.md","content":""},"new_project":{"tasks":{"createMarkdownFile":true,"filenameTemplate":"t","content":""}}},"ui":{"ki":{"statusbarVisible":true},"sidebarCounters":{"inbox":true,"today":true,"contexts":true,"projects":true,"areas":true,"singleActions":true,"someday":true}},"extra":true})";
  for (const auto& c : cases) {
    Settings h;
    h.write(base);
    h.ok("update_settings", {{"patch", c.patch}});
    auto tree = h.tree();
    EXPECT_EQ(json(tree[nlohmann::ordered_json::json_pointer(c.pointer)]), c.expect) << c.patch.dump();
    // Holds for the version row as well: its 11 went to /ui/version, and the top-level number is
    // untouched.
    EXPECT_EQ(tree["version"], 10);
    EXPECT_EQ(tree["extra"], true);  // members no record knows survive the patch
    std::vector<std::string> keys;
    for (auto& [k, v] : tree.items()) keys.push_back(k);
    // The patch must not reorder the file; extra, planted last, is still last.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "locale", "folders", "templates", "ui", "extra"}));
  }

  // A document without ui gains it at its end; non-object patches route nothing.
  for (json patch : {json::object(), json::array({1}), json("x")}) {
    Settings h;
    h.write(R"({"version":10,"b":1})");
    h.ok("update_settings", {{"patch", patch}});
    // The exact text also fixes the layout: two spaces of indent and no final newline. An array or
    // a string as patch does the same as an empty object.
    EXPECT_EQ(read_text(h.file()), "{\n  \"version\": 10,\n  \"b\": 1,\n  \"ui\": {}\n}") << patch.dump();
  }

  // Invalid results are refused and nothing is written; a file that is no
  // settings JSON is left as it is, and the answer says so.
  const std::string kNotValid = "settings.json at {path}: is not valid JSON; refusing to overwrite it with defaults";
  struct Bad {
    std::string file;
    json patch;
    std::string error;  // "{path}" stands for the file's path
  };
  // The first file has no folders section, so patching notesFolder creates one without
  // attachments, and validation refuses it. A leading byte order mark and a top-level array count
  // as not valid JSON, while a byte that is not UTF-8 fails earlier, on reading, with a message of
  // its own.
  const Bad bad[] = {
      {R"({"version":10})", {{"notesFolder", "Notizen"}}, "invalid settings after patch: missing field `attachments`"},
      {R"({"version":10})",
       {{"keyboardHintsEnabled", "yes"}},
       "invalid settings after patch: invalid type: string \"yes\", expected a boolean"},
      {"{broken", {{"locale", "de"}}, kNotValid},
      {"\xEF\xBB\xBF{\"version\":10}", {{"locale", "de"}}, kNotValid},
      {"[1, 2]", {{"locale", "de"}}, kNotValid},
      {"{\"version\":10,\"locale\":\"\xFF\"}",
       {{"locale", "de"}},
       "reading settings.json at {path}: stream did not contain valid UTF-8"},
  };
  for (const auto& b : bad) {
    Settings h;
    h.write(b.file);
    auto expected = b.error;
    // The path differs for each temporary vault, so it is filled in here; 6 is the length of the
    // placeholder {path}.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, h.file().string());
    EXPECT_EQ(h.error("update_settings", {{"patch", b.patch}}), expected) << b.file;
    EXPECT_EQ(read_text(h.file()), b.file);
  }
  {
    // A folder where the file belongs cannot be read, and stays.
    Settings h;
    fs::create_directories(h.file());
    // Only the start is compared, because the text after it comes from the failed read.
    EXPECT_TRUE(h.error("update_settings", {{"patch", {{"locale", "de"}}}})
                    .starts_with("reading settings.json at " + h.file().string() + ": "));
    EXPECT_TRUE(fs::is_directory(h.file()));
  }
  {
    // Without a file the patch goes onto the defaults, as a setter's change does.
    Settings h;
    h.ok("update_settings", {{"patch", {{"locale", "de"}, {"keyboardHintsEnabled", false}}}});
    // Both the top-level member and the one under ui were applied on top of the defaults, and the
    // reply below shows that the new file can be read back.
    EXPECT_EQ(h.tree()["locale"], "de");
    EXPECT_EQ(h.tree()["ui"]["keyboardHintsEnabled"], false);
    EXPECT_EQ(h.ok("get_ui_settings")["locale"], "de");
  }
  // A foreign member stored by the patch is never sent and goes with the next setter.
  Settings h;
  h.write(R"({"version":10,"ui":{}})");
  h.ok("update_settings", {{"patch", {{"foo", 1}}}});
  // A second patch for another member must leave foo alone, since it merges into the stored tree.
  h.ok("update_settings", {{"patch", {{"simpleSaveMode", true}}}});
  EXPECT_EQ(h.tree()["ui"]["foo"], 1);
  EXPECT_EQ(h.ok("get_ui_settings").dump().find("foo"), std::string::npos);
  // This setter loads the record and writes it back, so foo goes, while simpleSaveMode, which the
  // record knows, stays.
  h.ok("set_focus_toast_shown");
  EXPECT_FALSE(h.tree()["ui"].contains("foo"));
  EXPECT_EQ(h.tree()["ui"]["simpleSaveMode"], true);
}

// The repair pass of a re-opening reads, completes and writes the file while
// patches land: no patch may be lost to a write of an older tree.
TEST(SettingsPatch, NoPatchIsLostToTheRepairOfAReopening) {
  Settings h;
  h.write(kComplete);
  // Atomic, since the test thread sets it while the other thread polls it.
  std::atomic<bool> done = false;
  std::thread reopening([&] {
    while (!done) ASSERT_TRUE(nimbra::vault_init::ensure_settings_complete(h.file(), std::nullopt));
  });
  // Every patch adds a key of its own, f0 to f59, and the merge keeps the earlier ones. If the
  // repair wrote back a tree it had read before a patch landed, that key would be gone at the end.
  for (int i = 0; i < 60; ++i)
    h.ok("update_settings", {{"patch", {{"treeExpandedState", {{"f" + std::to_string(i), true}}}}}});
  // Must be set before join(), or the repair loop would not end.
  done = true;
  reopening.join();
  // Read after the join, so no repair is still writing the file.
  auto expanded = h.tree()["ui"]["treeExpandedState"];
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(expanded.contains("f" + std::to_string(i))) << i;
}

TEST(SettingsPatch, LocalesAreMappedOntoTheSupportedOnes) {
  Settings h;
  h.write(kComplete);
  // A patch is more lenient than set_locale: it ignores case and drops the region, so FR-ca
  // becomes fr, whereas set_locale refuses en-US.
  h.ok("update_settings", {{"patch", {{"locale", "FR-ca"}}}});
  EXPECT_EQ(h.tree()["locale"], "fr");
  for (const char* bad : {"klingon", "../../x", ""}) {
    EXPECT_EQ(h.error("update_settings", {{"patch", {{"locale", bad}}}}), std::string("unsupported locale: ") + bad);
    // The refused locale changed nothing; the value from the first patch is still there.
    EXPECT_EQ(h.tree()["locale"], "fr");
  }
  // A file written by hand is read onto a supported locale.
  h.write(R"({"version":10,"locale":"../../x"})");
  // On reading, an unknown locale falls back to en instead of failing, so a typing error in the
  // file does not block the page. A known language with a region, de-AT, gives de.
  EXPECT_EQ(h.ok("get_ui_settings")["locale"], "en");
  h.write(R"({"version":10,"locale":"de-AT"})");
  EXPECT_EQ(h.ok("get_ui_settings")["locale"], "de");
}

TEST(SeedParaLayout, CreatesWhatIsMissingOnce) {
  Settings h;
  write_text(h.root / "00_Inbox.md", "keep me");
  // A file stands where the archive folder belongs. Seeding treats the taken name as present: it
  // neither replaces the file nor reports an error.
  write_text(h.root / "04_Archiv", "a file");
  auto created = h.ok("seed_para_layout");
  // The answer lists only what was created, folders before files and parents before children. The
  // inbox and the archive name existed already and are not in it.
  EXPECT_EQ(created, json({"01_Projekte", "02_Bereiche", "03_Referenzen", "01_Projekte/Someday-Maybe",
                           "01_Projekte/Someday-Maybe/Someday-Single-Actions.md"}));
  EXPECT_EQ(read_text(h.root / "00_Inbox.md"), "keep me");
  EXPECT_EQ(fs::file_size(h.root / "01_Projekte/Someday-Maybe/Someday-Single-Actions.md"), 0u);
  EXPECT_TRUE(fs::is_regular_file(h.root / "04_Archiv"));
  // A second call finds everything in place and answers an empty list, so seeding can be repeated.
  EXPECT_EQ(h.ok("seed_para_layout"), json::array());
  // The layout comes from default paths here, and using them does not write a settings file.
  EXPECT_FALSE(fs::exists(h.file()));
}

TEST(SeedParaLayout, LayoutPathsFromTheFileStayInsideTheVault) {
  Settings h;
  // The place that ../escaped in the areas path would reach: a sibling of the vault folder.
  auto outside = h.root.parent_path() / "escaped";
  // Two of these paths lead out of the vault, the absolute inbox and the areas path with its
  // leading dots. The others are relative and used as given.
  h.write(R"({"version":10,"paths":{"inbox":"/tmp/abs-inbox.md","projects":"P/Sub","areas":"../escaped",
    "someday_file":"S/s.md","someday_dir":"S","resources":"R","archive":"X","single_actions":"sa.md",
    "meta_dir":".nimbra","backups_dir":".nimbra/backups"}})");
  nimbra::testing::LogCapture logs({"nimbra::vault_init"});
  auto created = h.ok("seed_para_layout");
  // Each refused path is replaced by its default, 02_Bereiche and 00_Inbox.md, and the other paths
  // are created as configured.
  EXPECT_EQ(created, json({"P/Sub", "02_Bereiche", "R", "X", "S", "00_Inbox.md", "S/s.md"}));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists("/tmp/abs-inbox.md"));
  // One log line for each refused path.
  EXPECT_EQ(logs.matching("layout path refused").size(), 2u);

  // A file that cannot be created names its path.
  Settings g;
  // The folder for the inbox file is not part of the layout, and seeding does not create parents
  // for a file, so creating the inbox fails.
  g.write(R"({"version":10,"paths":{"inbox":"missing/dir/in.md","projects":"p","areas":"a","someday_file":"s/s.md",
    "someday_dir":"s","resources":"r","archive":"x","single_actions":"sa.md","meta_dir":".nimbra","backups_dir":"b"}})");
  EXPECT_EQ(g.error("seed_para_layout"),
            "seeding " + (g.root / "missing/dir/in.md").string() + ": No such file or directory");
  // Folders are made before files and stay after the failure; nothing is rolled back.
  EXPECT_TRUE(fs::is_directory(g.root / "p"));
}

TEST(PickVaultDir, AnswersThePathNullOrChannelClosed) {
  Settings h;
  EXPECT_TRUE(h.ok("pick_vault_dir").is_null());
  h.app.picked = fs::path("/home/u/Vault");
  EXPECT_EQ(h.ok("pick_vault_dir"), "/home/u/Vault");
  // The byte 0xFF cannot occur in UTF-8, so this path has no JSON string form; the command answers
  // an error instead of an altered path.
  h.app.picked = fs::path("/home/u/\xff");
  EXPECT_EQ(h.error("pick_vault_dir"), "path contains invalid UTF-8 characters");
  // Stands for a dialog that goes away without an answer, which is different from the null of a
  // dialog with nothing picked.
  h.app.pick_lost = true;
  EXPECT_EQ(h.error("pick_vault_dir"), "channel closed");
}

// A picker stays open as long as the user likes. If each one kept a worker thread waiting, enough
// of them would stop all other commands, so the test opens more than there are workers and then
// runs a normal command.
TEST(PickVaultDir, OpenDialogsHoldNoWorker) {
  Settings h;
  // The test app now keeps the answer callbacks in held_picks instead of calling them at once.
  h.app.hold_picks = true;
  // More open pickers than the runtime has workers.
  const unsigned pickers = std::max(4u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::future<nimbra::commands::Reply>> answers;
  for (unsigned i = 0; i < pickers; ++i) {
    // Kept alive by the callback, which is called long after this loop pass has ended.
    auto promise = std::make_shared<std::promise<nimbra::commands::Reply>>();
    answers.push_back(promise->get_future());
    ASSERT_TRUE(h.dispatcher.dispatch_command(
        "pick_vault_dir", json::object(), [promise](nimbra::commands::Reply r) { promise->set_value(std::move(r)); }));
  }
  // Runs on its own thread, so the wait below can time out and report the problem instead of
  // hanging with the command.
  auto other = std::async(std::launch::async, [&] { return h.call("path_exists", {{"path", "00_Inbox.md"}}); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a command waited for the dialogs";
  EXPECT_TRUE(other.get());
  std::vector<std::function<void(nimbra::AppHandle::FolderAnswer)>> held;
  {
    // Taken over under the lock that guards the list; the callbacks run after it is released, so
    // an answer cannot meet a mutex this thread still holds.
    std::lock_guard lock(h.app.mu);
    held = std::move(h.app.held_picks);
  }
  // Every dispatched picker must have reached the app, or some answers below would stay pending
  // and get() would block.
  ASSERT_EQ(held.size(), pickers);
  held[0](fs::path("/home/u/Vault"));
  // An empty optional is a dialog closed without a choice.
  for (size_t i = 1; i < held.size(); ++i) held[i](std::optional<fs::path>());
  // The test takes the held callbacks to be in dispatch order, so the first answer belongs to the
  // first request.
  EXPECT_EQ(answers[0].get(), nimbra::commands::Reply(json("/home/u/Vault")));
  EXPECT_EQ(answers[1].get(), nimbra::commands::Reply(json(nullptr)));
  // The chosen folder is also recorded in the state as handed over to the page, not just sent in
  // the reply.
  EXPECT_TRUE(h.state.handed_over().contains("/home/u/Vault"));
}
