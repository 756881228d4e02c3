// The PDF export through the real typesetting engine, read back with pdftotext.

#include "nb_export/pdf.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "nb_export/export.hpp"
#include "nb_export/md_to_typst.hpp"
#include "nb_export/typst_engine.hpp"
#include "support/log_capture.hpp"
#include "support/read_back.hpp"

namespace nb_export::pdf {
namespace {

namespace fs = std::filesystem;

using testing::pdf_text;

TEST(PdfExport, GermanNoteReadsBackAsWritten) {
  const std::string note =
      "---\ntitle: Wochenplan\n---\n"
      "# Überblick\n\nÄrger mit Öfen: süß & groß.\n\n"
      "| Tag | Aufgabe |\n|---|---|\n| Montag | Einkauf |\n\n"
      "- [x] Brot kaufen\n- [ ] Anruf\n\nTermin am\n2. Juni\n\n"
      "[Verein](https://example.org) und `code -5`\n";
  auto pdf = export_pdf(note, "Ignoriert", "de-DE");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a PDF.
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  ASSERT_TRUE(pdf->starts_with("%PDF-"));
  const std::string text = pdf_text(*pdf);
  // "Termin am 2. Juni" has to come back as one phrase: the line break in the note is a soft one,
  // and "2." must not turn into a list item.
  for (const char* expected : {"Wochenplan", "Überblick", "Ärger mit Öfen: süß & groß.", "Tag", "Aufgabe", "Montag",
                               "Einkauf", "☑ Brot kaufen", "☐ Anruf", "Termin am 2. Juni", "Verein und code -5"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in: " << text;
  // The title in the front matter wins over the one passed as an argument.
  EXPECT_EQ(text.find("Ignoriert"), std::string::npos);
}

TEST(PdfExport, TypstInTheNotePrintsLiterally) {
  // Each line means something to Typst: an import, a file read, math, a page rule, dash and
  // ellipsis shorthands, a link without a URL. Unescaped, it would change the page or stop the
  // compile instead of being printed.
  const std::vector<std::string> hostile = {
      "#import \"@preview/x:0.1.0\"",   "#read(\"/etc/passwd\")", "$x$ and #set page(width: 1cm)",
      "a -- b --- c ... -5 +1 \\ back", "[leer]() und *[x]()*",
  };
  for (const auto& line : hostile) {
    // The locale "e" is too short to be a language code, so these runs also go through the
    // fallback language.
    auto pdf = export_pdf(line, std::nullopt, "e");
    ASSERT_TRUE(pdf.has_value()) << line << ": " << pdf.error().message();
    // The page number follows the text.
    const std::string text = pdf_text(*pdf);
    ASSERT_TRUE(text.ends_with(" 1")) << text;
    // "root:" is how a password file usually begins, so finding it would mean that #read had run.
    EXPECT_EQ(text.find("root:"), std::string::npos);
    // Here Markdown itself consumes the brackets and asterisks, so the expected text is spelled
    // out instead of being taken from the input.
    if (line.starts_with("[leer]")) EXPECT_EQ(text, "leer und x 1");
    else if (line.starts_with("a --")) EXPECT_EQ(text, "a -- b --- c ... -5 +1 \\ back 1");
    else EXPECT_EQ(text, line + " 1");
  }
}

// Ten constructs times eight followers give 80 paragraphs, all compiled as one note, so the engine
// runs once.
TEST(PdfExport, TextRightAfterAnInlineConstructStaysText) {
  // Each construct is followed by every character that could continue the
  // call it is written as; each pair is a paragraph of its own, numbered.
  const std::vector<std::pair<std::string, std::string>> constructs = {
      {"`printf`", "printf"},     {"*important*", "important"},
      {"_soft_", "soft"},         {"**strong**", "strong"},
      {"~~gone~~", "gone"},       {"[site](https://e.org)", "site"},
      {"![logo](x.png)", "logo"}, {"<https://e.org>", "https://e.org"},
      {"<kbd>K</kbd>", "K "},     {"[x]()", "x"},
  };
  const std::vector<std::string> followers = {"(3)", "(really)", "[note]", "{x}", ".len()", ".field", "; then", "()"};
  std::string note;
  std::vector<std::string> expected;
  for (const auto& [markdown, shown] : constructs) {
    for (const auto& follower : followers) {
      // The size before the push serves as a running number: "c0 printf(3)" comes first and "c8
      // important(3)" opens the second construct. The tag keeps a paragraph from being matched by
      // the text of another.
      const std::string tag = fmt::format("c{}", expected.size());
      note += fmt::format("{} {}{}\n\n", tag, markdown, follower);
      expected.push_back(fmt::format("{} {}{}", tag, shown, follower));
    }
  }
  auto pdf = export_pdf(note, std::nullopt, "en");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message() << "\n" << md_to_typst::md_to_typst(note, std::nullopt, "en");
  const std::string text = pdf_text(*pdf);
  // The added blank makes sure the line ends where expected and nothing was appended to it. The
  // last paragraph has one too, because the page number follows it.
  for (const auto& line : expected) EXPECT_NE(text.find(line + " "), std::string::npos) << line << " in: " << text;
}

// Notes as people write them, one file each, with the text of a few places
// that are easy to get wrong.
TEST(PdfExport, EveryNoteOfTheCorpusExports) {
  // Keys are file names in the notes directory. A new note needs an entry here, and a removed note
  // must lose its entry, or the test fails.
  const std::map<std::string, std::vector<std::string>> notes = {
      {"weekly-review.md",
       {"Wochenrückblick KW 49", "voller(leider)", "Umzug", "Rechnung #4711", "irgendwas mit Holz[?]"}},
      {"reading-notes.md",
       {"sh(1), printf(3) and fork(2); the", "bash[1]", "filters(stdin → stdout)", "talk[video]", "text[^1]."}},
      {"meeting-kickoff.md",
       {"Kick-off: Website-Relaunch", "Di(wie immer)", "(URL; Titel; Besitzer)", "Weiterleitungen (301)"}},
      {"recipe.md", {"Linsensuppe (4 Portionen)", "salzen[!] —", "(Apfelessig; Weißwein geht auch)"}},
      {"project-server.md",
       {"Heimserver neu aufsetzen", "nginx{reverse proxy}", "keep: { daily: 7", "$netto ≈ 10,9 TiB$"}},
      {"inbox.md",
       {"Getting Things Done(2001)", "git stash; dann", "HTML: Strg + C und", "Skizze(Entwurf)", "(Mo–Fr 9–12)"}},
      {"trip.md", {"Trip to Lisbon", "TP 575; seat 14A", "≈ 900 €(ish)."}},
  };
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(NB_EXPORT_TEST_DATA) / "notes")) {
    const std::string name = entry.path().filename().string();
    // This has to stop the test, since notes.at(name) below throws for an unknown name.
    ASSERT_TRUE(notes.contains(name)) << "a note without expectations: " << name;
    ++seen;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto pdf = export_pdf(content, entry.path().stem().string(), "de-DE");
    ASSERT_TRUE(pdf.has_value()) << name << ": " << pdf.error().message();
    const std::string text = pdf_text(*pdf);
    for (const auto& phrase : notes.at(name))
      EXPECT_NE(text.find(phrase), std::string::npos) << name << ": " << phrase << " in: " << text;
    // For the DOCX only success is checked here; the phrases are searched in the PDF text alone.
    auto docx = export_docx(content, entry.path().stem().string());
    EXPECT_TRUE(docx.has_value()) << name << ": " << docx.error().message();
  }
  // Catches the opposite case to the check in the loop: an entry whose file is not in the
  // directory. It also fails if the directory is empty.
  EXPECT_EQ(seen, notes.size());
}

// The names of the fonts a PDF embeds (without the subset prefix), "Type3" for a colour emoji face.
std::vector<std::string> embedded_fonts(const std::string& pdf) {
  std::vector<std::string> names;
  const std::string table = testing::pdf_fonts(pdf);
  // The rows start below the dashed rule under the table's header. `at` is moved to the newline
  // that ends the rule; without a rule it becomes the table's size, so the loop never runs and the
  // result is empty.
  size_t at = table.find("\n---");
  at = at == std::string::npos ? table.size() : table.find('\n', at + 1);
  while (at != std::string::npos && at + 1 < table.size()) {
    const size_t end = table.find('\n', at + 1);
    std::string line = table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    // `at` always rests on the newline before the next row. After a last row without a newline it
    // becomes npos, which ends the loop.
    at = end;
    std::string name = line.substr(0, line.find(' '));
    if (name == "[none]") name = "Type3";
    // A subset font is listed with a tag and a plus sign, so "ABCDEF+DejaVuSans" becomes
    // "DejaVuSans".
    if (const size_t plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

TEST(PdfExport, EveryCharacterHasAGlyphFromTheFixedFontSet) {
  // The second value is only a prefix of the font name, because the embedded name may go on with a
  // region, style or weight.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"- [ ] open\n- [x] done", "DejaVuSans"}, {"한국어 문장", "NotoSansCJK"},  {"ภาษาไทย", "NotoSansThai"},
      {"தமிழ் மொழி", "NotoSansTamil"},           {"हिन्दी", "NotoSansDevanagari"}, {"日本語と中文", "NotoSansCJK"},
  };
  for (const auto& [note, font] : scripts) {
    auto pdf = export_pdf(note, std::nullopt, "en");
    ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
    const auto fonts = embedded_fonts(*pdf);
    const bool found =
        std::any_of(fonts.begin(), fonts.end(), [&](const std::string& f) { return f.starts_with(font); });
    EXPECT_TRUE(found) << note << ": " << fmt::format("{}", fmt::join(fonts, ", "));
    // Both task boxes in the same monochrome face, not one of them in colour.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), "Type3"), 0) << note;
  }
  // Old Persian has a face among the system's fonts but not in the set: the
  // engine never looks there.
  auto pdf = export_pdf("\U000103A0\U000103A1", std::nullopt, "en");
  // A character without a glyph is not an error: the compile still has to give a PDF.
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  for (const auto& f : embedded_fonts(*pdf)) EXPECT_EQ(f.find("OldPersian"), std::string::npos) << f;
}

TEST(PdfExport, NotesBeyondTheLimitsAreRefusedNamingTheSize) {
  // One byte over the limit is reported as 1.1 MiB, so the size is rounded up to the next tenth.
  // Rounding to the nearest would print 1.0 MiB and seem to contradict the limit of 1 MiB.
  const std::string pdf_note(kMaxPdfNoteBytes + 1, 'a');
  auto pdf = export_pdf(pdf_note, std::nullopt, "en");
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().message(),
            "PDF generation failed: the note is 1.1 MiB; the PDF export takes notes of up to 1 MiB");
  // 16 MiB plus 1 MiB, which is the 17.0 MiB of the message.
  const std::string docx_note(kMaxDocxNoteBytes + (size_t{1} << 20), 'a');
  auto docx = export_docx(docx_note, std::nullopt);
  ASSERT_FALSE(docx.has_value());
  EXPECT_EQ(docx.error().message(),
            "DOCX generation failed: the note is 17.0 MiB; the DOCX export takes notes of up to 16 MiB");
  // At the limit both are made.
  EXPECT_TRUE(export_docx(std::string(kMaxDocxNoteBytes, 'a'), std::nullopt).has_value());
}

TEST(PdfExport, TheHelpersMemoryIsBounded) {
  // Some 400 pages need more than 256 MiB.
  std::string note;
  // Each section is about a hundred bytes of Markdown, so the note stays near 300 kB: it is the
  // number of pages that uses up the memory, not the size of the text.
  for (int i = 0; i < 3000; ++i)
    note += fmt::format(
        "# Part {}\n\nA paragraph long enough to fill a line or two of the page, **bold** too.\n\n- a\n- b\n\n", i);
  typst_engine::Options small;
  small.memory_limit = uint64_t{256} << 20;
  // Calls the engine directly because the memory limit is set through its Options, which the
  // export_pdf calls here do not pass.
  auto compiled = typst_engine::compile(md_to_typst::md_to_typst(note, std::nullopt, "en"), small);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error(), "the typesetting engine needed more than its 256 MiB of memory");
}

TEST(PdfExport, EmptyNoteStillGivesAPdf) {
  auto pdf = export_pdf("", std::nullopt, std::nullopt);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
}

TEST(PdfExport, MarkupOfEveryConstructCompiles) {
  // The table has a row with fewer cells than its header, and the list mixes numbered, bulleted
  // and task items, as such combinations could yield markup the engine rejects. Only the compile
  // is checked, not the text.
  const std::string note =
      "# H1\n## H2\n###### H6\n\n*e* **s** ~~d~~ `c` <span>html</span>\n\nline  \nbreak\n\n"
      "> quote\n> more\n\n1. one\n   - nested\n     - [ ] deep\n2. two\n\n```rust\nfn main() {}\n```\n\n"
      "    indented\n\n---\n\n![img](x.png) [l](https://e.org \"t\")\n\n"
      "| a | b | c |\n|:-|:-:|-:|\n| 1 | 2 |\n\n<div>\nblock\n</div>\n\n\U0001F4C5 \u2600\uFE0F \u2705 \U0001F501 x\n";
  auto pdf = export_pdf(note, "Titel", "en-US");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message() << "\n" << md_to_typst::md_to_typst(note, "Titel", "en-US");
}

TEST(PdfExport, EngineErrorsBecomePdfErrors) {
  // There are two levels of failure. An engine that ran but rejected the markup returns a value
  // with `error` set and `pdf` empty; one that could not run, or ran out of memory, returns no
  // value. A caller has to check both.
  auto bad = typst_engine::compile("#link(\"\")[x]");
  ASSERT_TRUE(bad.has_value()) << bad.error();
  EXPECT_NE(bad->error.find("URL must not be empty"), std::string::npos) << bad->error;
  EXPECT_TRUE(bad->pdf.empty());

  // A helper that cannot run: the reason for the page, the detail in the log.
  nimbra::testing::LogCapture log({"nb_export::pdf"});
  typst_engine::Options missing;
  missing.helper = "/nonexistent/compile.mjs";
  auto failed = typst_engine::compile("x", missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("the typesetting engine failed: ")) << failed.error();
  EXPECT_NE(failed.error().find("/nonexistent/compile.mjs"), std::string::npos) << failed.error();
  const auto records = log.matching("typesetting engine ended with exit status: 1");
  // Must be fatal, since records[0] is read next. The exit status and Node's "Cannot find module"
  // are expected in the log, while the returned error has to name the helper's path.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("error ")) << records[0];
  EXPECT_NE(records[0].find("Cannot find module"), std::string::npos) << records[0];
}

}  // namespace
}  // namespace nb_export::pdf
