// Notes through the real export, read back as a reader would: the PDF with
// pdftotext, the DOCX with pandoc and as XML.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "nb_export/export.hpp"
#include "nb_export/pdf.hpp"
#include "support/docx_reader.hpp"
#include "support/read_back.hpp"

namespace nb_export {
namespace {

using testing::docx_as;
using testing::fold_blanks;
using testing::pdf_text;

struct ReadBack {
  std::string pdf;   // pdftotext, blanks folded
  std::string docx;  // pandoc's plain text, blanks folded
  // Line breaks are kept here, unlike in the two fields above, because the list, heading and
  // hard-break checks depend on them.
  std::string docx_markdown;
  // For formatting that is checked in the markup itself, such as the font of keys and the
  // highlight colour.
  std::string document_xml;
};

// A failed export is reported but does not end the test: the fields stay empty, and the phrase
// checks that follow fail as well.
ReadBack export_both(const std::string& note) {
  ReadBack r;
  auto pdf = pdf::export_pdf(note, std::nullopt, "en");
  EXPECT_TRUE(pdf.has_value()) << pdf.error().message();
  if (pdf) r.pdf = pdf_text(*pdf);
  auto docx = export_docx(note, std::nullopt);
  EXPECT_TRUE(docx.has_value()) << docx.error().message();
  if (docx) {
    r.docx = fold_blanks(docx_as(*docx, "plain"));
    r.docx_markdown = docx_as(*docx, "markdown");
    // unzip returns a map by value, and operator[] gives an empty string if the part is missing,
    // so the lookup itself cannot fail.
    r.document_xml = testing::unzip(*docx)["word/document.xml"];
  }
  return r;
}

std::string without_blank_lines(std::string text) {
  // Each pass drops one newline of the first pair and searches again from the start, so longer
  // runs shrink too: "a\n\n\nb" becomes "a\n\nb", then "a\nb".
  for (size_t at; (at = text.find("\n\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Blanks are folded in both texts, so a phrase may span what was a line break or a wrapped line.
void expect_in_both(const ReadBack& r, const std::vector<std::string>& phrases) {
  for (const auto& p : phrases) {
    EXPECT_NE(r.pdf.find(p), std::string::npos) << "PDF lacks «" << p << "»: " << r.pdf;
    EXPECT_NE(r.docx.find(p), std::string::npos) << "DOCX lacks «" << p << "»: " << r.docx;
  }
}

// An empty text passes here, so this check means something only together with the success checks
// in export_both or with expect_in_both.
void expect_in_neither(const ReadBack& r, const std::vector<std::string>& phrases) {
  for (const auto& p : phrases) {
    EXPECT_EQ(r.pdf.find(p), std::string::npos) << "PDF has «" << p << "»: " << r.pdf;
    EXPECT_EQ(r.docx.find(p), std::string::npos) << "DOCX has «" << p << "»: " << r.docx;
  }
}

TEST(ExportReadBack, CommentsAreDroppedOnlyWhereMarkdownReadsThem) {
  // An inline comment has to close within its own paragraph, and one opened in a quote cannot
  // reach past the quote. Where no closing mark is found, the opening mark is printed as text and
  // the words after it survive.
  const auto r = export_both(
      "Write `<!--` to open a comment.\n\n"
      "Visible <!-- hidden inline --> words.\n\n"
      "<!--\nhidden block\n-->\n\n"
      "```\n<!-- kept in code -->\n```\n\n"
      "> <!-- open in a quote\n> quoted words\n\n"
      "Between the quotes.\n\n"
      "A paragraph <!-- opened but\n\nclosed in the next --> paragraph.\n\n"
      "<!-- never closed\n\n## Last heading\n\nLast words.\n");
  expect_in_both(r, {"Write <!-- to open a comment.", "Visible words.", "<!-- kept in code -->",
                     "<!-- open in a quote quoted words", "Between the quotes.", "A paragraph <!-- opened but",
                     "closed in the next --> paragraph.", "<!-- never closed", "Last heading", "Last words."});
  // Both comments that do close contain the word "hidden", so one search covers the inline and the
  // block form.
  expect_in_neither(r, {"hidden"});
  // What follows an unclosed comment is still read as Markdown.
  EXPECT_NE(r.docx_markdown.find("\n## Last heading\n"), std::string::npos) << r.docx_markdown;
}

TEST(ExportReadBack, ListsKeepTheirLinesAndNumbers) {
  // The lists start at 3 and 7, so numbering that falls back to 1 is noticed. Items go on over an
  // indented line, an unindented one, a nested list, a second paragraph and a quote, none of which
  // may end the list.
  const auto r = export_both(
      "3. Unpack the box and\n   check every part.\n4. Mount the frame\nlazily continued.\n5. Tighten.\n\n"
      "Text between.\n\n"
      "- outer\n  continued\n  1. inner one\n  2. inner two\n- second\n\n"
      "Text between.\n\n"
      "7. loose first\n\n   second paragraph\n\n   > quoted in the item\n\n8. loose second\n");
  for (const char* phrase :
       {"3. Unpack the box and check every part. 4. Mount the frame lazily continued. 5. Tighten.", "outer continued",
        "1. inner one 2. inner two", "second paragraph", "quoted in the item", "8. loose second"})
    EXPECT_NE(r.pdf.find(phrase), std::string::npos) << phrase << " in: " << r.pdf;
  // These would appear if the start number were lost, or if the blocks inside the loose item split
  // the list so that its second item started again at 1.
  for (const char* wrong : {"1. Unpack", "1. Mount", "1. loose second"})
    EXPECT_EQ(r.pdf.find(wrong), std::string::npos) << wrong << " in: " << r.pdf;
  // pandoc reads Word lists with their numbers (a number typed as text would
  // be "3\."); it writes every list read from a DOCX with blank lines between items.
  const std::string md = without_blank_lines(r.docx_markdown);
  for (const char* list :
       {"3.  Unpack the box and check every part.\n4.  Mount the frame lazily continued.\n5.  Tighten.",
        "-   outer continued\n    1.  inner one\n    2.  inner two\n-   second", "7.  loose first", "second paragraph",
        "8.  loose second"})
    EXPECT_NE(md.find(list), std::string::npos) << list << " in: " << md;
  // The search is in the text before blank lines are removed; a single escaped dot would mean that
  // a number was written as text instead of coming from a Word list.
  EXPECT_EQ(r.docx_markdown.find("\\."), std::string::npos) << r.docx_markdown;
}

TEST(ExportReadBack, DocxHasHeadingStylesWordListsSpacingAndFullMargins) {
  const std::string note = "# Plan\n\nIntro.\n\n## Steps\n\n3. Unpack\n4. Mount\n   - bolt\n\n###### Small\n\nLast.\n";
  auto docx = export_docx(note, std::nullopt);
  ASSERT_TRUE(docx.has_value()) << docx.error().message();
  const std::string md = without_blank_lines(docx_as(*docx, "markdown"));
  // One string covers order, heading levels, the start number and the bullet nested under item 4.
  EXPECT_NE(md.find("# Plan\nIntro.\n## Steps\n3.  Unpack\n4.  Mount\n    -   bolt\n###### Small\nLast."),
            std::string::npos)
      << md;
  auto parts = testing::unzip(*docx);
  pugi::xml_document styles, document;
  ASSERT_TRUE(styles.load_string(parts["word/styles.xml"].c_str()));
  ASSERT_TRUE(document.load_string(parts["word/document.xml"].c_str()));
  // Each heading style is the built-in one, with its outline level.
  for (int level = 1; level <= 6; ++level) {
    // pugixml returns a null node when nothing matches, so a missing style is reported by the
    // assertion below and not by a crash.
    auto style = styles.child("w:styles")
                     .find_child_by_attribute("w:style", "w:styleId", fmt::format("Heading{}", level).c_str());
    ASSERT_TRUE(style) << level;
    EXPECT_EQ(std::string(style.child("w:name").attribute("w:val").value()), fmt::format("heading {}", level));
    // Outline levels count from zero: Heading1 has 0 and Heading6 has 5.
    EXPECT_EQ(style.child("w:pPr").child("w:outlineLvl").attribute("w:val").as_int(), level - 1);
  }
  // Space after every paragraph, unless the paragraph says otherwise.
  EXPECT_GT(styles.select_node("//w:docDefaults/w:pPrDefault/w:pPr/w:spacing").node().attribute("w:after").as_int(), 0);
  // The section must state all seven page distances, header, footer and gutter included. Only
  // their presence is checked, not their values.
  auto margins = document.select_node("//w:sectPr/w:pgMar").node();
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left", "w:header", "w:footer", "w:gutter"})
    EXPECT_TRUE(margins.attribute(side)) << side;
}

TEST(ExportReadBack, InlineHtmlRendersAsMeantAndOtherTagsLeaveTheirText) {
  // Mixes tags that have a formatting, tags without one (span, custom-tag, div, details), an
  // upper-case tag and a strong that is never closed, both inside a paragraph and as HTML blocks.
  const auto r = export_both(
      "H<sub>2</sub>O and x<sup>2</sup>, press <kbd>Ctrl</kbd>+<kbd>S</kbd>, <mark>marked</mark>, "
      "<b>bold</b>, <i>slanted</i><br>next line, <span class=\"c\">kept</span> <custom-tag>tag text</custom-tag>"
      " <B>upper</B> <strong>never closed\n\n"
      "<div align=\"center\">\n<strong>Block bold</strong> &amp; text\n</div>\n\n"
      "<details><summary>Summary</summary>\n\nDetails body.\n\n</details>\n");
  expect_in_both(r, {"Ctrl", "+", "marked", "bold", "slanted", "next line", "kept tag text", "upper", "never closed",
                     "Block bold & text", "Summary", "Details body."});
  // The note contains no angle brackets outside its tags, so a single one in either output means
  // that a tag was printed as text.
  for (const auto* text : {&r.pdf, &r.docx}) {
    EXPECT_EQ(text->find('<'), std::string::npos) << *text;
    EXPECT_EQ(text->find('>'), std::string::npos) << *text;
  }
  // The DOCX as pandoc reads it: each tag as its formatting.
  for (const char* md : {"H~2~O", "x^2^", "**bold**", "*slanted*", "**upper**", "**Block bold**"})
    EXPECT_NE(r.docx_markdown.find(md), std::string::npos) << md << " in: " << r.docx_markdown;
  // pandoc writes a hard line break as a backslash at the end of the line, so this shows that <br>
  // became a real break and not a blank.
  EXPECT_NE(r.docx_markdown.find("*slanted*\\\nnext line"), std::string::npos) << r.docx_markdown;
  // Keys in the monospaced face, the mark highlighted.
  EXPECT_NE(r.document_xml.find("<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/><w:sz "
                                "w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr><w:t>Ctrl</w:t>"),
            std::string::npos);
  // Matched as raw text, so the highlight has to be the last run property and the text has to
  // follow directly. Reordering the properties in the DOCX writer breaks this check even if the
  // document looks the same.
  EXPECT_NE(r.document_xml.find("<w:highlight w:val=\"yellow\"/></w:rPr><w:t>marked</w:t>"), std::string::npos);
}

std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ExportReadBack, DeepNestingIsFlattenedWithItsTextKept) {
  // Level n is indented by 2 * (n - 1) blanks, so each item is nested in the one before: level 3
  // has four blanks in front of its marker.
  std::string indented_list;
  for (int level = 1; level <= 32; ++level)
    indented_list += repeated("  ", level - 1) + "- level " + std::to_string(level) + "\n";
  // The depths go from just 16 quotes to 10000, far more than a document needs, so that handling
  // which recurses once per level would show. The phrase sits at the innermost level, so finding
  // it proves that flattening did not cut the text off.
  const std::vector<std::pair<std::string, std::vector<std::string>>> notes = {
      {repeated("> ", 16) + "sixteen quotes", {"sixteen quotes"}},
      {indented_list, {"level 1", "level 8", "level 9", "level 32"}},
      {repeated("> ", 10000) + "ten thousand quotes", {"ten thousand quotes"}},
      {repeated("- ", 10000) + "ten thousand lists", {"ten thousand lists"}},
      {repeated("1. ", 300) + "numbered deep", {"numbered deep"}},
      {repeated("*", 3000) + "deep emphasis" + repeated("*", 3000), {"deep emphasis"}},
      {repeated("<b>", 3000) + "deep tags", {"deep tags"}},
      {repeated("> - ", 400) + "mixed", {"mixed"}},
  };
  for (const auto& [note, phrases] : notes) {
    // The first 40 characters are enough to tell the notes apart; the longest ones are some 20000
    // characters of markers.
    SCOPED_TRACE(note.substr(0, 40));
    const auto r = export_both(note);
    expect_in_both(r, phrases);
  }
  // A list too deep to be one prints its items with their markers.
  const auto r = export_both(indented_list);
  // Typst's own nested lists change their marker from one level to the next by default, so the
  // same bullet before two neighbouring levels shows that these markers were printed as text.
  EXPECT_NE(r.pdf.find("• level 9 • level 10"), std::string::npos) << r.pdf;
}

}  // namespace
}  // namespace nb_export
