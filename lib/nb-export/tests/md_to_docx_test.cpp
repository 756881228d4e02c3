#include "nb_export/md_to_docx.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "nb_export/export.hpp"
#include "support/docx_reader.hpp"

namespace nb_export::md_to_docx {
namespace {

namespace fs = std::filesystem;

// One paragraph of document.xml as the test reads it back.
struct Para {
  std::string text;                // all runs' text; a line break is "\n"
  std::string style;               // the paragraph style, if any
  std::string list;                // "numId/ilvl" of a list item's paragraph
  std::vector<std::string> runs;   // each run's text
  std::vector<std::string> props;  // each run's properties, e.g. "b i sz=22"
  int indent = 0;
  bool centered = false;
  bool in_link = false;  // some run sits inside a hyperlink
};

std::string run_props(pugi::xml_node r) {
  std::string out;
  for (auto p : r.child("w:rPr").children()) {
    std::string name = p.name();
    name = name.substr(2);
    if (name == "bCs" || name == "iCs" || name == "szCs") continue;
    if (!out.empty()) out += ' ';
    out += name;
    if (auto v = p.attribute("w:val")) out += "=" + std::string(v.value());
    if (auto v = p.attribute("w:ascii")) out += "=" + std::string(v.value());
  }
  return out;
}

void read_runs(pugi::xml_node parent, Para& para) {
  for (auto child : parent.children()) {
    if (std::string(child.name()) == "w:hyperlink") {
      para.in_link = true;
      read_runs(child, para);
      continue;
    }
    if (std::string(child.name()) != "w:r") continue;
    std::string text = child.child("w:br") ? "\n" : child.child("w:t").text().get();
    para.text += text;
    para.runs.push_back(text);
    para.props.push_back(run_props(child));
  }
}

Para read_para(pugi::xml_node p) {
  Para para;
  para.indent = p.child("w:pPr").child("w:ind").attribute("w:left").as_int();
  para.centered = std::string(p.child("w:pPr").child("w:jc").attribute("w:val").value()) == "center";
  para.style = p.child("w:pPr").child("w:pStyle").attribute("w:val").value();
  if (auto num = p.child("w:pPr").child("w:numPr"))
    para.list = std::string(num.child("w:numId").attribute("w:val").value()) + "/" +
                num.child("w:ilvl").attribute("w:val").value();
  read_runs(p, para);
  return para;
}

// The paragraphs of the body (tables left out) of a DOCX built from `md`.
struct Doc {
  pugi::xml_document xml;
  std::vector<Para> paras;
  std::vector<std::string> links;
};

std::unique_ptr<Doc> build(std::string_view md, std::optional<std::string_view> title = std::nullopt) {
  auto doc = std::make_unique<Doc>();
  Body body = build_body(md, title);
  doc->links = body.links;
  const std::string& xml = body.document;
  EXPECT_TRUE(doc->xml.load_string(xml.c_str())) << xml;
  for (auto p : doc->xml.child("w:document").child("w:body").children("w:p")) doc->paras.push_back(read_para(p));
  return doc;
}

TEST(DocxWriter, TitleHeadingsAndInlineFormatting) {
  auto d = build("## Ziele\n\nSome **bold _both_** text", "Plan");
  ASSERT_EQ(d->paras.size(), 4u);
  EXPECT_TRUE(d->paras[0].centered);
  EXPECT_EQ(d->paras[0].runs, std::vector<std::string>{"Plan"});
  EXPECT_EQ(d->paras[0].props[0], "b sz=42");
  EXPECT_TRUE(d->paras[1].runs.empty());
  EXPECT_EQ(d->paras[2].runs, std::vector<std::string>{"Ziele"});
  EXPECT_EQ(d->paras[2].props[0], "");
  EXPECT_EQ(d->paras[0].style, "Title");
  EXPECT_EQ(d->paras[2].style, "Heading2");
  EXPECT_EQ(d->paras[3].style, "");
  EXPECT_EQ(d->paras[3].runs, (std::vector<std::string>{"Some ", "bold ", "both", " text"}));
  EXPECT_EQ(d->paras[3].props, (std::vector<std::string>{"sz=22", "b sz=22", "b i sz=22", "sz=22"}));
}

TEST(DocxWriter, ListsAreWordLists) {
  struct Case {
    std::string md;
    // Text, "numId/ilvl" of an item's paragraph, indentation of the others.
    std::vector<std::tuple<std::string, std::string, int>> paras;
  };
  const std::vector<Case> cases = {
      {"3. a\n4. b", {{"a", "1/0", 0}, {"b", "1/0", 0}}},
      {"- a\n  - b\n- c", {{"a", "1/0", 0}, {"b", "2/1", 0}, {"c", "1/0", 0}}},
      {"- [ ] call the bank", {{"\u2610  call the bank", "1/0", 0}}},
      // Later paragraphs of an item stand under its text, unnumbered.
      {"- a\n\n  > q", {{"a", "1/0", 0}, {"q", "", 720}}},
      {"1. a\n\n   more\n2. b", {{"a", "1/0", 0}, {"more", "", 720}, {"b", "1/0", 0}}},
      // An empty item keeps its number, so the next one keeps its own.
      {"1.\n2. b", {{"", "1/0", 0}, {"b", "1/0", 0}}},
      {"- - x", {{"", "1/0", 0}, {"x", "2/1", 0}}},
      // Text before a code block inside an item keeps its place.
      {"- a\n  ```\n  x\n  ```", {{"a", "1/0", 0}, {"x", "", 0}}},
  };
  for (const auto& c : cases) {
    auto d = build(c.md);
    std::vector<std::tuple<std::string, std::string, int>> got;
    for (const auto& p : d->paras) got.emplace_back(p.text, p.list, p.indent);
    EXPECT_EQ(got, c.paras) << c.md;
  }
  auto quoted = build("- a\n\n  > q");
  EXPECT_EQ(quoted->paras[1].props[0], "i sz=22");
}

TEST(DocxWriter, EachListNumbersFromItsOwnStart) {
  const Body body = build_body("3. a\n4. b\n   - c\n\ntext\n\n1. d", std::nullopt);
  ASSERT_EQ(body.lists.size(), 3u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(numbering_xml(body.lists).c_str()));
  auto numbering = doc.child("w:numbering");
  std::vector<std::string> levels;
  for (auto abstract : numbering.children("w:abstractNum")) {
    auto lvl = abstract.child("w:lvl");
    levels.push_back(fmt::format("{} {} {} {} {}", abstract.attribute("w:abstractNumId").value(),
                                 lvl.attribute("w:ilvl").value(), lvl.child("w:start").attribute("w:val").value(),
                                 lvl.child("w:numFmt").attribute("w:val").value(),
                                 lvl.child("w:lvlText").attribute("w:val").value()));
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"1 0 3 decimal %1.", "2 1 1 bullet \u25E6", "3 0 1 decimal %1."}));
  // Instances follow the definitions, as the schema orders them.
  EXPECT_STREQ(numbering.last_child().name(), "w:num");
  EXPECT_STREQ(numbering.last_child().child("w:abstractNumId").attribute("w:val").value(), "3");
}

// A long note is read a piece at a time; nothing that runs over a blank line
// may be cut there. Only the last paragraph of each block starts at the left
// margin (the others are indented by a blank, which changes nothing, or are
// list items), so that
// a piece can end nowhere else unless a block's inside is mistaken for the
// margin; the blocks repeat until many pieces have ended.
TEST(DocxWriter, ALongNoteReadsAsAWhole) {
  const std::string block =
      " A paragraph to fill the piece with words, and a [site][ref] to link.\n\n"
      " ```\ncode\n\n# not a heading\n\nmore code\n```\n\n"
      " <!--\n\n# hidden\n\n-->\n\n"
      "1. first, an item long enough that a piece often fills up within it: many words follow, more words, "
      "and still more words, until the line is about as long as the rest of the block together, words and words\n\n"
      "2. second\n\n"
      " <pre>\n\n# pre text\n\n</pre>\n\n"
      "Para\ngraph\n\n";
  std::string note;
  size_t blocks = 0;
  for (; note.size() < (size_t{4} << 20); ++blocks) note += block;
  // A reference defined at the end serves every piece.
  EXPECT_EQ(build_body(note + "[ref]: https://example.org\n", std::nullopt).links.size(), blocks);
  const Body body = build_body(note, std::nullopt);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.document.c_str()));
  size_t code = 0, hidden = 0, headings = 0;
  std::map<std::string, int> items_per_list;
  for (auto p : doc.child("w:document").child("w:body").children("w:p")) {
    const Para para = read_para(p);
    if (para.text == "# not a heading") ++code;
    if (para.text.find("hidden") != std::string::npos) ++hidden;
    if (!para.style.empty()) ++headings;
    if (!para.list.empty()) ++items_per_list[para.list];
  }
  EXPECT_EQ(code, blocks);
  EXPECT_EQ(hidden, 0u);
  EXPECT_EQ(headings, 0u);
  EXPECT_EQ(items_per_list.size(), blocks);
  for (const auto& [list, items] : items_per_list) EXPECT_EQ(items, 2) << list;
  EXPECT_EQ(body.lists.size(), blocks);
}

TEST(DocxWriter, CodeRulesImagesAndHtml) {
  auto code = build("```\nline 1\nline 2\n```");
  ASSERT_EQ(code->paras.size(), 2u);
  EXPECT_EQ(code->paras[1].text, "line 2");
  EXPECT_EQ(code->paras[1].props[0], "rFonts=Courier New sz=20");
  auto empty = build("```\n```");
  ASSERT_EQ(empty->paras.size(), 1u);
  EXPECT_EQ(empty->paras[0].text, "");

  auto rule = build("---");
  ASSERT_EQ(rule->paras.size(), 1u);
  EXPECT_EQ(rule->paras[0].props[0], "color=AAAAAA sz=22");

  EXPECT_EQ(build("![alt](x.png)")->paras[0].props[0], "i sz=22");
  EXPECT_EQ(build("a <br> b")->paras[0].text, "a \n b");
  EXPECT_EQ(build("`x`")->paras[0].props[0], "rFonts=Courier New color=B03A2E sz=22");
  // An HTML block's tags are dropped; its text, at the very end too, is a paragraph.
  EXPECT_EQ(build("<div>\n\nText")->paras[0].text, "Text");
  auto last = build("Text\n\n<div>end</div>");
  ASSERT_EQ(last->paras.size(), 2u);
  EXPECT_EQ(last->paras[1].text, "end");
}

TEST(DocxWriter, Links) {
  auto d = build("[site](https://example.org/a?b&c) and [plain]()");
  ASSERT_EQ(d->links, std::vector<std::string>{"https://example.org/a?b&c"});
  auto p = d->xml.child("w:document").child("w:body").child("w:p");
  auto link = p.child("w:hyperlink");
  EXPECT_STREQ(link.attribute("r:id").value(), "rId1");
  EXPECT_EQ(run_props(link.child("w:r")), "color=2B6CB0 sz=22 u=single");
  // The empty destination: the same blue run, outside any hyperlink.
  auto runs = d->paras[0];
  EXPECT_EQ(runs.runs.back(), "plain");
  EXPECT_EQ(runs.props.back(), "color=2B6CB0 sz=22 u=single");
  EXPECT_EQ(std::distance(p.children("w:hyperlink").begin(), p.children("w:hyperlink").end()), 1);
}

TEST(DocxWriter, Tables) {
  auto d = build("A|B\n-|-\n1|2");
  auto tbl = d->xml.child("w:document").child("w:body").child("w:tbl");
  std::vector<std::vector<Para>> rows;
  for (auto tr : tbl.children("w:tr")) {
    rows.emplace_back();
    for (auto tc : tr.children("w:tc")) rows.back().push_back(read_para(tc.child("w:p")));
  }
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0].text, "A");
  EXPECT_EQ(rows[0][0].props[0], "b sz=22");
  EXPECT_EQ(rows[1][1].text, "2");
  EXPECT_EQ(rows[1][1].props[0], "sz=22");
}

TEST(DocxWriter, TablesHaveEqualColumnWidths) {
  auto d = build("A|B|C\n-|-|-\n1|2|3");
  auto tbl = d->xml.child("w:document").child("w:body").child("w:tbl");
  // The text width of A4 with margins of 2.5 cm, shared by three columns.
  EXPECT_EQ(tbl.child("w:tblPr").child("w:tblW").attribute("w:w").as_int(), 3 * 3024);
  EXPECT_STREQ(tbl.child("w:tblPr").child("w:tblW").attribute("w:type").value(), "dxa");
  std::vector<int> grid;
  for (auto col : tbl.child("w:tblGrid").children("w:gridCol")) grid.push_back(col.attribute("w:w").as_int());
  EXPECT_EQ(grid, (std::vector<int>{3024, 3024, 3024}));
  size_t cells = 0;
  for (auto tr : tbl.children("w:tr")) {
    for (auto tc : tr.children("w:tc")) {
      ++cells;
      auto width = tc.child("w:tcPr").child("w:tcW");
      EXPECT_EQ(width.attribute("w:w").as_int(), 3024);
      EXPECT_STREQ(width.attribute("w:type").value(), "dxa");
    }
  }
  EXPECT_EQ(cells, 6u);
}

TEST(DocxWriter, WhiteSpaceAtEitherEndOfARunIsPreserved) {
  // Runs with blanks, tabs and line feeds at their ends, and runs without.
  auto d = build("Some **bold** text\n\n<span> y </span>\n\n`  code  `x\n\n*a*\tb", "Title");
  size_t preserved = 0, plain = 0;
  for (auto t : d->xml.select_nodes("//w:t")) {
    const std::string text = t.node().text().get();
    const bool spaced = !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                          std::isspace(static_cast<unsigned char>(text.back())));
    EXPECT_EQ(std::string(t.node().attribute("xml:space").value()), spaced ? "preserve" : "") << "[" << text << "]";
    ++(spaced ? preserved : plain);
  }
  // "Some ", " text", " y ", " code " and "\tb" have them; "Title", "bold", "x", "a" do not.
  EXPECT_GE(preserved, 5u);
  EXPECT_GE(plain, 4u);
}

TEST(DocxWriter, TextStaysReadableXml) {
  auto d = build(
      "a\x01"
      "b\x0b\x1f"
      "c\xef\xbf\xbe d");
  EXPECT_EQ(d->paras[0].text, "abc d");
  // Blanks at either end of a run survive between runs.
  auto spaced = build("Some **bold** text");
  auto t = spaced->xml.child("w:document").child("w:body").child("w:p").child("w:r").child("w:t");
  EXPECT_STREQ(t.attribute("xml:space").value(), "preserve");
  EXPECT_EQ(spaced->paras[0].text, "Some bold text");
}

TEST(DocxPackage, PartsAreWellFormedAndTheHyperlinkExternal) {
  auto bytes = export_docx("---\ntitle: Front\n---\n# H\n\n[x](https://e.org)", "Argument");
  ASSERT_TRUE(bytes.has_value());
  auto parts = testing::unzip(*bytes);
  ASSERT_EQ(parts.size(), 6u);
  for (const auto& [name, data] : parts) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(data.c_str())) << name;
  }
  pugi::xml_document types;
  types.load_string(parts["[Content_Types].xml"].c_str());
  EXPECT_TRUE(types.child("Types").find_child_by_attribute("Override", "PartName", "/word/document.xml"));
  pugi::xml_document rels;
  rels.load_string(parts["word/_rels/document.xml.rels"].c_str());
  auto link = rels.child("Relationships").child("Relationship");
  EXPECT_STREQ(link.attribute("Id").value(), "rId1");
  EXPECT_STREQ(link.attribute("Target").value(), "https://e.org");
  EXPECT_STREQ(link.attribute("TargetMode").value(), "External");
  // The front matter's title wins over the argument.
  EXPECT_NE(parts["word/document.xml"].find(">Front<"), std::string::npos);
  EXPECT_EQ(parts["word/document.xml"].find("Argument"), std::string::npos);
}

// What pandoc's DOCX reader makes of an exported document, in pandoc's JSON.
nlohmann::json read_with_pandoc(const std::string& docx) {
  const fs::path file = fs::temp_directory_path() / ("nimbra-docx-test-" + std::to_string(::getpid()) + ".docx");
  std::ofstream(file, std::ios::binary) << docx;
  std::string out;
  if (FILE* p = ::popen(("pandoc -f docx -t json '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(file);
  return nlohmann::json::parse(out, nullptr, false);
}

// The text of a pandoc element: its strings, with a blank for each space.
void collect_text(const nlohmann::json& node, std::string& out) {
  if (node.is_object() && node.contains("t")) {
    if (node["t"] == "Str") out += node["c"].get<std::string>();
    if (node["t"] == "Code") out += node["c"][1].get<std::string>();
    if (node["t"] == "Space" || node["t"] == "SoftBreak") out += ' ';
  }
  if (node.is_object() && node.contains("c") && node["t"] != "Code") collect_text(node["c"], out);
  if (node.is_array())
    for (const auto& child : node) collect_text(child, out);
}

// Every element of type `type` anywhere under `node`.
void find_all(const nlohmann::json& node, std::string_view type, std::vector<nlohmann::json>& found) {
  if (node.is_object() && node.contains("t") && node["t"] == type) found.push_back(node);
  if (node.is_object()) {
    for (const auto& [key, child] : node.items()) find_all(child, type, found);
  } else if (node.is_array()) {
    for (const auto& child : node) find_all(child, type, found);
  }
}

TEST(DocxPackage, AnotherReaderFindsTheTableCellsAndTheBlanks) {
  auto bytes = export_docx(
      "Some **bold** text and `code` here\n\n| Tag | Aufgabe |\n|---|---|\n| Montag | Einkauf gehen |\n| Dienstag | "
      "**Sport** |\n",
      "Woche");
  ASSERT_TRUE(bytes.has_value());
  const auto doc = read_with_pandoc(*bytes);
  ASSERT_TRUE(doc.is_object() && doc.contains("blocks")) << "pandoc could not read the document";
  std::vector<nlohmann::json> tables, cells, paras;
  find_all(doc["blocks"], "Table", tables);
  ASSERT_EQ(tables.size(), 1u) << doc.dump();
  // A cell's content is a list of blocks; each holds one paragraph here.
  find_all(tables[0], "Plain", cells);
  find_all(tables[0], "Para", paras);
  cells.insert(cells.end(), paras.begin(), paras.end());
  std::vector<std::string> texts;
  for (const auto& cell : cells) {
    std::string text;
    collect_text(cell, text);
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Tag", "Aufgabe", "Montag", "Einkauf gehen", "Dienstag", "Sport"}));
  std::string all;
  collect_text(doc["blocks"], all);
  EXPECT_NE(all.find("Some bold text and code here"), std::string::npos) << all;
}

TEST(ExportError, Messages) {
  EXPECT_EQ(ExportError(ExportError::Kind::Pdf, "x").message(), "PDF generation failed: x");
  EXPECT_EQ(ExportError(ExportError::Kind::Docx, "y").message(), "DOCX generation failed: y");
}

}  // namespace
}  // namespace nb_export::md_to_docx
