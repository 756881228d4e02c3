// The settings records: strict reading, the written form, and the file reader and writer.

#include <gtest/gtest.h>

#include "settings/vault_init.hpp"
#include "support/vault_harness.hpp"

namespace fs = std::filesystem;
namespace vi = nimbra::vault_init;
using nimbra::testing::read_text;
using nimbra::testing::TempDir;
using nimbra::testing::write_text;

namespace {

// Takes the vault root and appends a fixed path, so a `meta_dir` stored in the settings plays no
// part in where these tests look for the file.
fs::path settings_file(const TempDir& v) { return v.path() / ".nimbra" / "settings.json"; }

// Full round trip: text to typed record, record to tree, tree to text. A refused input comes back
// as "ERROR ..." instead of stopping the test here; that is not JSON, so `written_tree` cannot
// parse it and the calling test fails.
std::string written(std::string_view text) {
  auto s = vi::settings_from_text(text);
  if (!s) return "ERROR " + s.error().message;
  return vi::pretty(vi::Json(*s));
}

// Parses the final text again rather than looking at the tree built from the record, so the checks
// cover what would really stand in a file.
vi::Json written_tree(std::string_view text) { return vi::Json::parse(written(text)); }

}  // namespace

// Each row holds one text the strict reader must refuse. Between them they cover absent and
// repeated fields, wrong types, numbers outside u32, unknown variants, and text before or after
// the one object.
TEST(SettingsRecord, RefusesWhatTheRecordsDoNotAccept) {
  struct Case {
    const char* text;
    // Searched for as a substring, so a row may leave out the position or the tail of the message
    // when only the reason matters.
    const char* error;
  };
  // Two rows worked out: in `{"version":10} {"version":10}` the first object fills columns 1 to 14
  // and the blank is 15, so the trailing text starts at 16. 4294967296 is 2^32, one more than a
  // u32 can hold. A whole number written as `10.0` is refused too, since the type counts and not
  // just the value.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":10,"locale":null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"version":10,"paths":{"inbox":"a.md"}})", "missing field `projects`"},
      {R"({"version":10,"ui":5})", "invalid type: integer `5`, expected struct UiPreferences"},
      {"{\"version\":10,\n \"version\":10}", "duplicate field `version` at line 2 column 2"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":10.0})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":10,"folders":{"notes":"N"}})", "missing field `attachments`"},
      {R"({"version":10,"templates":{"new_area":{"createMarkdownFile":false,"filenameTemplate":"x"}}})",
       "missing field `content`"},
      {R"({"version":10,"ui":{"sidebarCounters":{"inbox":true,"contexts":true,"projects":true,"areas":true,"singleActions":true}}})",
       "missing field `someday`"},
      {R"({"version":10,"ui":{"pinnedTabs":[{}]}})", "missing field `view`"},
      {R"({"version":10,"ui":{"attachmentDropOnConflict":"Ask"}})",
       "unknown variant `Ask`, expected one of `ask`, `overwrite`, `keepBoth`, `skip`"},
      {R"({"version":10,"ui":{"activeTabIndex":1.5}})", "expected u32"},
      {R"({"version":10,"ui":{"keyboardHintsEnabled":null}})", "invalid type: null, expected a boolean"},
      {R"({"version":10,"ui":{"hideCompleted":{"inbox":true,"contextLists":false}}})", "missing field `singleActions`"},
      {R"({"version":10,"ui":{"defaultSortBy":{"inbox":"x"}}})", "missing field `singleActions`"},
      {R"({"version":10,"ui":{"lastSortBy":{"inbox":1,"singleActions":"x"}}})", "invalid type: integer `1`"},
      {R"({"version":10,"ui":{"ki":{"requestsPerDay":"500"}}})", "invalid type: string \"500\", expected u32"},
      {R"({"version":10,"ui":{"ki":{"anthropicModel":null}}})", "expected a string"},
      {R"({"version":10,"ui":{"ki":{"provider":"a","provider":"b"}}})", "duplicate field `provider`"},
      {R"({"version":10,"ui":{"projectUiState":{"p":{"noteTabs":null}}}})", "invalid type: null, expected a sequence"},
      {R"({"version":10,"backgrounds":{"spalten":{}}})", "missing field `ext`"},
      {R"({"version":10,"migration":{"neverOfferParaMigration":"yes"}})", "expected a boolean"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"version\":10}", "expected value at line 1 column 1"},
      {R"({"version":10} {"version":10})", "trailing characters at line 1 column 16"},
      {"[1,2]", "invalid type: sequence, expected struct VaultSettings"},
  };
  for (const auto& c : cases) {
    auto r = vi::settings_from_text(c.text);
    // Must be an ASSERT: if the text were accepted, there would be no error for the next line to
    // read.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.text << " -> " << r.error().message;
  }
}

// A parsed tree has no lines or columns left, so the message ends after the reason. The exact
// comparison proves that nothing is appended; the place of the fault is given by `at`, as a JSON
// pointer.
TEST(SettingsRecord, ValuesFromATreeFailWithoutPosition) {
  auto r = vi::settings_from_json(vi::Json::parse(R"({"version":10,"ui":{"activeTabIndex":"x"}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected u32");
  EXPECT_EQ(r.error().at.to_string(), "/ui/activeTabIndex");
}

TEST(SettingsRecord, OnlyVersionReadsAsTheDefaults) {
  auto r = vi::settings_from_text(R"({"version":10})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, vi::VaultSettings{});
  // The written form: all eight keys, paths third, 17 ui keys, twelve ki keys.
  auto tree = written_tree(R"({"version":10})");
  std::vector<std::string> keys;
  for (auto& [k, v] : tree.items()) keys.push_back(k);
  // Vectors compare element by element, so this fixes the order of the keys as well as their
  // names. It relies on `vi::Json` keeping insertion order; with sorted keys "backgrounds" would
  // come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "locale", "paths", "folders", "templates", "ui", "backgrounds",
                                            "migration"}));
  EXPECT_EQ(tree["ui"].size(), 17u);
  // This key is missing from the 17 counted above. It is written only when it has a value, as the
  // "inbox" row of the next test shows.
  EXPECT_FALSE(tree["ui"].contains("lastActiveView"));
  EXPECT_EQ(tree["ui"]["ki"].size(), 12u);
  EXPECT_EQ(tree["backgrounds"], vi::Json::object());
  std::vector<std::string> template_keys;
  for (auto& [k, v] : tree["templates"].items()) template_keys.push_back(k);
  // The two spellings, `new_area` beside `defaultProjectTemplate`, both belong to the file format.
  // Making them uniform would turn existing keys into unknown ones, which the reader drops.
  EXPECT_EQ(template_keys, (std::vector<std::string>{"new_area", "new_project", "defaultProjectTemplate"}));
}

// Pins what a read followed by a write may change: unknown keys go, absent values are filled in or
// omitted, maps are sorted, and record fields return to their fixed order.
TEST(SettingsRecord, WritingKeepsOrderOmissionsAndValues) {
  struct Case {
    const char* in;      // the value of one key inside an otherwise minimal file
    const char* where;   // pointer into the written tree
    // Compared as a string, so key order and number form count. A null pointer marks the one row
    // that is checked by hand in the loop.
    const char* expect;  // the written value as compact JSON
  };
  // Map keys sort by byte: "B" before "a", and "ärger" after "zeta" because its first byte is
  // 0xC3. A key repeated in a map keeps its last value, so "alpha" ends as "d", whereas a repeated
  // record field is refused. `colListWidth` is floating point, hence 250 becomes 250.0. Field
  // names are case-sensitive: "Provider" is unknown, and `provider` stays "anthropic". An
  // `activeTabIndex` of 7 with a single pinned tab is still accepted.
  const Case cases[] = {
      {R"("ui":{"treeExpandedState":{"b":false,"a":true,"B":false}})", "/ui/treeExpandedState",
       R"({"B":false,"a":true,"b":false})"},
      {R"("ui":{"lastSortBy":{"inbox":"x","singleActions":"y","contextListsByTag":{"zeta":"a","alpha":"b","ärger":"c","alpha":"d"}}})",
       "/ui/lastSortBy",
       R"({"inbox":"x","singleActions":"y","contextListsByTag":{"alpha":"d","zeta":"a","ärger":"c"}})"},
      {R"("ui":{"projectUiState":{"01_Projekte/B":{},"01_Projekte/A":{"colListWidth":250,"rightPaneSection":null}}})",
       "/ui/projectUiState", R"({"01_Projekte/A":{"colListWidth":250.0},"01_Projekte/B":{}})"},
      {R"("backgrounds":{"ziele":null,"spalten":{"ext":"png"},"kanban":{"ext":"jpg"}})", "/backgrounds",
       R"({"spalten":{"ext":"png"}})"},
      {R"("backgrounds":{"visionen":{"ext":"webp"},"spalten":{"ext":"jpg"}})", "/backgrounds",
       R"({"spalten":{"ext":"jpg"},"visionen":{"ext":"webp"}})"},
      {R"("ui":{"pinnedTabs":[{"view":null,"extra":1}],"activeTabIndex":7})", "/ui/pinnedTabs", R"([{"view":null}])"},
      {R"("ui":{"lastActiveView":"inbox"})", "/ui/lastActiveView", R"("inbox")"},
      {R"("ui":{"sidebarCounters":{"inbox":false,"contexts":true,"projects":true,"areas":true,"singleActions":true,"someday":true}})",
       "/ui/sidebarCounters",
       R"({"inbox":false,"today":true,"contexts":true,"projects":true,"areas":true,"singleActions":true,"someday":true})"},
      {R"("ui":{"ki":{"alwaysAllowEdit":true,"scanProjects":["p"],"Provider":"x"}})", "/ui/ki",
       R"({"provider":"anthropic","anthropicModel":"","openaiModel":"","ollamaModel":"","scanProjects":["p"],"scanTrigger":"line-based","spellMode":"inline","statusbarVisible":true,"statusbarMode":"verbose","requestsPerDay":500,"excludeSensitive":true,"alwaysAllowEdit":true,"localWebSearch":false})"},
      {R"("ui":{"attachmentDropOnConflict":"keepBoth"})", "/ui/attachmentDropOnConflict", R"("keepBoth")"},
      {R"("templates":{"new_project":{"tasks":{"createMarkdownFile":true,"filenameTemplate":"t","content":""}},"new_area":{"createMarkdownFile":false,"filenameTemplate":"a","content":""}})",
       "/templates",
       R"({"new_area":{"createMarkdownFile":false,"filenameTemplate":"a","content":""},"new_project":{"tasks":{"createMarkdownFile":true,"filenameTemplate":"t","content":""}},"defaultProjectTemplate":"minimal"})"},
      {R"("version":12,"extra":{"a":1})", "", nullptr},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"version":10,)") + c.in + "}";
    // The last row brings its own version. Behind the usual prefix it would be a duplicate field
    // and be refused, so the text is rebuilt without that prefix.
    if (std::string_view(c.in).starts_with("\"version\"")) text = std::string("{") + c.in + "}";
    auto tree = written_tree(text);
    if (!c.expect) {
      // A version other than the default is carried through, not reset to 10.
      EXPECT_EQ(tree["version"], 12) << text;
      EXPECT_FALSE(tree.contains("extra"));
      continue;
    }
    // If the path is missing, the lookup yields null, which then differs from the expected text.
    EXPECT_EQ(tree[vi::Json::json_pointer(c.where)].dump(), c.expect) << text;
  }
  // The ui omissions: empty lists and maps vanish, lastActiveView null is left out.
  auto tree = written_tree(
      R"({"version":10,"ui":{"lastActiveView":null,"remindersSyncExcludedContexts":[],"spaltenColumnOrder":[],"projectUiState":{},"treeExpandedState":{},"pinnedTabs":[]}})");
  // The same count as for a file holding only the version, so the empty lists and maps given here
  // added no key. `treeExpandedState` and `pinnedTabs` are the exceptions: they are written even
  // when empty and are already part of the 17.
  EXPECT_EQ(tree["ui"].size(), 17u);
  EXPECT_EQ(tree["ui"]["treeExpandedState"], vi::Json::object());
  EXPECT_EQ(tree["ui"]["pinnedTabs"], vi::Json::array());
}

// Fixes the layout byte for byte: two blanks per level, empty containers closed on their own line,
// and no newline after the last brace.
TEST(SettingsRecord, PrettyFormIsExact) {
  vi::Json t = vi::Json::object();
  t["a"] = vi::Json::object();
  t["b"] = vi::Json::array();
  t["c"] = vi::Json::array({1, 250.0, 0.1});
  t["d"] = std::string("\"\\/\b\f\n\r\t\x01\xc3\xa4");
  EXPECT_EQ(vi::pretty(t),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    250.0,\n    0.1\n  ],\n  \"d\": "
            "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\xc3\xa4\"\n}");
}

// The locale must match exactly. "DE", "de-DE" and the empty string all fall back to the English
// text, and `{display_name}` and `{name}` stay in place as unfilled placeholders.
TEST(SettingsRecord, TemplateTextsPerLocale) {
  struct Case {
    const char* locale;
    const char* content;
  };
  const Case cases[] = {
      {"de", "# Tasks \u2013 {display_name}\n\n## N\u00e4chste Schritte\n\n## Erledigt\n"},
      {"da", "# Tasks \u2013 {display_name}\n\n## N\u00e6ste trin\n\n## F\u00e6rdig\n"},
      {"DE", "# Tasks \u2013 {display_name}\n\n## Next steps\n\n## Done\n"},
      {"de-DE", "# Tasks \u2013 {display_name}\n\n## Next steps\n\n## Done\n"},
      {"", "# Tasks \u2013 {display_name}\n\n## Next steps\n\n## Done\n"},
  };
  for (const auto& c : cases) {
    auto t = vi::ProjectTemplateSettings::for_locale(c.locale);
    EXPECT_EQ(t.tasks.content, c.content) << c.locale;
    EXPECT_TRUE(t.tasks.create_markdown_file);
    EXPECT_EQ(t.tasks.filename_template, "{name}-Tasks.md");
  }
  // Sizes are in bytes, not characters: the German text has 59 characters, but the dash takes
  // three bytes and "ä" two, giving 62. The French and Spanish texts are checked by size alone.
  EXPECT_EQ(vi::ProjectTemplateSettings::for_locale("de").tasks.content.size(), 62u);
  EXPECT_EQ(vi::ProjectTemplateSettings::for_locale("fr").tasks.content.size(), 63u);
  EXPECT_EQ(vi::ProjectTemplateSettings::for_locale("es").tasks.content.size(), 57u);
  EXPECT_EQ(vi::ProjectTemplateSettings::for_locale("en").tasks.content.size(), 51u);
}

TEST(SettingsFile, MissingFileReadsDefaultsAndStaysMissing) {
  TempDir v;
  auto s = vi::load_settings(v.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, vi::VaultSettings{});
  // Loading must not create the file as a side effect; only the returned record carries the
  // defaults.
  EXPECT_FALSE(fs::exists(settings_file(v)));
}

TEST(SettingsFile, BrokenFilesAreRefused) {
  TempDir v;
  // The same outer message is expected for text that is not JSON and for valid JSON that does not
  // fit the record, such as `"ui":null`.
  const std::string refusing =
      "settings.json at " + settings_file(v).string() + ": is not valid JSON; refusing to overwrite it with defaults";
  // An empty file counts as broken, unlike a missing one, which reads as the defaults.
  for (const char* text : {"", "\xEF\xBB\xBF{\"version\":10}", "{\"version\":10}{}", "{\"version\":10,\"ui\":null}"}) {
    write_text(settings_file(v), text);
    auto s = vi::load_settings(v.path());
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().message(), refusing);
    // The outer message names the file; at least one more entry must keep the cause beneath it.
    EXPECT_GE(s.error().messages().size(), 2u);
    // The user's text has to survive a failed load unchanged, or settings that could be repaired
    // by hand would be lost.
    EXPECT_EQ(read_text(settings_file(v)), text);
  }
  // The byte 0xFF cannot occur in UTF-8, so this fails while reading, before any parsing, and gets
  // the other prefix.
  write_text(settings_file(v), "{\"version\":10,\"locale\":\"\xff\"}");
  auto bad = vi::load_settings(v.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("reading settings.json at " + settings_file(v).string() + ": "));

  // The file has to go first, because a directory cannot be created where a regular file stands.
  // Something that exists but cannot be read as a file must be an error and not pass for missing.
  fs::remove(settings_file(v));
  fs::create_directories(settings_file(v));
  auto dir = vi::load_settings(v.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "reading settings.json at " + settings_file(v).string() + ": Is a directory");
}

TEST(SettingsFile, SaveWritesTheTypedRecordAtTheFixedPlace) {
  TempDir v;
  // The stored meta_dir does not move the settings file; unknown keys go.
  write_text(settings_file(v),
             R"({"version":11,"paths":{"inbox":"i.md","projects":"p","areas":"a","someday_file":"s.md",
    "someday_dir":"s","resources":"r","archive":"x","single_actions":"sa.md","meta_dir":"other","backups_dir":"b"},
    "foo":1,"ui":{"foo":2}})");
  auto s = vi::load_settings(v.path());
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->version, 11u);
  EXPECT_EQ(s->paths.meta_dir, "other");
  // Removes the folder too, so `save_settings` has to create it again and nothing of the old text
  // can remain.
  fs::remove_all(v.path() / ".nimbra");
  ASSERT_TRUE(vi::save_settings(v.path(), *s));
  std::string text = read_text(settings_file(v));
  EXPECT_EQ(text.back(), '}');
  // The input has no locale, so "en" comes from the defaults, while the version and the inbox path
  // come from the file.
  EXPECT_TRUE(
      text.starts_with("{\n  \"version\": 11,\n  \"locale\": \"en\",\n  \"paths\": {\n    \"inbox\": \"i.md\""));
  // Covers both unknown keys at once, the one at the top level and the one inside `ui`.
  EXPECT_EQ(text.find("foo"), std::string::npos);
  EXPECT_NE(text.find("\"backgrounds\": {},"), std::string::npos);
  EXPECT_FALSE(fs::exists(v.path() / "other"));
  auto again = vi::load_settings(v.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *s);
}
