// The agent's five vault tools on a vault with hostile entries.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/agent_tools.hpp"
#include "agent/text_cut.hpp"
#include "agent/vault_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::commands {
namespace {

using json = nlohmann::ordered_json;
using testing::write_text;

// Puts the error flag into the text, so that one string comparison checks both.
std::string show(const ki::agent::ToolOutcome& o) { return (o.is_error ? "! " : "") + o.text; }

// The limit counts characters, not bytes: four umlauts take 8 bytes, and a limit of 2 keeps the
// first two with 4 bytes. A text of exactly the limit stays as it is, and the marker comes on top
// of the limit.
TEST(TruncateChars, CutsAfterWholeCharacters) {
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abcd", 3), "abc \u2026[gek\u00fcrzt]");
  EXPECT_EQ(truncate_chars("\u00e4\u00f6\u00fc\u00df", 2), "\u00e4\u00f6 \u2026[gek\u00fcrzt]");
  EXPECT_EQ(truncate_chars("", 0), "");
  // One blank, 3 bytes for the ellipsis and 10 for the bracketed word, whose umlaut takes two.
  EXPECT_EQ(std::string(" \u2026[gek\u00fcrzt]").size(), 14u);
}

class HostileVault : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "vault";
    write_text(root / "Projekte/Website.md", "# Website\nDas Foo-Projekt läuft.\n");
    write_text(root / "B.md", "Foo\r\nzweite Zeile\n");
    write_text(root / "a.md", "nichts\n");
    // Contains foo, so a search that ignored the mark would find it.
    write_text(root / "Privat.md", "---\nki-scan: FALSE\n---\nfoo geheim\n");
    write_text(root / "Offen.md", "---\nki-scan: no\n---\nOffen\n");
    write_text(root / ".nimbra/settings.json", "{\"secret\":1}");
    write_text(root / ".nimbra/ki-chats/c1.md", "foo chat\n");
    write_text(root / ".versteckt/x.md", "foo versteckt\n");
    write_text(root / "bad.md", "foo \xff\n");
    write_text(outside.path() / "secret.md", "foo draussen\n");
    // Three links with three outcomes: one leaves the vault and is refused, one leads to a private
    // note and is private too, and one leads to an open note and can be read.
    std::filesystem::create_symlink(outside.path() / "secret.md", root / "Link.md");
    std::filesystem::create_symlink(root / "Privat.md", root / "ZuPrivat.md");
    std::filesystem::create_symlink(root / "Offen.md", root / "ZuOffen.md");
    ::mkfifo((root / "pipe.md").c_str(), 0644);
    // 30 MiB, far above what read_note returns, to show that size alone is no error and the text
    // is merely cut.
    std::string big(30u << 20, 'x');
    write_text(root / "Gross.md", big);
    std::filesystem::create_directories(root / "Ordner");
    // A file from outside, reached through a second hard link.
    write_text(outside.path() / "hart.md", "foo hart verlinkt\n");
    // Resolving the path cannot reveal this case, since both names belong to the same file and
    // neither points to the other; the link count is what gives it away. Both temporary
    // directories must lie on one file system, or creating the link throws.
    std::filesystem::create_hard_link(outside.path() / "hart.md", root / "Hart.md");
  }
  testing::TempDir tmp;
  testing::TempDir outside;
  std::filesystem::path root;
};

TEST_F(HostileVault, ReadNote) {
  VaultDispatch d(root);
  auto read = [&](json input) { return show(d.call("read_note", input)); };
  const std::string priv = " ist als privat markiert (ki-scan: false) und darf nicht gelesen werden.";
  // The path is checked first, then the private mark, then the file itself, and the message names
  // the path as it was asked for, so ZuPrivat.md does not reveal its target. The pipe has to be
  // refused without waiting on it, because a plain blocking open would hang until a writer came.
  // Input that is not an object counts as a missing field.
  const std::pair<json, std::string> cases[] = {
      {{{"path", "Projekte/Website.md"}}, "# Website\nDas Foo-Projekt läuft.\n"},
      {{{"path", "ZuOffen.md"}}, "---\nki-scan: no\n---\nOffen\n"},
      {{{"path", "../x.md"}}, "! Ungültiger Pfad: path traversal is not allowed"},
      {{{"path", "/etc/hosts"}}, "! Ungültiger Pfad: absolute paths are not allowed"},
      {{{"path", ".nimbra/settings.json"}}, "! Ungültiger Pfad: hidden paths are not allowed"},
      {{{"path", ".nimbra/ki-chats/c1.md"}}, "! Ungültiger Pfad: hidden paths are not allowed"},
      {{{"path", ".versteckt/x.md"}}, "! Ungültiger Pfad: hidden paths are not allowed"},
      {{{"path", "Privat.md"}}, "! Die Notiz \u201cPrivat.md\u201d" + priv},
      {{{"path", "ZuPrivat.md"}}, "! Die Notiz \u201cZuPrivat.md\u201d" + priv},
      // What cannot be read is told as it is, not as private.
      {{{"path", "bad.md"}}, "! Konnte \u201cbad.md\u201d nicht lesen: stream did not contain valid UTF-8"},
      {{{"path", "pipe.md"}}, "! Konnte \u201cpipe.md\u201d nicht lesen: not a regular file"},
      {{{"path", "Ordner"}}, "! Konnte \u201cOrdner\u201d nicht lesen: Is a directory"},
      {{{"path", ""}}, "! Ungültiger Pfad: the path is empty"},
      {{{"path", "Hart.md"}}, "! Konnte \u201cHart.md\u201d nicht lesen: the file has more than one hard link"},
      {{{"path", "Fehlt.md"}}, "! Konnte \u201cFehlt.md\u201d nicht lesen: No such file or directory"},
      {{{"nopath", "x"}}, "! Fehlendes Feld `path`."},
      {json("Projekte/Website.md"), "! Fehlendes Feld `path`."},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input.dump();

  // Only the beginning of this message is pinned; beyond that, the text of the outside file must
  // not appear in it.
  auto link = read({{"path", "Link.md"}});
  EXPECT_TRUE(link.starts_with("! Ungültiger Pfad: path leaves the vault: ")) << link;
  EXPECT_EQ(link.find("draussen"), std::string::npos);

  auto big = d.call("read_note", {{"path", "Gross.md"}});
  EXPECT_FALSE(big.is_error);
  EXPECT_EQ(big.text, std::string(20000, 'x') + " \u2026[gek\u00fcrzt]");
}

// 20000 umlauts are 40000 bytes and still come back whole, so the limit is counted in characters.
// One character more and the note is cut back to 20000 plus the marker.
TEST_F(HostileVault, NotesOfExactlyTheLimit) {
  std::string umlauts;
  for (int i = 0; i < 20000; ++i) umlauts += "\u00e4";
  write_text(root / "Genau.md", umlauts);
  write_text(root / "Mehr.md", umlauts + "\u00f6");
  VaultDispatch d(root);
  EXPECT_EQ(d.call("read_note", {{"path", "Genau.md"}}).text, umlauts);
  EXPECT_EQ(d.call("read_note", {{"path", "Mehr.md"}}).text, umlauts + " \u2026[gek\u00fcrzt]");
}

TEST_F(HostileVault, ListAndSearchStayInsideAndSkipPrivateNotes) {
  VaultDispatch d(root);
  auto list = d.call("list_notes", json::object());
  EXPECT_FALSE(list.is_error);
  // Capitals sort before small letters, which puts a.md after Projekte/Website.md. The private
  // note is listed by name although its text stays closed. Comparing only the beginning leaves
  // open what follows a.md.
  EXPECT_TRUE(list.text.starts_with("B.md\nGross.md\nHart.md\nOffen.md\nPrivat.md\nProjekte/Website.md\na.md"))
      << list.text;
  for (const char* hidden : {".nimbra", ".versteckt", "draussen", "Link.md"})
    EXPECT_EQ(list.text.find(hidden), std::string::npos) << hidden;

  // The query ignores case, and a hit shows the path together with the line that matched.
  auto hits = show(d.call("search_notes", {{"query", "FOO"}}));
  EXPECT_NE(hits.find("Projekte/Website.md: Das Foo-Projekt läuft."), std::string::npos) << hits;
  EXPECT_NE(hits.find("B.md: Foo"), std::string::npos) << hits;
  // Each of these contains foo or is a word from such a file, so only the rules keep them out.
  // Hart.md is listed above, yet its content is not searched.
  for (const char* never : {"Privat.md", "geheim", "chat", "versteckt", "draussen", "bad.md", "Hart.md"})
    EXPECT_EQ(hits.find(never), std::string::npos) << never << " in " << hits;

  EXPECT_EQ(show(d.call("search_notes", {{"query", "  "}})), "! Leere Suchanfrage.");
  // The query is repeated with its blanks as it was given, and finding nothing is an ordinary
  // answer, not an error.
  EXPECT_EQ(show(d.call("search_notes", {{"query", " Quux "}})), "Keine Treffer f\u00fcr \u201c Quux \u201d.");
  EXPECT_EQ(show(d.call("search_notes", json::object())), "! Fehlendes Feld `query`.");
  // A match across a line break has no snippet line.
  EXPECT_NE(show(d.call("search_notes", {{"query", "foo\r\nzweite"}})).find("B.md: "), std::string::npos);
}

// Input of a megabyte must not come back in the answer, whether the tool succeeds, fails or does
// not exist.
TEST(VaultTools, WhatAToolRepeatsOfItsInputIsCut) {
  testing::TempDir tmp;
  write_text(tmp.path() / "a.md", "nichts\n");
  VaultDispatch d(tmp.path());
  const std::string mb(1u << 20, 'q');
  const std::string cut = std::string(kMaxEchoChars, 'q') + "\u2026";
  struct Case {
    const char* tool;
    json input;
    std::string text;
  };
  // An empty text means that the exact wording is left open and only the length below is checked.
  const Case cases[] = {
      {"search_notes", {{"query", mb}}, "Keine Treffer f\u00fcr \u201c" + cut + "\u201d."},
      {"read_note", {{"path", mb + ".md"}}, ""},
      {"calculate", {{"expression", std::string(1u << 20, '1') + "..1"}}, ""},
  };
  for (const auto& c : cases) {
    auto out = d.call(c.tool, c.input);
    if (!c.text.empty()) { EXPECT_EQ(out.text, c.text) << c.tool; }
    EXPECT_LT(out.text.size(), 1000u) << c.tool;
  }
  // The name of an unknown tool is input as well and is cut to the same limit.
  EXPECT_EQ(d.call(std::string(10'000, 'n'), json::object()).text,
            "Unbekanntes Werkzeug: " + std::string(kMaxEchoChars, 'n') + "\u2026");
}

TEST(VaultTools, ListingIsCutAtThreeHundred) {
  testing::TempDir tmp;
  // The padding with zeros makes the sorted order equal the numeric one: of n000 to n300, the
  // first 300 end at n299 and exactly one is left over.
  for (int i = 0; i < 301; ++i) write_text(tmp.path() / fmt::format("n{:03}.md", i), "x");
  VaultDispatch d(tmp.path());
  auto text = d.call("list_notes", json::object()).text;
  EXPECT_TRUE(text.ends_with("n299.md\n\u2026 (1 weitere)")) << text.substr(text.size() - 40);
  testing::TempDir empty;
  EXPECT_EQ(VaultDispatch(empty.path()).call("list_notes", json::object()).text, "(keine Notizen)");
}

TEST(VaultTools, CalculatorDateAndUnknownTools) {
  testing::TempDir tmp;
  VaultDispatch d(tmp.path());
  // 1234 * 56 is 69104, and divided by 7 that is 9872; a whole result is shown without decimals.
  EXPECT_EQ(show(d.call("calculate", {{"expression", "(1234 * 56) / 7"}})), "9872");
  EXPECT_EQ(show(d.call("calculate", {{"expression", "1/0"}})),
            "! Ergebnis ist nicht endlich (z. B. Division durch 0).");
  EXPECT_EQ(show(d.call("calculate", json::object())), "! Fehlendes Feld `expression`.");
  EXPECT_EQ(show(d.call("rm_rf", json::object())), "! Unbekanntes Werkzeug: rm_rf");
  // The text depends on the clock, so only success is checked here; the wording is tested below
  // with fixed times.
  EXPECT_FALSE(d.call("current_datetime", json::object()).is_error);

  std::tm sunday{};
  // tm_year counts from 1900, and tm_mon and tm_wday from 0, so month 0 is January and weekday 0
  // is Sunday.
  sunday.tm_year = 2026 - 1900, sunday.tm_mon = 0, sunday.tm_mday = 4, sunday.tm_wday = 0, sunday.tm_hour = 23,
  sunday.tm_min = 7;
  EXPECT_EQ(german_datetime(sunday), "Sonntag, 4. Januar 2026, 23:07 Uhr (ISO 2026-01-04)");
  std::tm monday = sunday;
  // Single digits show the padding: the day stays "5." in the German date, while the time becomes
  // 09:05 and the ISO date ends in 05.
  monday.tm_mday = 5, monday.tm_wday = 1, monday.tm_hour = 9, monday.tm_min = 5;
  EXPECT_EQ(german_datetime(monday), "Montag, 5. Januar 2026, 09:05 Uhr (ISO 2026-01-05)");
}

// The order of the tools and of the keys inside each schema is fixed; ordered_json keeps keys as
// they were inserted, so the dumps can be compared as plain strings.
TEST(VaultTools, SchemasInTheirOrder) {
  auto specs = ki::agent::tool_specs();
  ASSERT_EQ(specs.size(), 5u);
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"read_note", "list_notes", "search_notes", "current_datetime", "calculate"}));
  EXPECT_EQ(
      specs[0]["input_schema"].dump(),
      R"({"type":"object","properties":{"path":{"type":"string","description":"Vault-relative path to the note."}},"required":["path"]})");
  // A tool without parameters still has an object schema with empty properties, and no "required"
  // list.
  EXPECT_EQ(specs[1]["input_schema"].dump(), R"({"type":"object","properties":{}})");
}

}  // namespace
}  // namespace nimbra::commands
