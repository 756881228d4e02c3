// The PDF export through the real typesetting engine, read back with pdftotext.

#include "nb_export/pdf.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "nb_export/md_to_typst.hpp"
#include "nb_export/typst_engine.hpp"

namespace nb_export::pdf {
namespace {

namespace fs = std::filesystem;

// The text of a PDF as pdftotext reads it, blanks and line ends folded to one blank.
std::string pdf_text(const std::string& pdf) {
  const fs::path file = fs::temp_directory_path() / ("nimbra-pdf-test-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  std::string out;
  if (FILE* p = ::popen(("pdftotext -enc UTF-8 '" + file.string() + "' - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(file);
  std::string folded;
  for (char c : out) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (blank && (folded.empty() || folded.back() == ' ')) continue;
    folded += blank ? ' ' : c;
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

TEST(PdfExport, GermanNoteReadsBackAsWritten) {
  const std::string note =
      "---\ntitle: Wochenplan\n---\n"
      "# Überblick\n\nÄrger mit Öfen: süß & groß.\n\n"
      "| Tag | Aufgabe |\n|---|---|\n| Montag | Einkauf |\n\n"
      "- [x] Brot kaufen\n- [ ] Anruf\n\nTermin am\n2. Juni\n\n"
      "[Verein](https://example.org) und `code -5`\n";
  auto pdf = export_pdf(note, "Ignoriert", "de-DE");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  ASSERT_TRUE(pdf->starts_with("%PDF-"));
  const std::string text = pdf_text(*pdf);
  for (const char* expected : {"Wochenplan", "Überblick", "Ärger mit Öfen: süß & groß.", "Tag", "Aufgabe", "Montag",
                               "Einkauf", "☑ Brot kaufen", "☐ Anruf", "Termin am 2. Juni", "Verein und code -5"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in: " << text;
  EXPECT_EQ(text.find("Ignoriert"), std::string::npos);
}

TEST(PdfExport, TypstInTheNotePrintsLiterally) {
  const std::vector<std::string> hostile = {
      "#import \"@preview/x:0.1.0\"",
      "#read(\"/etc/passwd\")",
      "$x$ and #set page(width: 1cm)",
      "a -- b --- c ... -5 +1 \\ back",
      "[leer]() und *[x]()*",
  };
  for (const auto& line : hostile) {
    auto pdf = export_pdf(line, std::nullopt, "e");
    ASSERT_TRUE(pdf.has_value()) << line << ": " << pdf.error().message();
    // The page number follows the text.
    const std::string text = pdf_text(*pdf);
    ASSERT_TRUE(text.ends_with(" 1")) << text;
    EXPECT_EQ(text.find("root:"), std::string::npos);
    if (line.starts_with("[leer]"))
      EXPECT_EQ(text, "leer und x 1");
    else if (line.starts_with("a --"))
      EXPECT_EQ(text, "a -- b --- c ... -5 +1 \\ back 1");
    else
      EXPECT_EQ(text, line + " 1");
  }
}

TEST(PdfExport, EmptyNoteStillGivesAPdf) {
  auto pdf = export_pdf("", std::nullopt, std::nullopt);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
}

TEST(PdfExport, MarkupOfEveryConstructCompiles) {
  const std::string note =
      "# H1\n## H2\n###### H6\n\n*e* **s** ~~d~~ `c` <span>html</span>\n\nline  \nbreak\n\n"
      "> quote\n> more\n\n1. one\n   - nested\n     - [ ] deep\n2. two\n\n```rust\nfn main() {}\n```\n\n"
      "    indented\n\n---\n\n![img](x.png) [l](https://e.org \"t\")\n\n"
      "| a | b | c |\n|:-|:-:|-:|\n| 1 | 2 |\n\n<div>\nblock\n</div>\n\n\U0001F4C5 \u2600\uFE0F \u2705 \U0001F501 x\n";
  auto pdf = export_pdf(note, "Titel", "en-US");
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message() << "\n" << md_to_typst::md_to_typst(note, "Titel", "en-US");
}

TEST(PdfExport, EngineErrorsBecomePdfErrors) {
  auto bad = typst_engine::compile("#link(\"\")[x]");
  ASSERT_TRUE(bad.has_value()) << bad.error();
  EXPECT_NE(bad->error.find("URL must not be empty"), std::string::npos) << bad->error;
  EXPECT_TRUE(bad->pdf.empty());

  typst_engine::Options missing;
  missing.helper = "/nonexistent/compile.mjs";
  auto failed = typst_engine::compile("x", missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("the typesetting engine failed")) << failed.error();
}

}  // namespace
}  // namespace nb_export::pdf
