/*
 * Checks name cleaning, placeholder rendering, root-relative paths and the template writer that
 * combines rendering with file output. The first three are pure functions and run through tables
 * or direct calls with exact expected strings, German error texts included. The writer tests use a
 * temporary folder opened as a vault and look at the disk afterwards, because what is left there
 * after a refusal matters as much as the returned error.
 */
#include "templates/scaffold.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::scaffold {
namespace {

// Shared by the refused rows below. Its 81 characters take 82 bytes, because the ä is two bytes in
// UTF-8; the size check at the end of the test pins that.
constexpr const char* kForbidden =
    "Name enthält unerlaubte Zeichen. Verboten: / \\ < > : \" | ? * sowie Steuerzeichen.";

TEST(SanitiseName, TrimsNormalisesOrRefusesWithTheGermanMessage) {
  struct Case {
    std::string in;
    std::string out;  // the name, or the error message
    bool ok;
  };
  // The length limit counts UTF-8 bytes, although the message speaks of Zeichen: fifty two-byte ä
  // make exactly 100 and pass, a fifty-first makes 102 and is refused.
  const std::string fifty_ae = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xc3\xa4";
    return s;
  }();
  std::vector<Case> cases = {
      {"  Projekt  ", "Projekt", true},
      {"\t\xe3\x80\x80Ideen\xc2\xa0", "Ideen", true},  // U+3000 and U+00A0 are blanks too
      {"Caf\x65\xcc\x81", "Caf\xc3\xa9", true},        // decomposed é comes back composed
      {"COM10", "COM10", true},
      {"Console", "Console", true},
      {"COM0", "COM0", true},
      {"a\x7f", "a\x7f", true},  // DEL and C1 controls are allowed
      {std::string(100, 'a'), std::string(100, 'a'), true},
      {fifty_ae, fifty_ae, true},
      {"", "Name darf nicht leer sein.", false},
      {" \t ", "Name darf nicht leer sein.", false},
      {std::string(101, 'a'), "Name ist zu lang (max. 100 Zeichen).", false},
      {fifty_ae + "\xc3\xa4", "Name ist zu lang (max. 100 Zeichen).", false},
      {".hidden", "Name darf nicht mit '.' beginnen.", false},
      {"name.", "Name darf nicht mit '.' oder Leerzeichen enden.", false},
      {"a/b", kForbidden, false},
      {"a:b", kForbidden, false},
      {"a\tb", kForbidden, false},
      {"a\"b", kForbidden, false},
      {"a*b", kForbidden, false},
      {"con.txt", "'CON' ist ein auf Windows reservierter Name. Wähle einen anderen.", false},
      {"lpt9", "'LPT9' ist ein auf Windows reservierter Name. Wähle einen anderen.", false},
      {"Nul.tar.gz", "'NUL' ist ein auf Windows reservierter Name. Wähle einen anderen.", false},
  };
  for (auto& c : cases) {
    auto r = sanitise_name(c.in);
    if (c.ok) {
      // ASSERT leaves the test here, so the next line does not dereference a result that holds an
      // error.
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.out) << c.in;
    }
  }
  EXPECT_EQ(std::string(kForbidden).size(), 82u);
}

TEST(RenderString, FillsKnownPlaceholdersAndLeavesTheRestAsWritten) {
  // A fixed time makes the dates exact. tm_year counts from 1900 and tm_mon from 0, so 2 is March;
  // the one-digit day, hour, minute and second show the zero padding.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  struct Case {
    const char* tmpl;
    const char* out;
  };
  // Date tokens match at full length only: YYYYY is YYYY plus a literal Y, and single letters stay
  // as they are. Unknown keys and unclosed braces are copied through.
  const Case cases[] = {
      {"{name}-Tasks.md", "My_Project-Tasks.md"},
      {"# Tasks \xE2\x80\x93 {display_name}", "# Tasks \xE2\x80\x93 My Project"},
      {"{date}", "2026-03-07"},
      {"{date:DD.MM.YYYY HH:mm:ss}", "07.03.2026 09:05:03"},
      {"{date:YYYYY}", "2026Y"},
      {"{date:YY YYY M D H m s}", "YY YYY M D H m s"},
      {"{date:}", ""},
      {"{{name}}", "{{name}}"},  // the key is "{name": unknown
      {"{title} {Name}", "{title} {Name}"},
      {"x {name", "x {name"},
      {"{", "{"},
      {"}{name}{", "}My_Project{"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(render_string(c.tmpl, "My_Project", t), c.out) << c.tmpl;
  // Only the length is checked, since the year depends on when the test runs.
  EXPECT_EQ(render_string("{date:YYYY}", "x").size(), 4u);  // the local clock
}

TEST(RelToUnix, JoinsTheRestBelowTheRootOrGivesTheWholePath) {
  EXPECT_EQ(rel_to_unix("/v", "/v"), "");
  EXPECT_EQ(rel_to_unix("/v", "/v/02_Bereiche/Haus/Haus.md"), "02_Bereiche/Haus/Haus.md");
  // A byte that is not valid UTF-8 comes back as U+FFFD, three bytes long.
  EXPECT_EQ(rel_to_unix("/v", "/v/bad\xFF.md"), "bad\xEF\xBF\xBD.md");
  EXPECT_EQ(rel_to_unix("/v", "/other/x.md"), "/other/x.md");
  // The root is compared by whole path components; a plain string prefix would take /v2 for
  // something below /v.
  EXPECT_EQ(rel_to_unix("/v", "/v2/x.md"), "/v2/x.md");
}

TEST(RenderAndWriteTemplate, WritesTheRenderedFileOnceAndNeverOverwrites) {
  testing::TempDir tmp;
  auto vault = nb_core::VaultDir::open(tmp.path());
  ASSERT_TRUE(vault);
  const auto folder = tmp.path() / "02_Bereiche/Haus";
  tmp.dir("02_Bereiche/Haus");
  const vault_init::TemplateSpec spec{true, "{name}-Tasks.md", "# Tasks \xE2\x80\x93 {display_name}\n"};

  auto written = render_and_write_template(*vault, folder, "Haus_und_Garten", spec);
  ASSERT_TRUE(written) << written.error().chain();
  // The file name keeps the underscores of the given name, while display_name turns them into
  // spaces.
  EXPECT_EQ(*written, folder / "Haus_und_Garten-Tasks.md");
  EXPECT_EQ(testing::read_text(*written), "# Tasks \xE2\x80\x93 Haus und Garten\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "Haus_und_Garten-Tasks.md.tmp"));

  testing::write_text(folder / "Taken.md", "mine");
  auto again = render_and_write_template(*vault, folder, "Taken", {true, "{name}.md", "new"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Template-Zieldatei existiert bereits: " + (folder / "Taken.md").string());
  EXPECT_EQ(testing::read_text(folder / "Taken.md"), "mine");

  // The check applies to the rendered name, and the message quotes it with backslashes escaped:
  // a\{name} becomes a\x and is shown as "a\\x".
  for (auto [tmpl, shown] : std::vector<std::pair<const char*, const char*>>{
           {"", "\"\""}, {"{title}/..", "\"{title}/..\""}, {"..", "\"..\""}, {"a\\{name}", "\"a\\\\x\""}}) {
    auto r = render_and_write_template(*vault, folder, "x", {true, tmpl, ""});
    ASSERT_FALSE(r) << tmpl;
    EXPECT_EQ(r.error().message(), std::string("ungültiger Template-Dateiname: ") + shown);
  }
}

TEST(RenderAndWriteTemplate, ReportsAFailedWriteWithTheTemporaryPath) {
  testing::TempDir tmp;
  auto vault = nb_core::VaultDir::open(tmp.path());
  ASSERT_TRUE(vault);
  tmp.dir("Notes.md.tmp");  // a folder where the temporary file must go
  auto r = render_and_write_template(*vault, tmp.path(), "Notes", {true, "{name}", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing template to " + (tmp.path() / "Notes.md.tmp").string());
  // The final name must not appear when the temporary file could not be written.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "Notes"));
}

}  // namespace
}  // namespace nimbra::scaffold
