/*
 * Compares the Typst markup generated from Markdown with exact expected strings, without running
 * the typesetting engine. body_markup checks that the output opens with the fixed preamble and
 * cuts it off, so the table tests see only what the note itself contributes. The title and locale
 * cases call the converter or language_code directly. Because every newline and backslash is
 * compared, a change in spacing, escaping or argument layout shows up here first.
 */
#include "nb_export/md_to_typst.hpp"

#include <gtest/gtest.h>

namespace nb_export::md_to_typst {
namespace {

// Must match the converter's preamble byte for byte, so a style change there has to be repeated
// here. The lang "de" is what a missing locale gives, so a test that passes another locale cannot
// compare against this constant.
const std::string kPreamble =
    "#set page(paper: \"a4\", margin: (x: 2.4cm, y: 2.6cm), numbering: \"1\")\n"
    "#set text(size: 11pt, lang: \"de\", font: (\"Libertinus Serif\", \"DejaVu Sans\"))\n"
    "#set par(justify: true, leading: 0.62em, spacing: 1.05em)\n"
    "#show link: set text(rgb(\"#2b6cb0\"))\n"
    "#show heading: set block(above: 1.3em, below: 0.7em)\n";

// The markup after the preamble (a block after it starts with the blank line
// that separates it).
std::string body_markup(std::string_view md) {
  auto out = md_to_typst(md, std::nullopt, std::nullopt);
  // EXPECT rather than ASSERT because a fatal assertion needs a function that returns void. After
  // a mismatch the substr below still runs, and it throws if the output is shorter than the
  // preamble.
  EXPECT_TRUE(out.starts_with(kPreamble));
  return out.substr(kPreamble.size());
}

TEST(TypstMarkup, EmptyBodyIsThePreamble) { EXPECT_EQ(md_to_typst("", std::nullopt, std::nullopt), kPreamble); }

TEST(TypstMarkup, LanguageFromTheLocale) {
  // The code is the leading run of letters, lower-cased and cut at three: "English" gives "eng".
  // Fewer than two letters, or a digit in front, falls back to "de".
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {"en-US", "en"}, {"de_AT", "de"}, {"English", "eng"}, {"", "de"},
      {"1en", "de"},   {"e", "de"},     {"e-US", "de"},     {std::nullopt, "de"},
  };
  for (const auto& [locale, code] : cases) EXPECT_EQ(language_code(locale), code) << locale.value_or("(none)");
}

TEST(TypstMarkup, TitleIsEscapedAndCentred) {
  auto out = md_to_typst("", "A #b ☀", std::nullopt);
  // A bare # inside the content block would start Typst code, hence the backslash.
  EXPECT_EQ(out.substr(kPreamble.size()),
            "#align(center)[#text(size: 21pt, weight: \"bold\")[A \\#b ☀]]\n#v(1.6em)\n\n");
}

TEST(TypstMarkup, Events) {
  // Blocks open with a newline so that markers such as "=" start a line. A heading ends at its
  // line end, so <br> inside one becomes a backslash with a blank on the same line, while a break
  // in a paragraph keeps its newline.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# Plan", "\n= Plan\n\n"},
      {"### x", "\n=== x\n\n"},
      {"a_b *c*", "a\\_b #emph[c]\n\n"},
      {"a//b", "a\\/\\/b\n\n"},
      {"**s** ~~x~~", "#strong[s] #strike[x]\n\n"},
      {"- a\n  - b", "\n#list(\n[a\n#list(\n[b],\n)\n],\n)\n\n"},
      {"3. x\n4. y", "\n#enum(start: 3,\n[x],\n[y],\n)\n\n"},
      {"- [x] done\n- [ ] open", "\n#list(\n[☑ done],\n[☐ open],\n)\n\n"},
      {"A|B\n-|:-:\n1|2",
       "\n#table(\n  columns: 2,\n  stroke: 0.5pt + luma(75%),\n  inset: 6pt,\n"
       "  [#strong[A]],\n  [#strong[B]],\n  [1],\n  [2],\n)\n\n"},
      {"```python\nx = \"a\"\n```", "\n#raw(block: true, lang: \"python\", \"x = \\\"a\\\"\")\n\n"},
      {"    a\n    b", "\n#raw(block: true, \"a\\nb\")\n\n"},
      {"![logo](logo.png)", "#emph[logo]\n\n"},
      {"<b>x</b> y", "#strong[x] y\n\n"},
      {"✅ 2024-05-01", "\\(done) 2024\\-05\\-01\n\n"},
      {"[site](https://x.org/\"q)", "#link(\"https://x.org/\\\"q\")[site]\n\n"},
      {"`a\"b`", "#raw(\"a\\\"b\")\n\n"},
      {"a  \nb", "a \\\nb\n\n"},
      {"# a<br>b", "\n= a \\ b\n\n"},
      {"---", "\n#line(length: 100%, stroke: 0.5pt + luma(70%))\n\n"},
      {"> q", "\n#quote(block: true)[\nq\n\n\n]\n\n"},
      {"a &amp; b", "a & b\n\n"},
  };
  for (const auto& [md, markup] : cases) EXPECT_EQ(body_markup(md), markup) << md;
}

TEST(TypstMarkup, TextThatTypstWouldReadAsSyntaxIsEscaped) {
  // "2." at the start of a line would begin a numbered item in Typst, although Markdown reads it
  // here as the paragraph going on.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"am\n2. Juni", "am\n2\\. Juni\n\n"},
      {"a -- b --- c ... -5 +1", "a \\-\\- b \\-\\-\\- c \\.\\.\\. \\-5 \\+1\n\n"},
      // Text right after a call cannot continue it.
      {"See `printf`(3); *a*[b]{c}.d", "See #raw(\"printf\")\\(3)\\; #emph[a]\\[b\\]\\{c}\\.d\n\n"},
      {"$x$ #read(\"/etc/passwd\") @ref < l > = ~ '",
       "\\$x\\$ \\#read\\(\\\"\\/etc\\/passwd\\\") \\@ref \\< l \\> \\= \\~ \\'\n\n"},
  };
  for (const auto& [md, markup] : cases) EXPECT_EQ(body_markup(md), markup) << md;
}

TEST(TypstMarkup, EmptyLinkDestinationWritesTheTextOnly) {
  // Typst rejects a link whose URL is empty, which would cost the whole document, so no #link call
  // is written.
  EXPECT_EQ(body_markup("[text]() and [x]( <> )"), "text and x\n\n");
}

TEST(TypstMarkup, HtmlBlockIsItsTextInAParagraph) {
  EXPECT_EQ(body_markup("<div>\n\nText"), "Text\n\n");
  EXPECT_EQ(body_markup("<div class=\"a\">\nsee <b>this</b> &amp; <span>that</span>\n</div>"),
            "see #strong[this] & that\n\n");
}

}  // namespace
}  // namespace nb_export::md_to_typst
