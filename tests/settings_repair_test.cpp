// The settings repair pass at opening and the version migrations, on real files.

#include <gtest/gtest.h>

#include "settings/vault_init.hpp"
#include "support/broken_copies.hpp"
#include "support/log_capture.hpp"
#include "support/vault_harness.hpp"
#include "templates/project_templates.hpp"

namespace fs = std::filesystem;
namespace vi = nimbra::vault_init;
using nimbra::testing::broken_copies;
using nimbra::testing::LogCapture;
using nimbra::testing::read_text;
using nimbra::testing::ScopedEnv;
using nimbra::testing::TempDir;
using nimbra::testing::write_text;

namespace {

// Each version has a pair here: vN.json is the input and vN.expected.json is the exact text the
// pass must leave behind.
const fs::path kGolden = fs::path(NIMBRA_TESTS_DIR) / "data" / "settings_migrations";

// One temporary vault per case. tree() reads and parses the file again on each call, so it shows
// what is on disk now, while the value returned by ensure_settings_complete shows the typed
// settings. Tests check both because they could disagree.
struct Vault {
  TempDir dir;
  fs::path settings() const { return dir.path() / ".nimbra" / "settings.json"; }
  vi::Json tree() const { return vi::Json::parse(read_text(settings())); }
};

// Returns the keys in the order the object holds them. The checks with back() depend on that, as
// they test where a key was placed and not just that it exists.
std::vector<std::string> keys_of(const vi::Json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

}  // namespace

// The settings file does not exist yet, so the language comes from the tag passed in: "de-DE" is
// cut to "de", which then picks the folder names and the project template.
TEST(SettingsRepair, NewFileFollowsTheSystemLanguageAndIsWrittenOnce) {
  Vault v;
  LogCapture logs({"nimbra::vault_init"});
  auto s = vi::ensure_settings_complete(v.settings(), std::string("de-DE"));
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->locale, "de");
  EXPECT_EQ(s->folders.attachments, "Anh\u00e4nge");
  EXPECT_EQ(s->folders.notes, "Notizen");
  EXPECT_EQ(s->templates.new_project, vi::ProjectTemplateSettings::for_locale("de"));
  std::string text = read_text(v.settings());
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(v.tree()["version"], 10);
  EXPECT_EQ(logs.matching("settings.json written (self-documentation pass)").size(), 1u);
  // A new file runs the chain from 0: the six steps without a condition log.
  EXPECT_EQ(logs.matching("settings migration").size(), 6u);

  // A separate capture, so that the line logged by the first pass is not counted. A complete file
  // must come through a second pass byte for byte the same and without a write, otherwise every
  // opening would touch it.
  LogCapture again({"nimbra::vault_init"});
  ASSERT_TRUE(vi::ensure_settings_complete(v.settings(), std::string("de-DE")));
  EXPECT_EQ(read_text(v.settings()), text);
  EXPECT_TRUE(again.matching("written").empty());
}

TEST(SettingsRepair, UnparseableFilesAreCopiedAsideAndReset) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The last reason is only a prefix, because the parser's own detail follows it. "[1, 2]" is
  // valid JSON and is still refused, since settings can only be an object.
  const Case cases[] = {
      {"", "reason=settings JSON parse failed: EOF while parsing a value at line 1 column 0"},
      {"[1, 2]", "reason=settings root is not an object"},
      {"{\"version\": 10,", "reason=settings JSON parse failed: "},
  };
  for (const auto& c : cases) {
    Vault v;
    write_text(v.settings(), c.text);
    LogCapture logs({"nimbra::vault_init"});
    auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
    ASSERT_TRUE(s) << c.text;
    // With no system tag the locale falls back to "en", so the result can be compared with a
    // default-constructed VaultSettings.
    EXPECT_EQ(*s, vi::VaultSettings{});
    // The copy must hold the original text, as the settings file itself has been replaced by
    // defaults at this point.
    EXPECT_EQ(broken_copies(v.settings()), std::vector<std::string>{c.text});
    auto lines = logs.matching("saved corrupt copy to .broken");
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_TRUE(lines[0].starts_with("error ")) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(keys_of(v.tree()).size(), 8u);
  }
}

TEST(SettingsRepair, CompletesWithoutTouchingWhatIsThere) {
  struct Case {
    const char* file;
    std::optional<std::string> system;
    const char* pointer;
    const char* expect;  // compact JSON at the pointer after the pass
  };
  // A value that is present wins over its default, and null counts as absent. Locale tags are
  // reduced first: "fr-CA" becomes "fr", and "DE" selects the German folder names. Version 11,
  // newer than the current 10, is not lowered. The old someday paths are moved only on an exact
  // text match, so "05_Someday-Maybe/" with its trailing slash is kept as the user's own value.
  const Case cases[] = {
      // A locale the program does not speak gives way to the system's, then to "en".
      {R"({"version":10,"locale":"pt"})", "de-DE", "/folders", R"({"attachments":"Anhänge","notes":"Notizen"})"},
      {R"({"version":10,"locale":"pt"})", "de-DE", "/locale", R"("de")"},
      {R"({"version":10,"locale":"../../x"})", std::nullopt, "/locale", R"("en")"},
      {R"({"version":10,"locale":"DE"})", std::nullopt, "/folders/attachments", R"("Anhänge")"},
      {R"({"version":10,"locale":"fr-CA"})", std::nullopt, "/locale", R"("fr")"},
      {R"({"version":10,"locale":"fr","folders":{"notes":"Mes notes"}})", std::nullopt, "/folders",
       R"({"attachments":"Pièces jointes","notes":"Mes notes"})"},
      {R"({"version":11,"extra":[1]})", std::nullopt, "/version", "11"},
      {R"({"version":10,"ui":null})", std::nullopt, "/ui/keyboardHintsEnabled", "true"},
      {R"({"version":10,"ui":{"pinnedTabs":[]}})", std::nullopt, "/ui/pinnedTabs", "[]"},
      {R"({"version":10,"ui":{"treeExpandedState":{"b":false,"a":false}}})", std::nullopt, "/ui/treeExpandedState",
       R"({"b":false,"a":false})"},
      {R"({"version":10,"paths":{"someday_dir":"05_Someday-Maybe","someday_file":"05_Someday-Maybe.md"}})",
       std::nullopt, "/paths/someday_dir", R"("01_Projekte/Someday-Maybe")"},
      {R"({"version":10,"paths":{"someday_dir":"05_Someday-Maybe","someday_file":"05_Someday-Maybe.md"}})",
       std::nullopt, "/paths/someday_file", R"("01_Projekte/Someday-Maybe/Someday-Single-Actions.md")"},
      {R"({"version":10,"paths":{"someday_dir":"05_Someday-Maybe/"}})", std::nullopt, "/paths/someday_dir",
       R"("05_Someday-Maybe/")"},
  };
  for (const auto& c : cases) {
    Vault v;
    write_text(v.settings(), c.file);
    auto s = vi::ensure_settings_complete(v.settings(), c.system);
    ASSERT_TRUE(s) << c.file << ": " << s.error().chain();
    // Lookup by pointer on a non-const tree gives null for a missing key and does not throw, so a
    // missing value shows up as a failed comparison that names the input.
    EXPECT_EQ(v.tree()[vi::Json::json_pointer(c.pointer)].dump(), c.expect) << c.file;
  }

  // Unknown keys follow the known ones, at the top and inside ui.
  Vault v;
  // "extra" comes first in the input and must come last in the output. Version 11 also shows that
  // a file newer than the program runs no migration step, which the empty log at the end confirms.
  write_text(v.settings(), R"({"extra":1,"version":11,"ui":{"foo":true,"sidebarCollapsed":true}})");
  LogCapture logs({"nimbra::vault_init"});
  ASSERT_TRUE(vi::ensure_settings_complete(v.settings(), std::nullopt));
  auto tree = v.tree();
  auto top = keys_of(tree);
  EXPECT_EQ(top.back(), "extra");
  // "migration" is the last of the known top-level keys, so a new known key added after it changes
  // this line.
  EXPECT_EQ(top[top.size() - 2], "migration");
  EXPECT_EQ(keys_of(tree["ui"]).back(), "foo");
  EXPECT_EQ(tree["ui"]["sidebarCollapsed"], true);
  EXPECT_TRUE(logs.matching("settings migration").empty());
}

// A value of the wrong type for a known key would fail every opening; the pass
// keeps a copy of the file and puts back the default of just that value.
TEST(SettingsRepair, WrongTypesAreResetToTheirDefaults) {
  struct Case {
    const char* file;
    const char* pointer;
    const char* expect;
  };
  // The repair works on the smallest part that is wrong. In pinnedTabs only "loose" goes and
  // {"view":1} stays, since a view may be any JSON value. In projectUiState the null noteTabs goes
  // while rightTilePinned beside it is kept. List and map entries have no default and are dropped;
  // a known field such as activeTabIndex gets its default back.
  const Case cases[] = {
      {R"({"version":10,"ui":{"activeTabIndex":"2","sidebarCollapsed":true}})", "/ui",
       nullptr},  // checked below: index 0, the sidebar flag kept
      {R"({"version":10,"backgrounds":{"spalten":{},"ziele":{"ext":"png"}}})", "/backgrounds",
       R"({"ziele":{"ext":"png"}})"},
      {R"({"version":10,"ui":{"pinnedTabs":[{"view":1},"loose"]}})", "/ui/pinnedTabs", R"([{"view":1}])"},
      {R"({"version":10,"ui":{"projectUiState":{"a":{"noteTabs":null,"rightTilePinned":true},"b":{}}}})",
       "/ui/projectUiState", R"({"a":{"rightTilePinned":true},"b":{}})"},
      {R"({"version":10,"ui":{"defaultSortBy":{"inbox":1}}})", "/ui/defaultSortBy/inbox", R"("dueDate")"},
      {R"({"version":10,"locale":7})", "/locale", R"("en")"},
  };
  for (const auto& c : cases) {
    Vault v;
    write_text(v.settings(), c.file);
    LogCapture logs({"nimbra::vault_init"});
    auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
    ASSERT_TRUE(s) << c.file << ": " << s.error().chain();
    EXPECT_EQ(broken_copies(v.settings()), std::vector<std::string>{c.file});
    EXPECT_FALSE(logs.matching("settings value reset to its default").empty());
    // Loads the repaired file again through the ordinary loader, which takes the vault folder and
    // not the file path. This proves that the next opening will not stumble over the same value.
    EXPECT_TRUE(vi::load_settings(v.dir.path())) << c.file;
    if (c.expect) { EXPECT_EQ(v.tree()[vi::Json::json_pointer(c.pointer)].dump(), c.expect) << c.file; }
  }
  // The first case again, this time through the typed result: the text "2" is not converted to a
  // number but reset to 0, and the flag next to it survives.
  Vault v;
  write_text(v.settings(), cases[0].file);
  auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ui.active_tab_index, 0u);
  EXPECT_TRUE(s->ui.sidebar_collapsed);
}

// A version of the wrong type is repaired alone: the rest of a current file is
// not run through the migrations, and the file is kept aside first.
TEST(SettingsRepair, AVersionOfTheWrongTypeIsRepairedAlone) {
  // The view mode serves as a probe for the version that was assumed. The step from 8 to 9 turns
  // "tree" into "projekt-liste" for the projects-active view, so "tree" after the pass means that
  // step did not run.
  const std::string current_ui = R"("ui":{"lastActiveView":{"type":"projects-active","mode":"tree"}})";
  struct Case {
    std::string file;
    int version;
    const char* mode;  // the view mode after the pass: only the v8 to v9 step renames it
  };
  // A version that can still be read as a whole number is used: "8" and 8.0 both start the chain
  // at 8, so the mode is renamed. One that cannot, such as "x" or [8], is taken as the current 10,
  // so no step changes the file.
  const Case cases[] = {
      {R"({"version":"10",)" + current_ui + "}", 10, "tree"},
      {R"({"version":10.0,)" + current_ui + "}", 10, "tree"},
      {R"({"version":"x",)" + current_ui + "}", 10, "tree"},
      {R"({"version":[8],)" + current_ui + "}", 10, "tree"},
      {R"({"version":"8",)" + current_ui + "}", 10, "projekt-liste"},
      {R"({"version":8.0,)" + current_ui + "}", 10, "projekt-liste"},
  };
  for (const auto& c : cases) {
    Vault v;
    write_text(v.settings(), c.file);
    LogCapture logs({"nimbra::vault_init"});
    auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
    ASSERT_TRUE(s) << c.file << ": " << s.error().chain();
    EXPECT_EQ(v.tree()["version"], c.version) << c.file;
    EXPECT_EQ(v.tree()["ui"]["lastActiveView"]["mode"], c.mode) << c.file;
    EXPECT_EQ(broken_copies(v.settings()), std::vector<std::string>{c.file});
    EXPECT_EQ(logs.matching("settings version repaired").size(), 1u) << c.file;
  }
  // A missing version still means the oldest file: the whole chain runs.
  Vault v;
  write_text(v.settings(), "{" + current_ui + "}");
  ASSERT_TRUE(vi::ensure_settings_complete(v.settings(), std::nullopt));
  // The mode is looked up in the first pinned tab because the step from 6 to 7 moves
  // lastActiveView there, and the later step then renames the mode in its new place.
  EXPECT_EQ(v.tree()["ui"]["pinnedTabs"][0]["view"]["mode"], "projekt-liste");
  // An absent version is not a wrong type, so no copy is kept.
  EXPECT_TRUE(broken_copies(v.settings()).empty());
}

// Any number of bad values is repaired in one opening, each on its own, with
// one copy of the file.
TEST(SettingsRepair, EveryBadValueIsRepairedInOnePass) {
  Vault v;
  vi::Json tree =
      vi::Json::parse(R"({"version":10,"ui":{"treeExpandedState":{},"pinnedTabs":[],"projectUiState":{}}})");
  for (int i = 0; i < 3000; ++i) {
    tree["ui"]["treeExpandedState"]["bad" + std::to_string(i)] = "yes";
    tree["ui"]["treeExpandedState"]["good" + std::to_string(i)] = true;
    // Odd numbers add a bad entry and even numbers a good one. Of 3000 entries 1500 remain, and
    // the last of them holds view 2998, which shows that order survives the removals.
    tree["ui"]["pinnedTabs"].push_back(i % 2 ? vi::Json("loose") : vi::Json{{"view", i}});
  }
  tree["ui"]["projectUiState"]["p"] = {{"noteTabs", 3}, {"rightTilePinned", true}};
  write_text(v.settings(), tree.dump());
  auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->ui.tree_expanded_state.size(), 3000u);
  EXPECT_TRUE(s->ui.tree_expanded_state.at("good2999"));
  ASSERT_EQ(s->ui.pinned_tabs.size(), 1500u);
  EXPECT_EQ(s->ui.pinned_tabs.back().view, vi::Json(2998));
  EXPECT_TRUE(s->ui.project_ui_state.at("p").right_tile_pinned);
  // One copy for the whole pass, although thousands of values were bad.
  EXPECT_EQ(broken_copies(v.settings()).size(), 1u);
}

TEST(SettingsRepair, UnreadableFileFailsTheOpening) {
  Vault v;
  // A directory in the file's place exists but cannot be read as a file. Such an error has to
  // reach the caller; treating it as a missing or corrupt file would replace settings that were
  // never seen.
  fs::create_directories(v.settings());
  auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "reading " + v.settings().string());
}

TEST(SettingsRepair, LocaleFromTheSystem) {
  struct Case {
    std::optional<std::string> tag;
    const char* locale;
  };
  // Only the part before the hyphen counts, in any letter case, so "FR-ca" gives "fr". An
  // underscore is not a separator here: "de_DE" gives "en". Turning underscores into hyphens is
  // the job of system_language_tag, tested below.
  const Case cases[] = {{"de-AT", "de"}, {"FR-ca", "fr"},      {"DA", "da"},        {"pt-BR", "en"},
                        {"de_DE", "en"}, {"zh-Hans-CN", "en"}, {std::nullopt, "en"}};
  for (const auto& c : cases) {
    EXPECT_EQ(vi::detect_locale(vi::Json::object(), c.tag), c.locale) << c.tag.value_or("none");
  }
  EXPECT_EQ(vi::detect_locale(vi::Json::parse(R"({"locale":""})"), std::string("de")), "de");
  EXPECT_EQ(vi::detect_locale(vi::Json::parse(R"({"locale":"klingon"})"), std::nullopt), "en");

  struct Env {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> tag;
  };
  // LANGUAGE is asked first, then LC_ALL, LC_MESSAGES and LANG. Only the first entry of a LANGUAGE
  // list is used, so "fr_CA:en" gives "fr-CA", and encoding and modifier are cut, so
  // "de_DE.UTF-8@euro" gives "de-DE". "C" and "POSIX" mean no language and end the search: LC_ALL
  // "C" hides LANG "de_DE".
  const Env envs[] = {
      {"fr_CA:en", "de_DE.UTF-8", nullptr, nullptr, "fr-CA"}, {nullptr, "de_DE.UTF-8@euro", "es_ES", "da_DK", "de-DE"},
      {"", nullptr, "es_ES.UTF-8", "da_DK", "es-ES"},         {nullptr, nullptr, nullptr, "da_DK.UTF-8", "da-DK"},
      {nullptr, "C", nullptr, "de_DE", std::nullopt},         {nullptr, nullptr, nullptr, "POSIX", std::nullopt},
      {nullptr, nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& e : envs) {
    // A null entry stands for a variable that is not set. All four are controlled in each row, so
    // the language of the machine running the test cannot decide the result.
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    ScopedEnv a("LANGUAGE", opt(e.language)), b("LC_ALL", opt(e.lc_all)), c("LC_MESSAGES", opt(e.lc_messages)),
        d("LANG", opt(e.lang));
    EXPECT_EQ(vi::system_language_tag(), e.tag) << (e.lang ? e.lang : "-");
  }
}

TEST(SettingsRepair, MergeMissingPlacesKnownKeysFirst) {
  // Keys follow the order of the defaults and unknown ones come after, at each level: b becomes x,
  // y, q. The null c takes its default, but the empty list d stays empty, as lists are not merged.
  // The text in a stays too, because merging does not check types.
  auto defaults = vi::Json::parse(R"({"a":1,"b":{"x":1,"y":2},"c":{"m":{}},"d":[1]})");
  auto current = vi::Json::parse(R"({"z":0,"d":[],"b":{"q":5,"y":"s"},"c":null,"a":"wrong"})");
  auto merged = vi::merge_missing(defaults, current);
  EXPECT_EQ(merged.dump(), R"({"a":"wrong","b":{"x":1,"y":"s","q":5},"c":{"m":{}},"d":[],"z":0})");
  // A current value that is not an object is returned as it is, so the root has to be checked
  // elsewhere.
  EXPECT_EQ(vi::merge_missing(defaults, vi::Json(3)), vi::Json(3));
}

// Each older version, as a file, through the whole pass: the result is the
// stored golden file and only the steps that apply log.
TEST(SettingsMigration, EveryVersionReachesTheGoldenFile) {
  struct Case {
    const char* name;
    size_t log_lines;
  };
  // The counts do not simply fall with the version, because some steps log only when they find
  // something to change: v2 logs 8 lines and the older v0 and v1 log 7.
  const Case cases[] = {{"v0", 7}, {"v1", 7}, {"v2", 8}, {"v3", 7}, {"v4", 6},
                        {"v5", 5}, {"v6", 4}, {"v7", 3}, {"v8", 2}, {"v9", 1}};
  // Setting this variable to any value rewrites the expected files from the present output before
  // they are compared. The text comparison then cannot fail, so only a run without it tests
  // anything.
  const bool update = std::getenv("NIMBRA_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : cases) {
    Vault v;
    write_text(v.settings(), read_text(kGolden / (std::string(c.name) + ".json")));
    LogCapture logs({"nimbra::vault_init"});
    auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
    ASSERT_TRUE(s) << c.name << ": " << s.error().chain();
    auto golden = kGolden / (std::string(c.name) + ".expected.json");
    if (update) write_text(golden, read_text(v.settings()));
    // Compared as text and not as JSON, so key order, indentation and the final newline count as
    // well.
    EXPECT_EQ(read_text(v.settings()), read_text(golden)) << c.name;
    EXPECT_EQ(logs.matching("settings migration v").size(), c.log_lines) << c.name;
  }
}

TEST(SettingsMigration, TheNoteTemplateMovesToAFile) {
  // Version 0 in French: the note content becomes the French minimal template.
  {
    Vault v;
    write_text(v.settings(), read_text(kGolden / "v0.json"));
    ASSERT_TRUE(vi::ensure_settings_complete(v.settings(), std::nullopt));
    auto tpl = v.dir.path() / ".nimbra" / "templates" / "project_minimal.fr.md";
    EXPECT_EQ(read_text(tpl), "# {name}\n\nAncien mod\u00e8le\n");
    // Once its content is in the template file, the note key is removed, so the text does not live
    // in two places.
    EXPECT_EQ(keys_of(v.tree()["templates"]["new_project"]), std::vector<std::string>{"tasks"});
    EXPECT_EQ(v.tree()["templates"]["new_project"]["tasks"]["content"],
              vi::ProjectTemplateSettings::for_locale("fr").tasks.content);
  }
  // Version 5 with an existing file: the file stays, the note goes.
  {
    Vault v;
    auto tpl = v.dir.path() / ".nimbra" / "templates" / "project_minimal.de.md";
    // Written before the pass, so the migration finds the name taken. A template the user already
    // has wins over the note stored in the settings.
    write_text(tpl, "mine");
    write_text(v.settings(), read_text(kGolden / "v5.json"));
    ASSERT_TRUE(vi::ensure_settings_complete(v.settings(), std::nullopt));
    EXPECT_EQ(read_text(tpl), "mine");
    EXPECT_FALSE(v.tree()["templates"]["new_project"].contains("note"));
  }
  // A locale that could leave the templates folder is not used in the name.
  {
    TempDir d;
    vi::Json root = vi::Json::parse(R"({"templates":{"new_project":{"note":{"content":"x"}}}})");
    // Called directly, the chain takes the folder that holds "templates" as its last argument; in
    // a vault this is .nimbra. The locale becomes part of a file name, so one that is not known
    // falls back to "en".
    ASSERT_TRUE(vi::migrate_to_current(root, 5, "../../evil", d.path()));
    EXPECT_TRUE(fs::exists(d.path() / "templates" / "project_minimal.en.md"));
    EXPECT_FALSE(fs::exists(d.path() / "evil.md"));
  }
  // A template folder that cannot be created stops the chain and the opening.
  {
    Vault v;
    // A regular file where the folder should be makes creating it fail.
    write_text(v.dir.path() / ".nimbra" / "templates", "a file");
    write_text(v.settings(), read_text(kGolden / "v5.json"));
    auto s = vi::ensure_settings_complete(v.settings(), std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "creating " + (v.dir.path() / ".nimbra" / "templates").string());
    // The settings must be left as they were. They still hold the note and the old version, so
    // nothing is lost and the step can run again at the next opening.
    EXPECT_EQ(read_text(v.settings()), read_text(kGolden / "v5.json"));
  }
}

TEST(SettingsMigration, StepsOnTheTree) {
  struct Case {
    uint32_t from;
    const char* in;
    const char* out;
  };
  // Each row runs from its version up to 10, so later steps show in the result too. An existing
  // pinnedTabs and activeTabIndex are kept and only lastActiveView is dropped. The mode is renamed
  // for projects-active but not for inbox. An empty object gains nothing but the version, since
  // filling in defaults is not part of the chain.
  const Case cases[] = {
      // The removed key's place is taken by the last one.
      {3, R"({"ui":{"lastSortBy":{"contextLists":1,"inbox":"a","singleActions":"b"}}})",
       R"({"ui":{"lastSortBy":{"singleActions":"b","inbox":"a"},"pinnedTabs":[{"view":{"type":"inbox"}}],"activeTabIndex":0},"version":10})"},
      {6, R"({"ui":{}})", R"({"ui":{"pinnedTabs":[{"view":{"type":"inbox"}}],"activeTabIndex":0},"version":10})"},
      {6, R"({"ui":{"lastActiveView":{"type":"today"},"pinnedTabs":[1],"activeTabIndex":3}})",
       R"({"ui":{"activeTabIndex":3,"pinnedTabs":[1]},"version":10})"},
      {6, R"({"ui":{"lastActiveView":{"type":"projects-active","mode":"tree"}}})",
       R"({"ui":{"pinnedTabs":[{"view":{"type":"projects-active","mode":"projekt-liste"}}],"activeTabIndex":0},"version":10})"},
      {7, R"({"ui":{"lastActiveView":{"type":"inbox","mode":"tree"}}})",
       R"({"ui":{"lastActiveView":{"type":"inbox","mode":"tree"}},"version":10})"},
      {9, R"({"version":9,"a":1})", R"({"version":10,"a":1})"},
      {0, R"({})", R"({"version":10})"},
  };
  TempDir d;
  for (const auto& c : cases) {
    auto root = vi::Json::parse(c.in);
    ASSERT_TRUE(vi::migrate_to_current(root, c.from, "en", d.path()));
    // dump() keeps key order, so this also checks that version is replaced in place when present
    // and appended otherwise.
    EXPECT_EQ(root.dump(), c.out) << c.in;
  }
  // A root that is not an object has to come back as an error, before any step tries to look up a
  // key in it.
  vi::Json arr = vi::Json::array();
  auto bad = vi::migrate_to_current(arr, 0, "en", d.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "settings root must be a JSON object");
}
